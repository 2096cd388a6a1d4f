// The main dialog on the offscreen platform: replies through the queue, the keyboard, the
// title band, the skin, the address fields and every way of closing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QHeaderView>
#include <QTableView>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <cmath>
#include <cstring>
#include <map>
#include <iostream>
#include <sstream>
#include <vector>

#include "gui/platform/MessageBox.h"
#include "gui/platform/MessageBoxSeam.h"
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
  // A new search empties the list and starts counting again: the band shows the count, no
  // longer list full.
  ClickButton(d, IDC_SEARCH);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(d.DroppedReplies(), 0u);
  EXPECT_EQ(title->GetWindowTextW(), "- 0 devices, searching");
  InjectAndDrain(d, {{.ip = "10.0.0.4"}});
  EXPECT_EQ(d.TitleBandText(), "- 1 device, searching");
  InjectAndDrain(d, {{.ip = "10.0.0.5"}, {.ip = "10.0.0.6"}});
  std::cerr.rdbuf(previous);
  EXPECT_EQ(Cell(list, 1, 3), "10.0.0.5");
  EXPECT_EQ(d.DroppedReplies(), 1u);
  EXPECT_TRUE(title->IsWindowVisible());
  EXPECT_EQ(title->GetWindowTextW(), "- list full, 2 devices, searching");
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

TEST_F(MainDialog, RowClickAndTheListsKeysFillTheAddressFields) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "192.168.1.64"}, {.ip = "10.5"}, {.ip = "10.0.0.3"}});
  CSortListCtrl& list = d.m_deviceList;

  ClickBelowRows(list);
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "0.0.0.0");

  ClickRow(list, 0);
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "192.168.1.64");
  EXPECT_EQ(AddressFieldText(d, IDC_OLD_IP), "192.168.1.64");
  EXPECT_EQ(AddressFieldText(d, IDC_SUBNET_MASK), "255.255.255.0");
  EXPECT_EQ(AddressFieldText(d, IDC_GATEWAY), "192.168.1.1");

  ClickRow(list, 1);  // not a dotted quad: read by the fixed rules
  EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), "10.0.10.5");
  EXPECT_EQ(AddressFieldText(d, IDC_GATEWAY), "10.0.10.1");

  // The keys that move the current row select it and fill the fields as a click does; keys
  // that move nothing leave what the user typed.
  SetAddressField(d, IDC_GATEWAY, "1.2.3.4");
  struct Step {
    Qt::Key key;
    int row;
    const char* newIp;
    const char* gateway;
  };
  for (const Step& step : {Step{Qt::Key_Up, 0, "192.168.1.64", "192.168.1.1"},
                           Step{Qt::Key_Up, 0, "192.168.1.64", "1.2.3.4"},
                           Step{Qt::Key_End, 2, "10.0.0.3", "10.0.0.1"},
                           Step{Qt::Key_Down, 2, "10.0.0.3", "1.2.3.4"},
                           Step{Qt::Key_Home, 0, "192.168.1.64", "192.168.1.1"},
                           Step{Qt::Key_Down, 1, "10.0.10.5", "10.0.10.1"}}) {
    SCOPED_TRACE(static_cast<int>(step.key));
    if (step.gateway == std::string("1.2.3.4")) SetAddressField(d, IDC_GATEWAY, "1.2.3.4");
    QTest::keyClick(ListView(list), step.key);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.GetSelectedCount(), 1);
    EXPECT_EQ(ListView(list)->currentIndex().row(), step.row);
    EXPECT_EQ(AddressFieldText(d, IDC_NEW_IP), step.newIp);
    EXPECT_EQ(AddressFieldText(d, IDC_OLD_IP), step.newIp);
    EXPECT_EQ(AddressFieldText(d, IDC_GATEWAY), step.gateway);
  }
}

