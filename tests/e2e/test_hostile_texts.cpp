// Hostile device texts through the real path (simulator, socket, receive thread, decoding,
// list): markup, control characters, bytes that are invalid in the locale's codeset and
// fields without any NUL. The list must show them as plain text, cut where the decoding cuts
// each field, and never let a text run into the next field.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <string>

#include "core/devices/VisibleText.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"
#include "support/Replies.h"

using namespace testsupport;

namespace {

class HostileTextsE2E : public AddressedNamespaceTest {
 protected:
  HostileTextsE2E() : AddressedNamespaceTest({"10.0.0.5/24"}) {}

  // One search against these devices; waits for `rows` rows and a little longer.
  std::unique_ptr<CVarnelDlg> Search(const std::vector<std::string>& devices, int rows) {
    std::vector<std::string> args;
    for (const std::string& d : devices) args.insert(args.end(), {"--device", d});
    sim_ = std::make_unique<DevSim>(args);
    EXPECT_TRUE(sim_->ready()) << sim_->error();
    auto dialog = OpenMainDialog();
    ClickButton(*dialog, IDC_SEARCH);
    EXPECT_TRUE(PumpUntil([&] { return dialog->m_deviceList.GetItemCount() >= rows; }));
    PumpFor(300ms);
    return dialog;
  }

  // What the view's model offers for a cell, besides its display text, must be nothing that
  // a view could render as markup; the display text is the cell's, escaped as telvio-cli's
  // table escapes it.
  static void ExpectPlainCell(CSortListCtrl& list, int row, int column) {
    const QModelIndex index = ListView(list)->model()->index(row, column);
    EXPECT_FALSE(index.data(Qt::ToolTipRole).isValid()) << "tool tip at " << column;
    EXPECT_FALSE(index.data(Qt::WhatsThisRole).isValid()) << "what's this at " << column;
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(),
              devices::VisibleText(list.GetItemText(row, column)));
  }
  static QString Shown(CSortListCtrl& list, int row, int column) {
    return ListView(list)->model()->index(row, column).data(Qt::DisplayRole).toString();
  }

  std::unique_ptr<DevSim> sim_;
};

TEST_F(HostileTextsE2E, MarkupIsShownAsSentAndControlCharactersAsEscapes) {
  auto dialog = Search({"ip=10.0.0.101,name=<b>x</b>,model=<img src=file:///etc/passwd>",
                        "ip=10.0.0.102,name=a\\x01b\\x1b[31mc\\x7f\\x09d,model=\\x0d\\x0aM",
                        "ip=10.0.0.103,type=<i>NVR</i>,name=&amp;&lt;&#0;,model=&gt;"},
                       3);
  CSortListCtrl& list = dialog->m_deviceList;
  ASSERT_EQ(list.GetItemCount(), 3);
  struct Want {
    const char* ip;
    QString model, name;
  };
  const Want wants[] = {
      {"10.0.0.101", "IPCAMERA <img src=file:///etc/passwd>", "<b>x</b>"},
      {"10.0.0.102", QString("IPCAMERA \r\nM"),
       QString("a\x01"
               "b\x1b[31mc\x7f\td")},
      // deviceType keeps 9 bytes: "<i>NVR</i" (10) loses its last byte.
      {"10.0.0.103", "<i>NVR</i &gt;", "&amp;&lt;&#0;"},
  };
  for (const Want& w : wants) {
    const int row = FindRow(list, w.ip);
    ASSERT_GE(row, 0) << w.ip;
    EXPECT_EQ(Cell(list, row, 1), w.model) << w.ip;
    EXPECT_EQ(Cell(list, row, 2), w.name) << w.ip;
    for (int column = 0; column < 9; ++column) ExpectPlainCell(list, row, column);
  }
  // The cell keeps the exact text; the list shows the control characters as escapes.
  EXPECT_EQ(Shown(list, FindRow(list, "10.0.0.102"), 2), "a\\x01b\\x1b[31mc\\x7f\\x09d");
}

