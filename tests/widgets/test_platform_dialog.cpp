// The dialog stand-in on real widgets (offscreen): template geometry, keyboard routing,
// window messages from other threads, the modal run and its closing, data exchange,
// colour requests of statics, and the window move started from the title band.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "gui/platform/Button.h"
#include "gui/platform/ControlWidgets.h"
#include "gui/platform/Dialog.h"
#include "gui/platform/IpAddressCtrl.h"
#include "gui/platform/ListCtrl.h"
#include "gui/platform/Static.h"
#include "gui/platform/Wnd.h"
#include "gui/res/DialogTemplate102.h"
#include "support/PaintCounter.h"

namespace {

using namespace platform;

constexpr UINT WM_TEST_SEQUENCE = WM_USER + 1;
const QColor kSkin(0x30, 0x60, 0x90);

// A dialog over template 102 that records what the framework calls.
class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(MainDialogTemplate()) {}

  int okCount = 0;
  int cancelCount = 0;
  int searchClicks = 0;
  int destroyCount = 0;
  bool baseOk = false;  // OnOK falls through to the base (ends the dialog)
  std::vector<WPARAM> sequence;
  bool customColors = false;

  DWORD newIp = 0;
  DWORD mask = 0xFFFFFF00;
  int useDhcp = 0;
  CListCtrl list;
  int preSubclassCount = 0;

  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_DEVICE_LIST, list);
    DDX_IPAddress(dx, IDC_NEW_IP, newIp);
    DDX_IPAddress(dx, IDC_SUBNET_MASK, mask);
    DDX_Check(dx, IDC_USE_DHCP, useDhcp);
  }
  void OnOK() override {
    ++okCount;
    if (baseOk) CDialog::OnOK();
  }
  void OnCancel() override { ++cancelCount; }
  void OnDestroy() override { ++destroyCount; }
  void OnSearch() { ++searchClicks; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TEST_SEQUENCE) {
      sequence.push_back(wParam);
      return 1;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
  void OnPaint(CDC& dc) override {
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(r, FromQColor(kSkin));
  }
  HBRUSH OnCtlColor(CDC& dc, CWnd* wnd, UINT ctlColor) override {
    if (customColors && ctlColor == CTLCOLOR_STATIC && wnd->GetDlgCtrlID() == IDC_LABEL_NEW_IP) {
      dc.SetTextColor(0);
      dc.SetBkMode(TRANSPARENT);
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    }
    return CDialog::OnCtlColor(dc, wnd, ctlColor);
  }
  const MessageMap* GetMessageMap() const override {
    static const MessageMap map{CDialog::GetMessageMap(),
                                {MapCommand(BN_CLICKED, IDC_SEARCH, &ProbeDialog::OnSearch)}};
    return &map;
  }
};

QWidget* Item(CDialog& d, int id) { return d.GetDlgItem(id)->GetWidget(); }

void ShowAndActivate(CDialog& d) {
  ASSERT_TRUE(d.Create());
  d.GetDialogWidget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.GetDialogWidget()));
}