// Selection is the one source of the fields: what selects a row (a click, the keys, a screen
// reader) fills them from it; what only moves the current row (Ctrl with an arrow key,
// type-ahead) changes nothing; deselecting the fields' row, selecting all around it or a new
// search leaves them as they are, no longer tied to a row.
TEST_F(MainDialog, TheFieldsFollowTheRowSelectedLastAndNothingElse) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "10.0.0.1"}, {.ip = "10.0.0.2"}, {.ip = "10.0.0.3"}});
  CSortListCtrl& list = d.m_deviceList;
  QAbstractItemView* view = ListView(list);
  const auto fields = [&] {
    return AddressFieldText(d, IDC_OLD_IP) + QLatin1Char('/') + AddressFieldText(d, IDC_NEW_IP);
  };
  const auto selected = [&](int row) { return list.GetItemState(row, LVIS_SELECTED) != 0; };

  ClickRow(list, 0);
  EXPECT_EQ(fields(), "10.0.0.1/10.0.0.1");
  QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);  // the current row only
  EXPECT_EQ(view->currentIndex().row(), 1);
  EXPECT_EQ(fields(), "10.0.0.1/10.0.0.1");
  EXPECT_EQ(d.FieldsRow(), 0);
  // Type-ahead selects the row it finds: the fields follow, the row is highlighted.
  view->keyboardSearch(QStringLiteral("10.0.0.3"));
  EXPECT_EQ(view->currentIndex().row(), 2);
  EXPECT_TRUE(selected(2));
  EXPECT_EQ(fields(), "10.0.0.3/10.0.0.3");

  // A screen reader selects a row through the table interface: the fields follow it, and the
  // list says that rows are selected together.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->state().multiSelectable);
  EXPECT_TRUE(table->state().extSelectable);
  ASSERT_TRUE(table->tableInterface()->selectRow(1));
  EXPECT_EQ(fields(), "10.0.0.2/10.0.0.2");
  EXPECT_EQ(d.FieldsRow(), 1);
  EXPECT_TRUE(table->tableInterface()->isRowSelected(1));
  EXPECT_TRUE(table->tableInterface()->cellAt(1, COL_IP_ADDRESS)->state().selected);
  EXPECT_GE(table->tableInterface()->selectedRowCount(), 2);  // 1 and 2 at least, for Open Web

  // Select all around the fields' row: they stay with it.
  SetAddressField(d, IDC_NEW_IP, "10.0.0.77");
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list.GetSelectedCount(), 3);
  EXPECT_EQ(fields(), "10.0.0.2/10.0.0.77");

  // A Ctrl+click that deselects the fields' row leaves the fields, no longer tied to a row.
  const QRect cell = qobject_cast<QTableView*>(view)->visualRect(
      view->model()->index(1, COL_IP_ADDRESS));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
  QCoreApplication::processEvents();
  EXPECT_FALSE(selected(1));
  EXPECT_EQ(fields(), "10.0.0.2/10.0.0.77");
  EXPECT_EQ(d.FieldsRow(), -1);

  // Shift+Down selects a range: the fields follow the row the keys went to.
  ClickRow(list, 0);
  QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(fields(), "10.0.0.2/10.0.0.2");
  EXPECT_TRUE(selected(0) && selected(1));

  // A new search empties the list; the fields stay, tied to no row.
  ClickButton(d, IDC_SEARCH);
  EXPECT_EQ(fields(), "10.0.0.2/10.0.0.2");
  EXPECT_EQ(d.FieldsRow(), -1);
}

