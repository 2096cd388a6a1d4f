// The four-field address control on real widgets (offscreen): typing flows, clamping,
// blank fields, paste, value order and the enable state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>

#include "gui/platform/ControlWidgets.h"
#include "gui/platform/IpAddressCtrl.h"
#include "gui/platform/Wnd.h"

namespace {

using namespace platform;

class PlatformIpAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(300, 100);
    parent.SubclassWindow(window.get());
    ASSERT_TRUE(ip.Create(WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 150, 33), &parent, 1005));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Fields()->FocusField(0, true);
  }
  IpAddressWidget* Fields() { return static_cast<IpAddressWidget*>(ip.GetWidget()); }
  QWidget* Focus() { return QApplication::focusWidget(); }
  // One key at a time to whichever field has the focus by then.
  void Type(const char* keys) {
    for (const char* k = keys; *k != 0; ++k) QTest::keyClick(Focus(), *k);
  }
  DWORD Address(int* filled = nullptr) {
    DWORD a = 0xFFFFFFFF;
    const int n = ip.GetAddress(a);
    if (filled) *filled = n;
    return a;
  }

  std::unique_ptr<QWidget> window;
  CWnd parent;
  CIPAddressCtrl ip;
};

TEST_F(PlatformIpAddress, TypingFlowsFillFieldsInOrder) {
  struct Case {
    const char* keys;
    DWORD address;
    int filled;
  };
  const Case cases[] = {
      {"192.168.1.64", 0xC0A80140, 4},  // a dot right after a third digit is swallowed
      {"192168164", 0xC0A8A400, 3},     // each third digit moves on by itself
      {"10.5", 0x0A050000, 2},          // blank fields read as 0
      {"300", 0xFF000000, 1},           // over 255 becomes 255
      {"1.2.3.4", 0x01020304, 4},      {"", 0, 0},
  };
  for (const Case& c : cases) {
    ip.ClearAddress();
    Fields()->FocusField(0, true);
    Type(c.keys);
    int filled = -1;
    EXPECT_EQ(Address(&filled), c.address) << c.keys;
    EXPECT_EQ(filled, c.filled) << c.keys;
  }
  EXPECT_EQ(Fields()->Field(0)->text(), "");
}

TEST_F(PlatformIpAddress, ThirdDigitAndDotMoveOnBackspaceMovesBack) {
  Type("255");
  EXPECT_EQ(Focus(), Fields()->Field(1));
  Type("7.");
  EXPECT_EQ(Focus(), Fields()->Field(2));
  QTest::keyClick(Focus(), Qt::Key_Backspace);  // at the start of field 3: back to field 2
  EXPECT_EQ(Focus(), Fields()->Field(1));
  QTest::keyClick(Focus(), Qt::Key_Backspace);  // now deletes the 7
  EXPECT_EQ(Fields()->Field(1)->text(), "");
  Type(".");  // a dot in an empty field stays put
  EXPECT_EQ(Focus(), Fields()->Field(1));
  Type("x-");  // not digits: ignored
  EXPECT_EQ(Fields()->Field(1)->text(), "");
}

TEST_F(PlatformIpAddress, PasteOfADottedQuadFillsAllFields) {
  QGuiApplication::clipboard()->setText(" 10.0.0.7 ");
  QTest::keyClick(Focus(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Address(), 0x0A000007u);
  QGuiApplication::clipboard()->setText("999.1.2.3");
  Fields()->FocusField(0, true);
  QTest::keyClick(Focus(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Address(), 0xFF010203u);
  QGuiApplication::clipboard()->setText("1.2.3");  // not a dotted quad: no change to the others
  Fields()->FocusField(3, true);
  QTest::keyClick(Focus(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Address() >> 8, 0xFF0102u);
}

TEST_F(PlatformIpAddress, SetAddressOrderAndDisabledFieldsTakeNoInput) {
  ip.SetAddress(0xC0A80101);
  EXPECT_EQ(Fields()->Field(0)->text(), "192");
  EXPECT_EQ(Fields()->Field(3)->text(), "1");
  BYTE a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(ip.GetAddress(a, b, c, d), 4);
  EXPECT_EQ(a, 192);
  EXPECT_EQ(d, 1);
  ip.EnableWindow(FALSE);
  EXPECT_FALSE(ip.IsWindowEnabled());
  EXPECT_EQ(Fields()->backgroundRole(), QPalette::Window);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Fields()->Field(i)->isEnabled());
  QTest::keyClicks(Fields()->Field(3), "9");
  EXPECT_EQ(Address(), 0xC0A80101u);
  ip.SetAddress(0x0A000001);  // still settable while disabled
  EXPECT_EQ(Address(), 0x0A000001u);
  ip.EnableWindow(TRUE);
  EXPECT_EQ(Fields()->backgroundRole(), QPalette::Base);
}

}  // namespace
