// The report list and header stand-ins on real widgets (offscreen): rows, cells and data,
// hit testing, selection order, sorting by data, the redraw switch, notifications with the
// message position, reflection, header formats, and the destroy hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QObject>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "gui/platform/ControlWidgets.h"
#include "gui/platform/ListCtrl.h"
#include "gui/platform/Wnd.h"
#include "support/PaintCounter.h"

namespace {

using namespace platform;

constexpr int kListId = 1000;

// A parent window with a message map for the list's notifications.
class ParentWnd : public CWnd {
 public:
  std::vector<int> clickRows;  // rows found by hit-testing the message position
  std::vector<int> dblclkRows;
  std::vector<int> columnClicks;
  CListCtrl* list = nullptr;

  void OnClickList(NMHDR* nm, LRESULT* result) {
    ASSERT_EQ(nm->code, NM_CLICK);
    CPoint p = GetMessagePoint();
    list->ScreenToClient(&p);
    clickRows.push_back(list->HitTest(p));
    EXPECT_EQ(p, list->GetMessageClientPoint());
    *result = 0;
  }
  void OnDblclkList(NMHDR* nm, LRESULT*) {
    dblclkRows.push_back(reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem);
  }
  void OnColumnClick(NMHDR* nm, LRESULT*) {
    columnClicks.push_back(reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem);
  }
  const MessageMap* GetMessageMap() const override {
    static const MessageMap map{CWnd::GetMessageMap(),
                                {MapNotify(NM_CLICK, kListId, &ParentWnd::OnClickList),
                                 MapNotify(NM_DBLCLK, kListId, &ParentWnd::OnDblclkList),
                                 MapNotify(LVN_COLUMNCLICK, kListId, &ParentWnd::OnColumnClick)}};
    return &map;
  }
};

// A list that takes its own column clicks and frees its rows on destroy.
class SortingList : public CListCtrl {
 public:
  std::vector<int> ownColumnClicks;
  int preSubclass = 0;
  std::vector<std::uintptr_t> dataAtDestroy;
  bool* destroyed = nullptr;

  void PreSubclassWindow() override { ++preSubclass; }
  void OnColumnClick(NMHDR* nm, LRESULT*) {
    ownColumnClicks.push_back(reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem);
  }
  void OnDestroy() override {
    for (int i = 0; i < GetItemCount(); ++i) dataAtDestroy.push_back(GetItemData(i));
    if (destroyed) *destroyed = true;
  }
  const MessageMap* GetMessageMap() const override {
    static const MessageMap map{CListCtrl::GetMessageMap(),
                                {MapNotifyReflect(LVN_COLUMNCLICK, &SortingList::OnColumnClick)}};
    return &map;
  }
};

class PlatformList : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(500, 300);
    parent.SubclassWindow(window.get());
    ASSERT_TRUE(list.Create(WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS,
                            CRect(10, 10, 410, 260), &parent, kListId));
    parent.list = &list;
    list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    for (int c = 0; c < 3; ++c) list.InsertColumn(c, QString("C%1").arg(c), LVCFMT_LEFT, 80);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void Fill(int rows) {
    for (int r = 0; r < rows; ++r) {
      const int at = list.InsertItem(list.GetItemCount(), QString("row%1").arg(r));
      list.SetItemText(at, 1, QString("b%1").arg(r));
      list.SetItemData(at, static_cast<std::uintptr_t>(100 + r));
    }
  }
  ListViewWidget* View() { return static_cast<ListViewWidget*>(list.GetWidget()); }
  // Centre of a cell in list client coordinates.
  QPoint CellPoint(int row, int column = 0) {
    return View()->viewport()->mapTo(
        View(), View()->visualRect(View()->model()->index(row, column)).center());
  }
  std::vector<int> Selected() {
    std::vector<int> rows;
    for (int r = list.GetNextItem(-1, LVNI_SELECTED); r != -1;
         r = list.GetNextItem(r, LVNI_SELECTED))
      rows.push_back(r);
    return rows;
  }

  std::unique_ptr<QWidget> window;
  ParentWnd parent;
  SortingList list;
};