// Several devices at one address keep one row, which says how many answered there: a mark
// after the address, the MACs as its tooltip, the count in what a screen reader reads. Modify
// IP on it asks first; Cancel sends nothing.
TEST_F(MainDialog, ARowThatSeveralDevicesAnsweredSaysSoAndModifyAsksFirst) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "10.0.0.9", .macLast = 1},
                     {.ip = "10.0.0.8", .macLast = 7},
                     {.ip = "10.0.0.9", .macLast = 2},
                     {.ip = "10.0.0.9", .macLast = 1},
                     {.ip = "10.0.0.9", .macLast = 3}});
  CSortListCtrl& list = d.m_deviceList;
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(Cell(list, 0, COL_IP_ADDRESS), "10.0.0.9");  // the cell itself is the address
  auto* view = qobject_cast<QTableView*>(ListView(list));
  const QModelIndex shared = view->model()->index(0, COL_IP_ADDRESS);
  EXPECT_EQ(shared.data().toString(), "10.0.0.9 [3 devices]");
  EXPECT_EQ(view->model()->index(1, COL_IP_ADDRESS).data().toString(), "10.0.0.8");
  QAccessibleTableInterface* table =
      QAccessible::queryAccessibleInterface(view)->tableInterface();
  EXPECT_EQ(table->cellAt(0, COL_IP_ADDRESS)->text(QAccessible::Name),
            "10.0.0.9, 3 devices answer at this address");
  EXPECT_EQ(table->cellAt(1, COL_IP_ADDRESS)->text(QAccessible::Name), "10.0.0.8");
  const QPoint at = view->visualRect(shared).center();
  QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  QTextDocument tip;
  tip.setHtml(QToolTip::text());
  EXPECT_EQ(tip.toPlainText(),
            "3 devices answer at 10.0.0.9:\n00:1A:2B:3C:4D:01\n00:1A:2B:3C:4D:02\n"
            "00:1A:2B:3C:4D:03");
  QToolTip::hideText();

  ClickRow(list, 0);
  SetAddressField(d, IDC_NEW_IP, "10.0.0.50");
  {
    platform::ScopedMessageBoxRecorder boxes({IDCANCEL});
    ClickButton(d, IDC_MODIFY_IP);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              "3 devices answer at 10.0.0.9. Every one of them will take the new address "
              "10.0.0.50. Modify them all?");
    EXPECT_EQ(boxes.Calls()[0].type, MB_OKCANCEL | MB_ICONWARNING);
  }
  // A row one device answered asks nothing.
  ClickRow(list, 1);
  platform::ScopedMessageBoxRecorder boxes;
  ClickButton(d, IDC_MODIFY_IP);
  EXPECT_TRUE(boxes.Calls().empty());
}

