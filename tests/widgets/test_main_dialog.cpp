// The main dialog on the offscreen platform: replies through the queue, the keyboard, the
// title band, the skin, the address fields and every way of closing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "gui/platform/MessageBox.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DialogDriver.h"
#include "support/DiscoveryEngineAccess.h"

using namespace testsupport;

namespace {

bool DiscoveryShutDown(CVarnelDlg& dialog) {
  return !DiscoveryEngineAccess::Read(dialog.m_discovery).initialized;
}

class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override { dialog_ = OpenMainDialog(); }
  std::unique_ptr<CVarnelDlg> dialog_;
};

TEST_F(MainDialog, OpensAtSkinSizeWithItsTitleAndTexts) {
  CVarnelDlg& d = *dialog_;
  platform::CRect client;
  d.GetClientRect(&client);
  EXPECT_EQ(client.Width(), 528);
  EXPECT_EQ(client.Height(), 613);
  // WS_BORDER: a dark line outside the client area, the skin right inside it.
  EXPECT_EQ(d.GetWidget()->size(), QSize(530, 615));
  const QImage shot = d.GetWidget()->grab().toImage();
  const QImage skin(":/res/141.png");
  for (const QPoint edge : {QPoint(0, 300), QPoint(529, 300), QPoint(264, 0), QPoint(264, 614)}) {
    EXPECT_LT(qGray(shot.pixel(edge)), 80) << edge.x() << "," << edge.y();
  }
  EXPECT_EQ(shot.pixel(1, 300), skin.pixel(0, 299));
  EXPECT_EQ(shot.pixel(528, 300), skin.pixel(527, 299));
  EXPECT_EQ(d.GetWindowTextW(), "Telvio");
  EXPECT_EQ(d.GetDlgItem(IDC_SEARCH)->GetWindowTextW(), "Search");
  EXPECT_EQ(d.GetDlgItem(IDC_MODIFY_IP)->GetWindowTextW(), "Modify IP");
  EXPECT_EQ(d.GetDlgItem(IDC_LABEL_GATEWAY)->GetWindowTextW(), "GateWay:");
  EXPECT_EQ(AddressFieldText(d, IDC_SUBNET_MASK), "255.255.255.0");
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "0.0.0.0");
  for (int hidden : {IDC_ADD, IDC_OLD_IP, IDC_OPEN_WEB, IDC_LABEL_OLD_IP, IDC_USE_DHCP, IDC_PING,
                     IDC_TITLE}) {
    EXPECT_FALSE(d.GetDlgItem(hidden)->IsWindowVisible()) << hidden;
  }
  platform::CRect close;
  d.m_closeButton.GetWindowRect(&close);
  d.ScreenToClient(&close);
  EXPECT_EQ(close.left, 490);
  EXPECT_EQ(close.top, 5);
  EXPECT_EQ(close.Width(), 26);
  EXPECT_EQ(d.m_deviceList.GetColumnCount(), 9);
}

TEST_F(MainDialog, RepliesBecomeRowsFirstAddressWinsUnknownKindsDropped) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.type = "IPCAMERA", .ip = "192.168.1.10", .model = "X1", .macLast = 0x5e},
                     {.type = "IPCAMERA", .ip = "192.168.1.10", .model = "X2", .macLast = 0x77},
                     {.type = "HDCAMERA", .ip = "192.168.1.11"},
                     {.type = "IPC-DVS", .ip = "192.168.1.12", .subtype = 2}});
  CSortListCtrl& list = d.m_deviceList;
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(Cell(list, 0, 1), "IPCAMERA X1");
  EXPECT_EQ(Cell(list, 0, 5), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(Cell(list, 1, 0), "2");
  EXPECT_EQ(Cell(list, 1, 1), "IPC-DVS ");
  EXPECT_EQ(list.GetRowRecord(1)->row.deviceInfo, 554u * 256 + 16 + 2);
  EXPECT_EQ(list.GetRowRecord(0)->row.deviceInfo, 554u * 256 + 48);
}