TEST_F(PlatformList, RowsCellsAndDataWithBadIndexesRefused) {
  EXPECT_EQ(list.preSubclass, 1);
  EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  EXPECT_EQ(list.GetColumnCount(), 3);
  EXPECT_EQ(list.InsertItem(0, "a"), 0);
  EXPECT_EQ(list.InsertItem(50, "b"), 1);  // past the end: appended
  EXPECT_EQ(list.InsertItem(0, "c"), 0);
  EXPECT_EQ(list.InsertItem(-1, "x"), -1);
  EXPECT_EQ(list.GetItemText(1, 0), "a");
  EXPECT_TRUE(list.SetItemText(2, 2, "b2"));
  EXPECT_FALSE(list.SetItemText(2, 3, "no such column"));
  EXPECT_FALSE(list.SetItemText(3, 0, "no such row"));
  EXPECT_EQ(list.GetItemText(2, 2), "b2");
  EXPECT_EQ(list.GetItemText(9, 0), "");
  EXPECT_TRUE(list.SetItemData(1, 0xDEADBEEF));
  EXPECT_EQ(list.GetItemData(1), 0xDEADBEEFu);
  EXPECT_EQ(list.GetItemData(7), 0u);
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(PlatformList, HitTestFindsRowsAndNothingBelowOrOnHeader) {
  Fill(3);
  EXPECT_EQ(list.HitTest(CPoint(CellPoint(0))), 0);
  EXPECT_EQ(list.HitTest(CPoint(CellPoint(2, 1))), 2);
  const QPoint below = CellPoint(2) + QPoint(0, View()->rowHeight(2));
  EXPECT_EQ(list.HitTest(CPoint(below)), -1);
  const QPoint header = View()->horizontalHeader()->geometry().center();
  EXPECT_EQ(list.HitTest(CPoint(header)), -1);
  EXPECT_EQ(list.HitTest(CPoint(-5, -5)), -1);
}

TEST_F(PlatformList, SelectionWalksTopToBottomAndSortMovesRowsWithTheirData) {
  Fill(6);
  QTest::mouseClick(View()->viewport(), Qt::LeftButton, {},
                    View()->visualRect(View()->model()->index(4, 0)).center());
  QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    View()->visualRect(View()->model()->index(1, 0)).center());
  list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(list.GetSelectedCount(), 3);
  // Reverse order by data: row r now holds data 105 - r; rows 1, 3, 4 (data 101, 103, 104)
  // move to 4, 2, 1.
  list.SortItems([](LPARAM a, LPARAM b, LPARAM sign) { return static_cast<int>((b - a) * sign); },
                 1);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(list.GetItemData(r), static_cast<std::uintptr_t>(105 - r));
  EXPECT_EQ(list.GetItemText(0, 0), "row5");
  EXPECT_EQ(list.GetItemText(0, 1), "b5");
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 4}));
}

// Rows shown in a new order, then inserted, changed and removed anywhere: every row keeps its
// own cells and data word.
TEST_F(PlatformList, RowsKeepTheirCellsThroughReorderInsertAndRemove) {
  Fill(5);  // row0..row4, data 100..104
  const auto rows = [this] {
    std::vector<std::pair<QString, std::uintptr_t>> shown;
    for (int r = 0; r < list.GetItemCount(); ++r) {
      EXPECT_EQ(list.GetItemText(r, 1), "b" + list.GetItemText(r, 0).mid(3)) << r;
      shown.emplace_back(list.GetItemText(r, 0), list.GetItemData(r));
    }
    return shown;
  };
  const std::vector<std::pair<QString, std::uintptr_t>> start = rows();
  EXPECT_FALSE(list.ReorderItems(std::vector<int>{0, 1, 2, 3, 3}));
  EXPECT_FALSE(list.ReorderItems(std::vector<int>{0, 1, 2}));
  EXPECT_EQ(rows(), start);

  ASSERT_TRUE(list.ReorderItems(std::vector<int>{3, 0, 4, 1, 2}));
  ASSERT_TRUE(list.ReorderItems(std::vector<int>{1, 0, 2, 3, 4}));  // on top of the first
  EXPECT_EQ(rows(), (std::vector<std::pair<QString, std::uintptr_t>>{
                        {"row0", 100}, {"row3", 103}, {"row4", 104}, {"row1", 101}, {"row2", 102}}));
  ASSERT_EQ(list.InsertItem(2, "row9"), 2);
  list.SetItemText(2, 1, "b9");
  list.SetItemData(2, 109);
  ASSERT_TRUE(list.DeleteItem(0));
  ASSERT_TRUE(list.DeleteItem(3));  // row1
  list.SetItemText(0, 1, "b3");
  EXPECT_EQ(rows(), (std::vector<std::pair<QString, std::uintptr_t>>{
                        {"row3", 103}, {"row9", 109}, {"row4", 104}, {"row2", 102}}));
  EXPECT_EQ(list.GetItemText(1, 1), "b9");
}