// Tab reaches every control that takes the focus, and each shows it: its pixels differ from
// those it shows without the focus.
TEST_F(MainDialog, EveryControlThatTakesTheFocusShowsIt) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "10.0.0.1"}});
  QWidget* window = d.GetWidget();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const auto look = [&](int id) {
    QWidget* w = d.GetDlgItem(id)->GetWidget();
    return window->grab(w->geometry().adjusted(-2, -2, 2, 2)).toImage();
  };
  const std::vector<int> focusable = {IDC_SEARCH,    IDC_NEW_IP,      IDC_SUBNET_MASK, IDC_GATEWAY,
                                      IDC_MODIFY_IP, IDC_DEVICE_LIST, IDC_CLOSE,       IDC_MINIMIZE};
  // The looks without the focus, then Tab from the last control round to each in turn.
  d.GetDlgItem(IDC_MINIMIZE)->SetFocus();
  std::vector<QImage> unfocused;
  for (int id : focusable) unfocused.push_back(id == IDC_MINIMIZE ? QImage() : look(id));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  unfocused.back() = look(IDC_MINIMIZE);
  for (std::size_t i = 0; i < focusable.size(); ++i) {
    SCOPED_TRACE(focusable[i]);
    QWidget* w = d.GetDlgItem(focusable[i])->GetWidget();
    ASSERT_TRUE(w->hasFocus() || w->isAncestorOf(QApplication::focusWidget()));
    EXPECT_NE(look(focusable[i]), unfocused[i]) << "the focus does not show";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

// A cell cut by its column shows its whole text as a tooltip, as plain text; a cell that
// fits shows none.
TEST_F(MainDialog, ACutCellShowsItsWholeTextAsATooltip) {
  CVarnelDlg& d = *dialog_;
  const char* model = "<b>Cam</b> &amp; a long model";
  InjectAndDrain(d, {{.ip = "10.0.0.1", .model = model}});
  auto* view = qobject_cast<QTableView*>(ListView(d.m_deviceList));
  const QString whole = Cell(d.m_deviceList, 0, COL_MODEL);
  ASSERT_TRUE(whole.contains(QStringLiteral("<b>Cam</b> &amp;")));
  const auto tooltipAt = [&](int column) {
    QToolTip::hideText();
    PumpUntil([] { return !QToolTip::isVisible(); });
    const QPoint at = view->visualRect(view->model()->index(0, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    if (!QToolTip::isVisible()) return QString();
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    return shown.toPlainText();
  };
  EXPECT_EQ(tooltipAt(COL_MODEL), whole);
  EXPECT_EQ(tooltipAt(COL_IP_ADDRESS), QString());
  QToolTip::hideText();
}

// What a screen reader is told of each control: its role and its name.
TEST_F(MainDialog, EveryControlHasAnAccessibleNameAndRole) {
  CVarnelDlg& d = *dialog_;
  InjectAndDrain(d, {{.ip = "10.0.0.1"}});
  const auto of = [&](int id) {
    QWidget* w = id == 0 ? d.GetWidget() : d.GetDlgItem(id)->GetWidget();
    return QAccessible::queryAccessibleInterface(w);
  };
  struct Expected {
    int id;
    QAccessible::Role role;
    const char* name;
  };
  for (const Expected& e : {Expected{0, QAccessible::Dialog, "Telvio"},
                            Expected{IDC_SEARCH, QAccessible::Button, "Search"},
                            Expected{IDC_MODIFY_IP, QAccessible::Button, "Modify IP"},
                            Expected{IDC_CLOSE, QAccessible::Button, "Close"},
                            Expected{IDC_MINIMIZE, QAccessible::Button, "Minimize"},
                            Expected{IDC_NEW_IP, QAccessible::Grouping, "New IP"},
                            Expected{IDC_SUBNET_MASK, QAccessible::Grouping, "Subnet Mask"},
                            Expected{IDC_GATEWAY, QAccessible::Grouping, "GateWay"},
                            Expected{IDC_LABEL_NEW_IP, QAccessible::StaticText, "New IP:"},
                            Expected{IDC_LABEL_GATEWAY, QAccessible::StaticText, "GateWay:"},
                            Expected{IDC_DEVICE_LIST, QAccessible::Table, "Devices"}}) {
    SCOPED_TRACE(e.name);
    QAccessibleInterface* a = of(e.id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), e.role);
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(e.name));
  }
  // An address control's fields, by their place.
  QAccessibleInterface* mask = of(IDC_SUBNET_MASK);
  ASSERT_GE(mask->childCount(), 4);
  EXPECT_EQ(mask->child(0)->role(), QAccessible::EditableText);
  EXPECT_EQ(mask->child(0)->text(QAccessible::Name), "Subnet Mask, field 1 of 4");
  EXPECT_EQ(mask->child(0)->text(QAccessible::Value), "255");
  // The list: its column headers and its cells.
  QAccessibleTableInterface* table = of(IDC_DEVICE_LIST)->tableInterface();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnCount(), 9);
  EXPECT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->columnDescription(COL_IP_ADDRESS), "IP address");
  EXPECT_EQ(table->cellAt(0, COL_IP_ADDRESS)->text(QAccessible::Name), "10.0.0.1");
}

// Relative luminance and contrast ratio of two colours, as the accessibility guidelines
// define them.
double Luminance(QColor c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// In an area of a screenshot that shows text on a plain background: the background (the most
// frequent colour) and the contrast of the text pixel farthest from it.
std::pair<QColor, double> TextContrast(const QImage& shot, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) & 0xFFFFFF];
  const QRgb background =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  const double lb = Luminance(QColor(background));
  double best = 1;
  for (const auto& [rgb, n] : counts) {
    const double l = Luminance(QColor(rgb));
    best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
  }
  return {QColor(background), best};
}