TEST_F(MainDialog, AFullListDropsAndCountsNewDevicesAndTheWindowKeepsWorking) {
  CVarnelDlg& d = *dialog_;
  CSortListCtrl& list = d.m_deviceList;
  EXPECT_EQ(list.GetRowLimit(), 131072u);
  list.SetRowLimit(2);
  std::ostringstream err;
  std::streambuf* const previous = std::cerr.rdbuf(err.rdbuf());
  InjectAndDrain(d, {{.ip = "10.0.0.1"},
                     {.ip = "10.0.0.2"},
                     {.ip = "10.0.0.1", .macLast = 9},  // listed: no drop
                     {.type = "HDCAMERA", .ip = "10.0.0.3"},  // no kind: no drop
                     {.ip = "10.0.0.4"},
                     {.ip = "10.0.0.5"}});
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(d.DroppedReplies(), 2u);
  // Shown in the window itself, in the title band after the skin's program name.
  platform::CWnd* title = d.GetDlgItem(IDC_TITLE);
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->IsWindowVisible());
  EXPECT_EQ(title->GetWindowTextW(), "- list full, 2 devices");
  EXPECT_EQ(list.AppendRow(std::vector<QString>(9, QStringLiteral("x"))), -1);
  EXPECT_EQ(list.GetItemCount(), 2);

  ClickRow(list, 1);  // the full list still answers clicks
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "10.0.0.2");
  // A new search empties the list and starts counting again.
  ClickButton(d, IDC_SEARCH);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(d.DroppedReplies(), 0u);
  EXPECT_FALSE(title->IsWindowVisible());
  InjectAndDrain(d, {{.ip = "10.0.0.4"}});
  EXPECT_FALSE(title->IsWindowVisible());
  InjectAndDrain(d, {{.ip = "10.0.0.5"}, {.ip = "10.0.0.6"}});
  std::cerr.rdbuf(previous);
  EXPECT_EQ(Cell(list, 1, 3), "10.0.0.5");
  EXPECT_EQ(d.DroppedReplies(), 1u);
  EXPECT_TRUE(title->IsWindowVisible());
  // One line for each search that dropped.
  const std::string line =
      "telvio: the list holds at most 2 devices ([Settings] MaxRows); further devices of this "
      "search are not listed\n";
  EXPECT_EQ(err.str(), line + line);
}

TEST_F(MainDialog, ARowArrivingAfterASortContinuesTheNumbering) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "10.0.0.9"}, {.ip = "10.0.0.2"}});
  auto* view = qobject_cast<QTableView*>(d.m_deviceList.GetWidget());
  ASSERT_NE(view, nullptr);
  QHeaderView* header = view->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(3) + 10, header->height() / 2));
  QCoreApplication::processEvents();
  EXPECT_EQ(Cell(d.m_deviceList, 0, 3), "10.0.0.2");
  InjectAndDrain(d, {{.ip = "10.0.0.1"}});
  ASSERT_EQ(d.m_deviceList.GetItemCount(), 3);
  EXPECT_EQ(Cell(d.m_deviceList, 2, 3), "10.0.0.1");
  EXPECT_EQ(Cell(d.m_deviceList, 2, 0), "3");
}

TEST_F(MainDialog, RowClickFillsTheAddressFieldsAndNothingElseDoes) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "192.168.1.64"}, {.ip = "10.5"}});
  CSortListCtrl& list = d.m_deviceList;

  ClickBelowRows(list);
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "0.0.0.0");

  ClickRow(list, 0);
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "192.168.1.64");
  EXPECT_EQ(AddressFieldText(d, IDC_OLD_IP), "192.168.1.64");
  EXPECT_EQ(AddressFieldText(d, IDC_SUBNET_MASK), "255.255.255.0");
  EXPECT_EQ(AddressFieldText(d, IDC_GATEWAY), "192.168.1.1");

  // The keyboard moves the selection only.
  QTest::keyClick(ListView(list), Qt::Key_Down);
  QCoreApplication::processEvents();
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "192.168.1.64");

  ClickRow(list, 1);  // not a dotted quad: read by the fixed rules
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "10.0.10.5");
  EXPECT_EQ(AddressFieldText(d, IDC_GATEWAY), "10.0.10.1");
}