// An owner that keeps the texts: cells never set read the source by the row's data, a cell
// set on the list wins over it, rows move with their data, and without a source they are
// empty. The view reads the same texts and is told when the source changed.
TEST_F(PlatformList, CellsNeverSetReadTheOwnersTextsByItemData) {
  std::vector<std::vector<QString>> owned = {{"1", "b-one", "c-one"}, {"2", "b-two", "c-two"}};
  list.SetItemTextSource([&owned](std::uintptr_t data, int column) -> const QString* {
    return data >= 1 && data <= owned.size() && column < 3 ? &owned[data - 1][column] : nullptr;
  });
  for (std::uintptr_t data : {1u, 2u}) {
    list.SetItemData(list.InsertItem(list.GetItemCount(), QString()), data);
  }
  list.InsertItem(2, "own");  // data 0: nothing at the source
  EXPECT_EQ(list.GetItemText(0, 1), "b-one");
  EXPECT_EQ(list.GetItemText(1, 2), "c-two");
  EXPECT_EQ(list.GetItemText(2, 0), "own");
  EXPECT_EQ(list.GetItemText(2, 1), "");
  list.SetItemText(1, 1, "set");
  EXPECT_EQ(list.GetItemText(1, 1), "set");
  EXPECT_EQ(list.GetItemText(1, 2), "c-two");
  ASSERT_TRUE(list.ReorderItems(std::vector<int>{1, 0, 2}));
  EXPECT_EQ(list.GetItemText(1, 0), "1");
  EXPECT_EQ(View()->model()->data(View()->model()->index(0, 2)).toString(), "c-two");

  int changed = 0;
  QObject::connect(View()->model(), &QAbstractItemModel::dataChanged, [&] { ++changed; });
  owned[0][0] = "9";
  EXPECT_TRUE(list.RedrawItems(0, 2));
  EXPECT_FALSE(list.RedrawItems(1, 3));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(list.GetItemText(1, 0), "9");
  list.SetItemTextSource(nullptr);
  EXPECT_EQ(list.GetItemText(1, 0), "");
  EXPECT_EQ(list.GetItemText(0, 1), "set");
}

using testsupport::PaintCounter;

// Runs the events until `done` (at most 5 s), then `settle` milliseconds more.
template <class Done>
bool Pump(Done done, int settle = 0) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const bool reached = done();
  clock.restart();
  while (clock.elapsed() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return reached;
}
void PumpFor(int milliseconds) {
  Pump([] { return true; }, milliseconds);
}

// As the device list adds a reply: the switch off, a row appended with its data word, the
// switch on. The row is in the list at once; only its own area (and the scroll bar) is
// painted, not the rows above it nor the header, and nothing at all where it lies below the
// rows shown.
TEST_F(PlatformList, RowsAppendedAtTheBottomRepaintOnlyWhereTheyShow) {
  Fill(3);
  PumpFor(100);
  PaintCounter rows(View()->viewport());
  PaintCounter header(View()->horizontalHeader()->viewport());
  const auto append = [&](const char* text) {
    list.SetRedraw(FALSE);
    const int at = list.InsertItem(list.GetItemCount(), text);
    list.SetItemData(at, 7);
    list.SetRedraw(TRUE);
    return at;
  };
  EXPECT_EQ(append("new"), 3);
  EXPECT_EQ(list.GetItemCount(), 4);
  EXPECT_EQ(list.GetItemText(3, 0), "new");
  ASSERT_TRUE(Pump([&] { return !rows.regions.empty(); }, 50));
  const int top = View()->rowViewportPosition(3);
  ASSERT_GT(top, 0);
  for (const QRegion& painted : rows.regions) EXPECT_GE(painted.boundingRect().top(), top);
  EXPECT_TRUE(header.regions.empty());

  Fill(40);
  PumpFor(100);
  ASSERT_GT(View()->rowViewportPosition(list.GetItemCount() - 1), View()->viewport()->height());
  rows.regions.clear();
  header.regions.clear();
  const int length = View()->verticalScrollBar()->maximum();
  append("far");
  EXPECT_TRUE(Pump([&] { return View()->verticalScrollBar()->maximum() > length; }, 50));
  EXPECT_TRUE(rows.regions.empty());
  EXPECT_TRUE(header.regions.empty());
}