// A window asked to repaint again and again (rows arriving every millisecond) paints at most
// once a frame, and what was asked for last is painted too.
TEST(PlatformDialog, RepaintsAskedForWithinAFramePaintTogetherAndNoneIsLost) {
  ProbeDialog d;
  ShowAndActivate(d);
  QWidget* window = d.GetDialogWidget();
  QTest::qWait(100);
  testsupport::PaintCounter counter(window);
  QElapsedTimer clock;
  clock.start();
  int asked = 0;
  while (clock.elapsed() < 100) {
    window->update();
    ++asked;
    QCoreApplication::processEvents();
  }
  const qint64 spent = clock.elapsed();
  EXPECT_GT(asked, counter.count);
  EXPECT_GE(counter.count, 1);
  EXPECT_LE(counter.count, spent / 16 + 1);
  const int before = counter.count;
  window->update(QRect(0, 0, 10, 10));
  clock.restart();
  while (counter.count == before && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(counter.count, before + 1);
}

TEST(PlatformDialog, TemplateGeometryHiddenControlsAndFirstFocus) {
  EXPECT_EQ(DialogUnitsToPixelsX(352), 528);
  EXPECT_EQ(DialogUnitsToPixelsY(377), 613);
  ProbeDialog d;
  ShowAndActivate(d);
  CRect client;
  d.GetClientRect(&client);
  EXPECT_EQ(client, CRect(0, 0, 528, 613));
  // Control 1000 at 10,31 size 331 x 161 units: 15,50 and 497 x 262 pixels (halves round up).
  CRect list;
  d.GetDlgItem(IDC_DEVICE_LIST)->GetWindowRect(&list);
  d.ScreenToClient(&list);
  EXPECT_EQ(list, CRect(15, 50, 15 + 497, 50 + 262));
  // Inside the border line of WS_BORDER, one pixel each side.
  EXPECT_EQ(d.GetDialogWidget()->size(), QSize(530, 615));
  EXPECT_EQ(Item(d, IDC_DEVICE_LIST)->geometry(), QRect(16, 51, 497, 262));
  for (const DialogControl& c : MainDialogTemplate().controls) {
    CWnd* w = d.GetDlgItem(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    EXPECT_EQ(w->IsWindowVisible() != FALSE, (c.style & WS_VISIBLE) != 0) << c.id;
    EXPECT_EQ((w->GetStyle() & WS_VISIBLE) != 0, (c.style & WS_VISIBLE) != 0) << c.id;
  }
  EXPECT_EQ(d.GetDlgItem(IDC_SEARCH)->GetWindowTextW(), QString::fromUtf8("搜索"));
  EXPECT_EQ(QApplication::focusWidget(), Item(d, IDC_SEARCH));
  // Tab order follows the template: from the search button the next shown stop is New IP.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Item(d, IDC_NEW_IP)->focusProxy());
}

TEST(PlatformDialog, EnterFromFieldsAndListIsOkEscapeIsCancelButtonTakesItsOwnEnter) {
  ProbeDialog d;
  ShowAndActivate(d);
  auto* ip = static_cast<IpAddressWidget*>(Item(d, IDC_NEW_IP));
  ip->FocusField(2, true);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(d.okCount, 1);
  Item(d, IDC_DEVICE_LIST)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
  EXPECT_EQ(d.okCount, 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(d.cancelCount, 1);
  EXPECT_FALSE(d.IsDialogEnded());
  // Enter on a focused push button presses it (its BN_CLICKED), not OK.
  Item(d, IDC_SEARCH)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(d.searchClicks, 1);
  EXPECT_EQ(d.okCount, 2);
  // A close request from outside (Alt+F4, window manager) is WM_CLOSE: base ends with IDCANCEL.
  d.GetDialogWidget()->close();
  EXPECT_TRUE(d.IsDialogEnded());
  EXPECT_EQ(d.GetDialogResult(), IDCANCEL);
}

TEST(PlatformDialog, ModalRunTakesThreadPostsInOrderAndEndsOnPostedClose) {
  ProbeDialog d;
  constexpr WPARAM kCount = 2000;
  std::thread poster;
  QTimer::singleShot(0, [&] {
    HWND hwnd = d.GetSafeHwnd();
    poster = std::thread([hwnd] {
      for (WPARAM i = 0; i < kCount; ++i) {
        PostMessageW(hwnd, WM_TEST_SEQUENCE, i, 0);
      }
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
  });
  const INT_PTR result = d.DoModal();
  poster.join();
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(d.sequence.size(), kCount);
  for (WPARAM i = 0; i < kCount; ++i) {
    ASSERT_EQ(d.sequence[i], i);
  }
  EXPECT_EQ(d.destroyCount, 1);  // before DoModal returned
  EXPECT_EQ(d.GetDialogWidget(), nullptr);
  EXPECT_EQ(d.GetSafeHwnd(), nullptr);
  EXPECT_FALSE(PostMessageW(d.GetSafeHwnd(), WM_TEST_SEQUENCE, 0, 0));
}

TEST(PlatformDialog, BaseOkReadsControlsAndEndsModalRunWithIdok) {
  ProbeDialog d;
  d.baseOk = true;
  d.newIp = 0xC0A80140;  // 192.168.1.64
  QTimer::singleShot(0, [&] {
    auto* ip = static_cast<IpAddressWidget*>(Item(d, IDC_NEW_IP));
    EXPECT_EQ(ip->Field(0)->text(), "192");  // OnInitDialog's UpdateData(FALSE)
    EXPECT_EQ(ip->Field(3)->text(), "64");
    EXPECT_NE(d.list.GetWidget(), nullptr);  // DDX_Control attached the list
    ip->SetFieldValue(3, 7);
    static_cast<QAbstractButton*>(Item(d, IDC_USE_DHCP))->setChecked(true);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(d.newIp, 0xC0A80107u);
  EXPECT_EQ(d.mask, 0xFFFFFF00u);
  EXPECT_EQ(d.useDhcp, 1);
  EXPECT_EQ(d.list.GetWidget(), nullptr);  // window gone, object detached
}

TEST(PlatformDialog, StaticsAskTheParentForColoursAndHollowBrushShowsTheSkin) {
  ProbeDialog d;
  d.customColors = true;
  ShowAndActivate(d);
  const QImage shot = d.GetDialogWidget()->grab().toImage();
  // 1014 has the hollow brush: its area is skin or black text only.
  const QRect label = Item(d, IDC_LABEL_NEW_IP)->geometry();
  int skin = 0, dark = 0, other = 0;
  for (int y = label.top(); y <= label.bottom(); ++y) {
    for (int x = label.left(); x <= label.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c == kSkin) {
        ++skin;
      } else if (c.red() < c.blue() && c.green() < c.blue() && c.blue() <= kSkin.blue()) {
        ++dark;  // black text blended over the skin
      } else {
        ++other;
      }
    }
  }
  EXPECT_GT(skin, label.width() * label.height() / 2);
  EXPECT_GT(dark, 0);
  EXPECT_EQ(other, 0);
  // 1015 goes through the base processing: the default button-face box behind the text.
  const QRect plain = Item(d, IDC_LABEL_SUBNET_MASK)->geometry();
  EXPECT_EQ(shot.pixelColor(plain.right() - 1, plain.bottom() - 1),
            ToQColor(GetSysColor(COLOR_BTNFACE)));
}

// A static that answers the reflected colour request itself.
class RedStatic : public CStatic {
 public:
  CBrush brush{RGB(255, 0, 0)};
  HBRUSH CtlColor(CDC& dc, UINT) override {
    dc.SetBkColor(RGB(255, 0, 0));
    return brush;
  }
};

class ReflectDialog : public ProbeDialog {
 public:
  RedStatic label;
  void DoDataExchange(CDataExchange* dx) override {
    ProbeDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LABEL_GATEWAY, label);
  }
};

TEST(PlatformDialog, ColourRequestIsReflectedToTheControlByTheBase) {
  ReflectDialog d;
  ShowAndActivate(d);
  const QImage shot = d.GetDialogWidget()->grab().toImage();
  const QRect r = Item(d, IDC_LABEL_GATEWAY)->geometry();
  EXPECT_EQ(shot.pixelColor(r.right() - 1, r.bottom() - 1), QColor(255, 0, 0));
}

TEST(PlatformDialog, CaptionPressStartsAWindowMoveThatFollowsTheMouse) {
  ProbeDialog d;
  ShowAndActivate(d);
  QDialog* w = d.GetDialogWidget();
  const QPoint before = w->pos();
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(100, 20));
  d.PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(99, 19));  // client = widget - 1
  QCoreApplication::processEvents();
  EXPECT_EQ(d.GetMoveStartCount(), 1);
  // Offscreen has no move of its own, so ours must follow the mouse.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    ASSERT_TRUE(d.IsMoveInProgress());
  }
  if (d.IsMoveInProgress()) {
    QTest::mouseMove(w, QPoint(130, 45));
    EXPECT_EQ(w->pos(), before + QPoint(30, 25));
  }
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(130, 45));
  EXPECT_FALSE(d.IsMoveInProgress());
}

}  // namespace