// A right-to-left override would show "Cam\u202Egpj.exe" as "Camexe.jpg"; a zero-width space
// would hide itself. The list shows both as escapes, as telvio-cli's table does, and keeps
// the exact texts for everything else (Open Web, Add, the sort).
TEST_F(HostileTextsE2E, BidirectionalOverridesAndInvisibleCharactersAreShownAsEscapes) {
  auto dialog = Search({"ip=10.0.0.101,name=Cam\\xe2\\x80\\xaegpj.exe",
                        "ip=10.0.0.102,name=A\\xe2\\x80\\x8bB,model=\\xe2\\x81\\xa6M"},
                       2);
  CSortListCtrl& list = dialog->m_deviceList;
  ASSERT_EQ(list.GetItemCount(), 2);
  const int first = FindRow(list, "10.0.0.101");
  const int second = FindRow(list, "10.0.0.102");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(Cell(list, first, 2), QString::fromUtf16(u"Cam\u202Egpj.exe"));
  EXPECT_EQ(Shown(list, first, 2), "Cam\\u202egpj.exe");
  EXPECT_EQ(Shown(list, second, 2), "A\\u200bB");
  EXPECT_EQ(Shown(list, second, 1), "IPCAMERA \\u2066M");
  // Plain texts are shown as they are.
  EXPECT_EQ(Shown(list, first, 3), "10.0.0.101");
}

TEST_F(HostileTextsE2E, InvalidBytesBecomeReplacementCharactersInTheLocalesCodeset) {
  struct Case {
    const char* locale;
    QString name;  // of "\xff\xfeok\xc3\xa9\xc3"
  };
  const Case cases[] = {
      {"C", QString::fromUtf16(u"\uFFFD\uFFFDok\uFFFD\uFFFD\uFFFD")},
      {"C.UTF-8", QString::fromUtf16(u"\uFFFD\uFFFDok\u00E9\uFFFD")},
  };
  for (const Case& c : cases) {
    LocaleScope locale(c.locale);
    if (!locale.ok()) {
      ADD_FAILURE() << "locale " << c.locale << " is not installed";
      continue;
    }
    auto dialog = Search({"ip=10.0.0.101,name=\\xff\\xfeok\\xc3\\xa9\\xc3,model=\\x80"}, 1);
    CSortListCtrl& list = dialog->m_deviceList;
    ASSERT_EQ(list.GetItemCount(), 1) << c.locale;
    EXPECT_EQ(Cell(list, 0, 2), c.name) << c.locale;
    EXPECT_EQ(Cell(list, 0, 1), QString::fromUtf16(u"IPCAMERA \uFFFD")) << c.locale;
    sim_.reset();
    dialog.reset();
  }
}

TEST_F(HostileTextsE2E, FieldsWithoutNulAreCutAtTheirEnds) {
  // Every text fills its field: 10 bytes of type, 30 of mask and address, 64 of name, 32 of
  // model. The second device differs from the first only in the address's last byte, which
  // no cell shows; the duplicate test reads the whole field, so the two are two rows.
  const std::string ip = "10.0.0.104" + std::string(20, 'A');  // 30 bytes
  const std::string mask = "255.255.255.0" + std::string(17, 'B');
  const std::string fields = ",type=IPCAMERAXY,mask=" + mask + ",name=" + std::string(64, 'N') +
                             ",model=" + std::string(32, 'M');
  auto dialog = Search({"ip=" + ip + fields, "ip=" + ip.substr(0, 29) + "Z" + fields}, 2);
  CSortListCtrl& list = dialog->m_deviceList;
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(Cell(list, 1, 3), Cell(list, 0, 3));
  EXPECT_EQ(Cell(list, 0, 1).toStdString(), "IPCAMERAX " + std::string(31, 'M'));
  EXPECT_EQ(Cell(list, 0, 2).toStdString(), std::string(63, 'N'));
  EXPECT_EQ(Cell(list, 0, 3).toStdString(), ip.substr(0, 29));
  // The mask has no end of its own: it runs on into the address, which ends at byte 89.
  EXPECT_EQ(Cell(list, 0, 4).toStdString(), mask + ip.substr(0, 29));
  // The bytes after the texts are read as numbers only, not as text.
  EXPECT_EQ(Cell(list, 0, 5), "02:00:5E:10:00:00");
  EXPECT_EQ(Cell(list, 0, 6), "80");
}

}  // namespace