// Under a dark desktop palette the list and the address fields keep the skin's light look,
// and their text its contrast.
TEST(MainDialogDarkDesktop, ListAndAddressFieldsKeepTheirLightPaletteAndContrast) {
  const QPalette system = QApplication::palette();
  QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x20, 0x20, 0x20));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(role, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
  QApplication::setPalette(dark);
  {
    auto dialog = OpenMainDialog();
    InjectAndDrain(*dialog, {{.ip = "10.0.0.1"}, {.ip = "10.0.0.2"}});
    ClickRow(dialog->m_deviceList, 0);
    dialog->GetDlgItem(IDC_SEARCH)->SetFocus();  // the row shows unselected-focus colours
    QCoreApplication::processEvents();
    const QImage shot = dialog->GetWidget()->grab().toImage();
    auto* view = qobject_cast<QTableView*>(ListView(dialog->m_deviceList));
    const auto cell = [&](int row) {
      return view->visualRect(view->model()->index(row, COL_IP_ADDRESS))
          .translated(view->viewport()->mapTo(dialog->GetWidget(), QPoint()))
          .adjusted(1, 1, -1, -1);
    };
    const QWidget* field = dialog->GetDlgItem(IDC_NEW_IP)->GetWidget();
    struct Area {
      const char* what;
      QRect rect;
      bool light;
    };
    for (const Area& area : {Area{"selected row", cell(0), false}, Area{"row", cell(1), true},
                             Area{"New IP", field->geometry().adjusted(3, 3, -3, -3), true}}) {
      const auto [background, contrast] = TextContrast(shot, area.rect);
      SCOPED_TRACE(std::string(area.what) + " on " + background.name().toStdString());
      if (area.light) {
        EXPECT_GT(Luminance(background), 0.6) << "dark on the light skin";
      }
      EXPECT_GE(contrast, 4.5);
    }
  }
  QApplication::setPalette(system);
}

// The window as a screen of that scale shows it: rendered at the device pixel ratio.
QImage RenderAt(QWidget* window, qreal ratio) {
  QImage image(window->size() * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::black);
  window->render(&image);
  return image;
}

// Of the aligned 2 x 2 blocks of an area (device pixels), the share that is not one colour: 0
// for a picture enlarged from half the resolution, most of them along drawn edges.
double DetailedBlocks(const QImage& image, const QRect& area) {
  int blocks = 0, detailed = 0;
  for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2) {
    for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
      const QRgb a = image.pixel(x, y);
      ++blocks;
      if (image.pixel(x + 1, y) != a || image.pixel(x, y + 1) != a || image.pixel(x + 1, y + 1) != a)
        ++detailed;
    }
  }
  return blocks > 0 ? static_cast<double>(detailed) / blocks : 0;
}

// The sharpest step between horizontal neighbours in an area, in grey levels.
int SharpestStep(const QImage& image, const QRect& area) {
  int step = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x < area.right(); ++x) {
      step = std::max(step, std::abs(qGray(image.pixel(x + 1, y)) - qGray(image.pixel(x, y))));
    }
  }
  return step;
}

// At scale 2 the skin, its title and the buttons are drawn at the finer resolution, not
// enlarged: edges are as sharp as at scale 1 and have detail within each logical pixel.
TEST_F(MainDialog, AtScaleTwoTheSkinAndButtonsAreDrawnAtTheFinerResolution) {
  QWidget* window = dialog_->GetWidget();
  const QImage one = RenderAt(window, 1);
  const QImage two = RenderAt(window, 2);
  ASSERT_EQ(two.size(), QSize(1060, 1230));
  // The icon the desktop shows, at both densities.
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(96, 96)));
  struct Part {
    const char* what;
    QRect logical;  // window pixels (client + the border line)
  };
  for (const Part& part : {Part{"emblem and title", QRect(11, 5, 100, 30)},
                           Part{"close button", QRect(491, 6, 26, 26)},
                           Part{"minimise button", QRect(463, 6, 26, 26)}}) {
    SCOPED_TRACE(part.what);
    const QRect device(part.logical.topLeft() * 2, part.logical.size() * 2);
    EXPECT_GT(DetailedBlocks(two, device), 0.05) << "enlarged from the scale-1 bitmap";
    const int sharp1 = SharpestStep(one, part.logical);
    const int sharp2 = SharpestStep(two, device);
    EXPECT_GE(sharp2 * 10, sharp1 * 8) << "blurred: " << sharp2 << " against " << sharp1;
  }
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