TEST_F(MainDialog, EnterSearchesFromAnyFieldAndEscapeKeepsTheWindow) {
  CVarnelDlg& d = *dialog_;
  for (int id : {IDC_NEW_IP, IDC_DEVICE_LIST}) {
    InjectAndDrain(d, {{.ip = "10.0.0.1"}});
    ASSERT_EQ(d.m_deviceList.GetItemCount(), 1);
    QWidget* field = d.GetDlgItem(id)->GetWidget();
    field->setFocus();
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : field;
    QTest::keyClick(target, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.m_deviceList.GetItemCount(), 0) << "Enter in control " << id;
    EXPECT_FALSE(d.IsDialogEnded());
  }
  QTest::keyClick(d.GetWidget(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(d.IsDialogEnded());
}

TEST_F(MainDialog, TheTitleBandDragsTheWindow) {
  CVarnelDlg& d = *dialog_;
  // Widget pixels are client pixels plus the one-pixel border line.
  QTest::mousePress(d.GetWidget(), Qt::LeftButton, {}, QPoint(201, 39));
  QTest::mouseRelease(d.GetWidget(), Qt::LeftButton, {}, QPoint(201, 39));
  QCoreApplication::processEvents();
  EXPECT_EQ(d.GetMoveStartCount(), 0);
  QTest::mousePress(d.GetWidget(), Qt::LeftButton, {}, QPoint(201, 38));
  QCoreApplication::processEvents();
  EXPECT_EQ(d.GetMoveStartCount(), 1);
  QTest::mouseRelease(d.GetWidget(), Qt::LeftButton, {}, QPoint(201, 38));
}

TEST_F(MainDialog, LabelsDrawBlackTextStraightOnTheSkin) {
  CVarnelDlg& d = *dialog_;
  const QImage shot = d.GetWidget()->grab().toImage();
  const QImage skin(":/res/141.png");
  ASSERT_FALSE(skin.isNull());
  platform::CRect label;
  d.GetDlgItem(IDC_LABEL_NEW_IP)->GetWindowRect(&label);
  d.ScreenToClient(&label);
  int dark = 0, skinPixels = 0, other = 0;
  for (int y = label.top; y < label.bottom; ++y) {
    for (int x = label.left; x < label.right; ++x) {
      const QRgb p = shot.pixel(x + 1, y + 1);  // inside the border line
      if (qGray(p) < 60) {
        ++dark;
      } else if (p == skin.pixel(x, y)) {
        ++skinPixels;
      } else {
        ++other;
      }
    }
  }
  EXPECT_GT(dark, 10);                  // black text
  EXPECT_GT(skinPixels, other * 3);     // the skin, not a grey box, behind it
}

TEST_F(MainDialog, ExternalCloseWorksOnlyInSoftMode) {
  CVarnelDlg& d = *dialog_;
  d.m_settings.softMode = false;
  platform::PostMessageW(d.GetSafeHwnd(), WM_EXTERNAL_CLOSE, 0, 0);
  PumpFor(50ms);
  EXPECT_FALSE(d.IsDialogEnded());
  EXPECT_FALSE(DiscoveryShutDown(d));

  d.m_settings.softMode = true;
  platform::PostMessageW(d.GetSafeHwnd(), WM_EXTERNAL_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return d.IsDialogEnded() == TRUE; }));
  EXPECT_EQ(d.GetDialogResult(), IDCANCEL);
  d.m_settings.softMode = false;
}

TEST(MainDialogClose, EveryPathShutsDiscoveryDownOnce) {
  struct Path {
    const char* name;
    std::function<void(CVarnelDlg&)> close;
    int result;
  };
  const Path paths[] = {
      {"window close", [](CVarnelDlg& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL},
      {"close button", [](CVarnelDlg& d) { ClickButton(d, IDC_CLOSE); }, IDOK},
      {"minimise then close",
       [](CVarnelDlg& d) {
         ClickButton(d, IDC_MINIMIZE);
         d.SendMessage(WM_CLOSE);
       },
       IDCANCEL},
  };
  for (const Path& path : paths) {
    auto dialog = OpenMainDialog();
    InjectAndDrain(*dialog, {});
    // Three replies still queued when the window closes are freed, none becomes a row.
    for (int i = 0; i < 3; ++i) DiscoveryEngineAccess::Queue(dialog->m_discovery, MakeReply({}));
    path.close(*dialog);
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsDialogEnded() == TRUE; })) << path.name;
    EXPECT_EQ(dialog->GetDialogResult(), path.result) << path.name;
    dialog->DestroyWindow();  // OnDestroy runs the close path again
    EXPECT_EQ(dialog->GetDialogResult(), path.result) << path.name << ", window gone";
    EXPECT_TRUE(DiscoveryShutDown(*dialog)) << path.name;
    EXPECT_EQ(DiscoveryEngineAccess::Read(dialog->m_discovery).queued, 0u) << path.name;
  }
}

TEST(MainDialogClose, TheModalRunEndsWithTheResultOfItsPath) {
  for (const int result : {IDOK, IDCANCEL}) {
    CVarnelDlg dialog;
    QTimer::singleShot(50, [&] {
      if (result == IDOK) {
        ClickButton(dialog, IDC_CLOSE);
      } else {
        dialog.SendMessage(WM_CLOSE);
      }
    });
    EXPECT_EQ(dialog.DoModal(), result);
  }
}

}  // namespace