TEST_F(PlatformList, RedrawSwitchHoldsPaintsAndRepaintsOnceWhenOn) {
  QCoreApplication::processEvents();
  list.SetRedraw(FALSE);
  const PaintCounter paints(View()->viewport());
  Fill(200);
  list.SetItemText(5, 2, "changed");
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.count, 0);
  list.SetRedraw(TRUE);
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.count, 1);
}

TEST_F(PlatformList, ClicksCarryTheMessagePositionAndColumnClicksAreReflected) {
  Fill(3);
  QWidget* vp = View()->viewport();
  const QPoint row1 = View()->visualRect(View()->model()->index(1, 1)).center();
  QTest::mouseClick(vp, Qt::LeftButton, {}, row1);
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(row1.x(), vp->height() - 2));  // below rows
  QTest::mouseDClick(vp, Qt::LeftButton, {},
                     View()->visualRect(View()->model()->index(2, 0)).center());
  EXPECT_EQ(parent.clickRows.front(), 1);
  EXPECT_EQ(parent.clickRows.at(1), -1);
  EXPECT_EQ(parent.dblclkRows, std::vector<int>{2});
  // The list takes its own LVN_COLUMNCLICK by reflection; the parent never sees it.
  QHeaderView* header = View()->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
  EXPECT_EQ(list.ownColumnClicks, std::vector<int>{2});
  EXPECT_TRUE(parent.columnClicks.empty());
  EXPECT_TRUE(Selected().size() <= 1u);  // a header click selects no column
}

TEST_F(PlatformList, HeaderFormatsWidthsAndSortArrow) {
  CHeaderCtrl* h = list.GetHeaderCtrl();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetItemCount(), 3);
  EXPECT_TRUE(h->SetItemWidth(1, 0));
  EXPECT_EQ(h->GetItemWidth(1), 0);
  EXPECT_EQ(list.GetColumnWidth(1), 0);
  EXPECT_TRUE(h->SetItemWidth(1, 120));
  EXPECT_EQ(h->GetItemWidth(1), 120);
  EXPECT_EQ(h->GetItemWidth(3), -1);
  EXPECT_EQ(h->GetItemFormat(0) & (HDF_SORTUP | HDF_SORTDOWN), 0);
  QWidget* hw = View()->horizontalHeader();
  const QImage plain = hw->grab().toImage();
  HDITEM item;
  item.mask = HDI_FORMAT;
  ASSERT_TRUE(h->GetItem(0, &item));
  item.fmt |= HDF_SORTUP;
  ASSERT_TRUE(h->SetItem(0, &item));
  EXPECT_EQ(h->GetItemFormat(0) & HDF_SORTUP, HDF_SORTUP);
  const QImage up = hw->grab().toImage();
  h->SetItemFormat(0, (h->GetItemFormat(0) & ~HDF_SORTUP) | HDF_SORTDOWN);
  const QImage down = hw->grab().toImage();
  EXPECT_NE(plain, up);  // the header draws its own arrow
  EXPECT_NE(up, down);
}

TEST(PlatformListDestroy, DestroyHookSeesRowsBeforeTheyGo) {
  auto window = std::make_unique<QWidget>();
  CWnd parent;
  parent.SubclassWindow(window.get());
  SortingList list;
  bool destroyed = false;
  list.destroyed = &destroyed;
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, CRect(0, 0, 200, 100), &parent, kListId));
  list.InsertColumn(0, "A");
  for (int i = 0; i < 3; ++i)
    list.SetItemData(list.InsertItem(i, "x"), static_cast<std::uintptr_t>(7 + i));
  window.reset();  // the list window goes with its parent
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(list.dataAtDestroy, (std::vector<std::uintptr_t>{7, 8, 9}));
  EXPECT_EQ(list.GetWidget(), nullptr);
  EXPECT_EQ(list.GetItemCount(), 0);
}

}  // namespace
