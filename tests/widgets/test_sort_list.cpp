#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QCollator>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "core/config/DottedQuad.h"
#include "core/settings/AppSettings.h"
#include "gui/platform/Dialog.h"
#include "gui/ui/SortListCtrl.h"
#include "gui/ui/SortListSeam.h"

namespace {

using platform::AppSettings;

constexpr int kListId = 1000;
constexpr int kDefaultWidths[] = {50, 80, 100, 100, 100, 100, 80, 80, 80};

const platform::DialogControl kControls[] = {
    {kListId, platform::ControlClass::ListView, nullptr, 0, 0, 400, 200,
     WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, 0},
};
const platform::DialogTemplate kTemplate = {
    102, 0, 0, 420, 220, WS_POPUP | WS_VISIBLE, 0, u"List", u"MS Shell Dlg", 8, kControls};

// A dialog that binds and sets up the list the way the main dialog does.
class ListDialog : public platform::CDialog {
 public:
  explicit ListDialog(const AppSettings& settings) : CDialog(kTemplate), m_settings(settings) {}
  void DoDataExchange(platform::CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    platform::DDX_Control(dx, kListId, m_list);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    InitDeviceList(m_list, m_settings);
    return TRUE;
  }
  CSortListCtrl m_list;

 private:
  const AppSettings& m_settings;
};

struct Device {
  QString model, ip, http;
};

class SortListTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(AppSettings("")); }
  void TearDown() override {
    if (dialog_) dialog_->DestroyWindow();
  }

  void Open(const AppSettings& settings) {
    settings_ = std::make_unique<AppSettings>(settings);
    if (dialog_) dialog_->DestroyWindow();
    dialog_ = std::make_unique<ListDialog>(*settings_);
    ASSERT_TRUE(dialog_->Create());
  }
  CSortListCtrl& List() { return dialog_->m_list; }

  void Add(const Device& d) {
    const int n = List().GetItemCount();
    const std::array<QString, 9> cells = {
        QString::number(n + 1), d.model, "Name", d.ip, "255.255.255.0",
        "00:00:00:00:00:01",    d.http,  "554",  "1"};
    const int row = List().AppendRow(cells);
    ASSERT_EQ(row, n);
    List().GetRowRecord(row)->row.deviceInfo = static_cast<std::uint32_t>(1000 + n);
  }

  // A real click on the header section of `column`.
  void ClickHeader(int column) {
    auto* header = qobject_cast<QHeaderView*>(List().GetSortHeader().GetWidget());
    ASSERT_NE(header, nullptr);
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  }

  QStringList Column(int column) {
    QStringList texts;
    for (int i = 0; i < List().GetItemCount(); ++i) texts << List().GetItemText(i, column);
    return texts;
  }

  // The column that carries the sort arrow (-1: none) and its direction.
  std::pair<int, int> Indicator() {
    std::pair<int, int> found{-1, 0};
    auto& header = List().GetSortHeader();
    for (int i = 0; i < header.GetItemCount(); ++i) {
      const int flags = header.GetItemFormat(i) & (HDF_SORTUP | HDF_SORTDOWN);
      if (flags == 0) continue;
      EXPECT_EQ(found.first, -1) << "a second column has an arrow: " << i;
      found = {i, flags};
    }
    return found;
  }

  // Every row's record mirrors its cells, and Index reads 1..n from the top.
  void ExpectRecordsMatchCells() {
    for (int r = 0; r < List().GetItemCount(); ++r) {
      const RowRecord* record = List().GetRowRecord(r);
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(record->row.cells.size(), 9u);
      EXPECT_EQ(List().GetItemText(r, 0), QString::number(r + 1));
      for (int c = 0; c < 9; ++c) EXPECT_EQ(record->row.cells[c], List().GetItemText(r, c));
    }
  }

  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<ListDialog> dialog_;
};

TEST_F(SortListTest, SetsUpNineColumnsWithTheirWidths) {
  EXPECT_EQ(List().GetExtendedStyle(), DWORD{LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT});
  ASSERT_EQ(List().GetSortHeader().GetItemCount(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(List().GetColumnWidth(i), kDefaultWidths[i]) << i;
    platform::HDITEM item;
    item.mask = HDI_TEXT;
    ASSERT_TRUE(List().GetSortHeader().GetItem(i, &item));
    EXPECT_EQ(item.text, QString::fromUtf16(kDeviceListColumns[i].title));
  }
  EXPECT_EQ(List().GetColumnCountOfRecords(), 9);
  EXPECT_EQ(List().GetSortColumn(), -1);
  EXPECT_EQ(Indicator().first, -1);
}

TEST_F(SortListTest, ClicksSortByAddressValueThenByText) {
  Add({"NVR 2", "192.168.1.5", "80"});
  Add({"IPCAMERA X1", "10.0.0.10", "554"});
  Add({"DVS A", "10.0.0.2", "8080"});
  Add({"DECODER", "10.0.0.9", "81"});
  const QStringList ascending = {"10.0.0.2", "10.0.0.9", "10.0.0.10", "192.168.1.5"};
  QStringList descending = ascending;
  std::reverse(descending.begin(), descending.end());

  ClickHeader(3);
  EXPECT_EQ(Column(3), ascending);
  EXPECT_EQ(Indicator(), std::make_pair(3, HDF_SORTUP));
  ExpectRecordsMatchCells();
  ClickHeader(3);
  EXPECT_EQ(Column(3), descending);
  EXPECT_EQ(Indicator(), std::make_pair(3, HDF_SORTDOWN));
  ClickHeader(3);
  EXPECT_EQ(Column(3), ascending);
  EXPECT_TRUE(List().IsSortAscending());

  ClickHeader(1);
  EXPECT_EQ(Column(1), (QStringList{"DECODER", "DVS A", "IPCAMERA X1", "NVR 2"}));
  EXPECT_EQ(Indicator(), std::make_pair(1, HDF_SORTUP));
  // The device information word travels with its row.
  EXPECT_EQ(List().GetRowRecord(0)->row.deviceInfo, 1003u);
  EXPECT_EQ(List().GetRowRecord(3)->row.deviceInfo, 1000u);

  // Ports compare as text.
  ClickHeader(6);
  EXPECT_EQ(Column(6), (QStringList{"554", "80", "8080", "81"}));
  ClickHeader(6);
  EXPECT_EQ(Column(6), (QStringList{"81", "8080", "80", "554"}));
  ExpectRecordsMatchCells();
}

TEST_F(SortListTest, IndexHeaderChangesNothing) {
  Add({"B", "10.0.0.3", "80"});
  Add({"A", "10.0.0.1", "80"});
  ClickHeader(3);
  const QStringList before = Column(3);
  ClickHeader(0);
  EXPECT_EQ(Column(3), before);
  EXPECT_EQ(List().GetSortColumn(), 3);
  EXPECT_TRUE(List().IsSortAscending());
  EXPECT_EQ(Indicator(), std::make_pair(3, HDF_SORTUP));
}

TEST_F(SortListTest, SortStateOutlivesTheRows) {
  ClickHeader(2);  // empty list: state and arrow move, nothing else
  EXPECT_EQ(List().GetSortColumn(), 2);
  EXPECT_EQ(Indicator(), std::make_pair(2, HDF_SORTUP));
  EXPECT_EQ(List().GetItemCount(), 0);

  Add({"A", "10.0.0.2", "80"});
  Add({"B", "10.0.0.1", "80"});
  EXPECT_TRUE(List().HasIpAddress("10.0.0.1"));
  EXPECT_FALSE(List().HasIpAddress("10.0.0.1 "));
  List().RemoveAllRows();
  EXPECT_EQ(List().GetItemCount(), 0);
  EXPECT_FALSE(List().HasIpAddress("10.0.0.1"));
  EXPECT_EQ(Indicator(), std::make_pair(2, HDF_SORTUP));

  // Rows of the next search stay in arrival order until the next click, which reverses.
  Add({"A", "10.0.0.1", "80"});
  Add({"C", "10.0.0.3", "80"});
  Add({"B", "10.0.0.2", "80"});
  EXPECT_EQ(Column(1), (QStringList{"A", "C", "B"}));
  ClickHeader(2);
  EXPECT_FALSE(List().IsSortAscending());
  EXPECT_EQ(Indicator(), std::make_pair(2, HDF_SORTDOWN));
  ClickHeader(3);
  EXPECT_EQ(Column(1), (QStringList{"A", "B", "C"}));
  ExpectRecordsMatchCells();
}

// Text columns follow the user's collation locale; C and POSIX, which would put every capital
// first, sort by the root collation instead.
TEST_F(SortListTest, TextColumnsSortByTheCollationLocale) {
  const struct {
    const char* locale;
    QStringList texts, ascending;
  } cases[] = {
      {"C", {"banana", "Zebra", "Apple", "apple", "Banana", "zebra"},
       {"apple", "Apple", "banana", "Banana", "zebra", "Zebra"}},
      {"POSIX", {"Banana", "apple", "B", "a"}, {"a", "apple", "B", "Banana"}},
      {"C.UTF-8", {"éclair", "Eclair", "eclair", "ecu"}, {"eclair", "Eclair", "éclair", "ecu"}},
      {"de_DE", {"zebra", "\u00C4pfel", "apfel", "Apfel"}, {"apfel", "Apfel", "\u00C4pfel", "zebra"}},
      {"sv_SE", {"zebra", "\u00C4pple", "apple"}, {"apple", "zebra", "\u00C4pple"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    List().RemoveAllRows();
    SortListSeam::SetCollationLocale(List(), QLocale(QString::fromLatin1(c.locale)));
    for (const QString& text : c.texts) Add({text, "10.0.0.1", "80"});
    if (List().GetSortColumn() == 1) ClickHeader(2);  // so that the next click ascends
    ClickHeader(1);
    ASSERT_TRUE(List().IsSortAscending());
    EXPECT_EQ(Column(1), c.ascending);
    ClickHeader(1);
    QStringList descending = c.ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(Column(1), descending);
  }
  EXPECT_EQ(CSortListCtrl::CollationFor(QLocale::c()).language(), QLocale::English);
  EXPECT_EQ(CSortListCtrl::CollationFor(QLocale("sv_SE")).language(), QLocale::Swedish);
}

TEST_F(SortListTest, ManyRowsSortByValueAndRenumber) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> address;
  List().SetRedraw(FALSE);
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t a = address(random);
    Add({QString::number(a % 97), QString::fromStdString(FormatDottedQuad(a)), "80"});
  }
  List().SetRedraw(TRUE);
  for (const bool ascending : {true, false}) {
    ClickHeader(3);
    ASSERT_EQ(List().IsSortAscending(), ascending);
    const QStringList ips = Column(3);
    for (int i = 1; i < ips.size(); ++i) {
      const auto prev = ParseDottedQuad(ips[i - 1]), cur = ParseDottedQuad(ips[i]);
      ASSERT_TRUE(ascending ? prev <= cur : prev >= cur) << i;
    }
  }
  ExpectRecordsMatchCells();
}

// The list orders its text columns ahead while it is quiet; a click then gives exactly the
// stable sort by collation of what the list shows, and a row appended later is sorted too.
TEST_F(SortListTest, OrderMadeWhileQuietIsTheStableCollationOrder) {
  SortListSeam::SetCollationLocale(List(), QLocale(QLocale::English));
  const QStringList models = {"cam", "Cam", "CAM", "cam 2", "cäm", "NVR", "nvr", "", " cam", "10", "9"};
  std::mt19937 random(3);
  for (int i = 0; i < 400; ++i) {
    Add({models[static_cast<qsizetype>(random() % static_cast<std::uint32_t>(models.size()))],
         QString::fromStdString(FormatDottedQuad(static_cast<std::uint32_t>(random() % 50))), "80"});
  }
  QCollator collator{QLocale(QLocale::English)};
  collator.setCaseSensitivity(Qt::CaseSensitive);
  // What a stable sort of the shown rows by the column gives, as the rows' deviceInfo words.
  const auto expected = [&](int column, bool ascending) {
    std::vector<std::pair<QString, std::uint32_t>> rows;
    for (int r = 0; r < List().GetItemCount(); ++r) {
      rows.emplace_back(List().GetItemText(r, column), List().GetRowRecord(r)->row.deviceInfo);
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      const int order = column == 3 ? (ParseDottedQuad(a.first) < ParseDottedQuad(b.first)
                                           ? -1
                                           : ParseDottedQuad(a.first) > ParseDottedQuad(b.first))
                                    : collator.compare(a.first, b.first);
      return ascending ? order < 0 : order > 0;
    });
    std::vector<std::uint32_t> info;
    for (const auto& row : rows) info.push_back(row.second);
    return info;
  };
  const auto shown = [&] {
    std::vector<std::uint32_t> info;
    for (int r = 0; r < List().GetItemCount(); ++r) {
      info.push_back(List().GetRowRecord(r)->row.deviceInfo);
    }
    return info;
  };

  ASSERT_TRUE(QTest::qWaitFor([&] { return List().AreRanksReady(); }, 5000));
  for (const int column : {1, 1, 3, 3, 1}) {
    SCOPED_TRACE(column);
    const bool ascending = !(List().GetSortColumn() == column && List().IsSortAscending());
    const std::vector<std::uint32_t> want = expected(column, ascending);
    ClickHeader(column);
    EXPECT_TRUE(SortListSeam::LastSortTimes(List()).ranksReady);
    EXPECT_EQ(shown(), want);
  }
  ExpectRecordsMatchCells();

  // A new row has no rank yet: the click orders the column itself.
  Add({"Bcam", "10.0.0.1", "80"});
  Add({"aaa", "10.0.0.2", "80"});
  EXPECT_FALSE(List().AreRanksReady());
  ClickHeader(2);  // another column first, so that the next click on 1 ascends
  const std::vector<std::uint32_t> want = expected(1, true);
  ClickHeader(1);
  EXPECT_FALSE(SortListSeam::LastSortTimes(List()).ranksReady);
  EXPECT_EQ(shown(), want);
  ExpectRecordsMatchCells();
}

TEST_F(SortListTest, StoredWidthsApplyOnlyWhenCompleteAndOfTheRightCount) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/telvio.ini";
  const struct {
    const char* value;  // nullptr: no entry
    bool applies;
  } cases[] = {
      {"09000000 00000000 21000000 22000000 23000000 24000000 25000000 26000000 27000000 "
       "FF000000",
       true},
      {"08000000 00000000 01000000 02000000 03000000 04000000 05000000 06000000 07000000", false},
      {"09000000 00000000 01000000 02000000 03000000 04000000 05000000 06000000 07000000",
       false},  // one width short
      {"09000000 00000000 01000000 02000000 03000000 04000000 05000000 06000000 07000000 FF",
       false},
      {"", false},
      {"zz", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    {
      std::ofstream file(path, std::ios::trunc);
      file << "[ListCtrls]\n";
      if (c.value != nullptr) file << kListId << "=" << c.value << "\n";
    }
    Open(AppSettings(path));
    for (int i = 0; i < 9; ++i) {
      const int stored[] = {0, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0xFF};
      const int expected = c.applies ? stored[i] : kDefaultWidths[i];
      EXPECT_EQ(List().GetColumnWidth(i), expected) << (c.value ? c.value : "none") << " #" << i;
    }
  }

  // A width that would hide a column for good (far too wide, or negative) keeps the column's
  // own width; 0 and 4,096 are taken as stored.
  {
    std::ofstream file(path, std::ios::trunc);
    file << "[ListCtrls]\n"
         << kListId
         << "=09000000 00000000 FFFFFF7F FFFFFFFF 00100000 01100000 00000080 2A000000 "
            "2B000000 2C000000\n";
  }
  Open(AppSettings(path));
  const int expected[] = {0, 80, 100, 4096, 100, 100, 42, 43, 44};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(List().GetColumnWidth(i), expected[i]) << i;
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The stored sort shows at once and orders the rows when ApplyRestoredSort comes (the window:
// when the first search ends), once; a header click before then wins. A bad value is ignored.
TEST_F(SortListTest, AStoredSortShowsAtOnceAndOrdersTheRowsOnce) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("telvio.ini").toStdString();
  struct Case {
    const char* value;
    int column;  // -1: ignored
    int flags;
  } cases[] = {
      {"3 descending", 3, HDF_SORTDOWN}, {"1 ascending", 1, HDF_SORTUP},
      {"8 ascending", 8, HDF_SORTUP},    {"0 ascending", -1, 0},
      {"9 ascending", -1, 0},            {"03 descending", -1, 0},
      {"3", -1, 0},                      {"3 up", -1, 0},
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::ofstream(path, std::ios::trunc) << "[ListCtrls]\nSort1000=" << c.value << "\n";
    Open(AppSettings(path));
    EXPECT_EQ(Indicator(), std::make_pair(c.column, c.flags));
    EXPECT_EQ(List().GetSortColumn(), c.column);
  }
  std::ofstream(path, std::ios::trunc) << "[ListCtrls]\nSort1000=3 descending\n";
  Open(AppSettings(path));
  List().ApplyRestoredSort();  // no rows yet: it waits for some
  Add({"A", "10.0.0.2", "80"});
  Add({"B", "10.0.0.10", "80"});
  Add({"C", "10.0.0.9", "80"});
  EXPECT_EQ(Column(3), (QStringList{"10.0.0.2", "10.0.0.10", "10.0.0.9"}));
  List().ApplyRestoredSort();
  EXPECT_EQ(Column(3), (QStringList{"10.0.0.10", "10.0.0.9", "10.0.0.2"}));
  ExpectRecordsMatchCells();
  List().RemoveAllRows();
  Add({"A", "10.0.0.2", "80"});
  Add({"B", "10.0.0.10", "80"});
  List().ApplyRestoredSort();  // only the first time
  EXPECT_EQ(Column(3), (QStringList{"10.0.0.2", "10.0.0.10"}));

  Open(AppSettings(path));
  Add({"B", "10.0.0.10", "80"});
  Add({"A", "10.0.0.2", "80"});
  ClickHeader(1);
  List().ApplyRestoredSort();  // the click stands
  EXPECT_EQ(Column(1), (QStringList{"A", "B"}));
  EXPECT_EQ(Indicator(), std::make_pair(1, HDF_SORTUP));
}

// The view goes back to the file only when it changed, into the entries it was read from;
// the rest of the file stays byte for byte.
TEST_F(SortListTest, WidthsAndSortAreWrittenBackOnlyWhenChanged) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("telvio/telvio.ini").toStdString();
  Open(AppSettings(path));
  EXPECT_TRUE(List().SaveViewState(AppSettings(path)));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path))) << "nothing changed";

  ClickHeader(3);
  ClickHeader(3);
  List().GetSortHeader().SetItemWidth(2, 140);
  ASSERT_TRUE(List().SaveViewState(AppSettings(path)));
  EXPECT_EQ(ReadAll(path),
            "[ListCtrls]\n"
            "1000=09000000 32000000 50000000 8c000000 64000000 64000000 64000000 50000000 "
            "50000000 50000000\n"
            "Sort1000=3 descending\n");

  const std::string user =
      "; mine\r\n[Settings]\r\nMaxRows=500\r\n[listctrls]\r\n  sort1000 = 5 ascending\r\n"
      "; widths\r\n\r\n[Network]\r\nSourcePort=40000";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << user;
  Open(AppSettings(path));
  EXPECT_EQ(Indicator(), std::make_pair(5, HDF_SORTUP));
  ASSERT_TRUE(List().SaveViewState(AppSettings(path)));
  EXPECT_EQ(ReadAll(path), user) << "nothing changed";
  ClickHeader(6);
  ASSERT_TRUE(List().SaveViewState(AppSettings(path)));
  EXPECT_EQ(ReadAll(path),
            "; mine\r\n[Settings]\r\nMaxRows=500\r\n[listctrls]\r\n  Sort1000=6 ascending\r\n"
            "; widths\r\n\r\n[Network]\r\nSourcePort=40000");
  Open(AppSettings(path));
  EXPECT_EQ(Indicator(), std::make_pair(6, HDF_SORTUP));
}

// Ctrl+C: the selected rows from the top, the header first, tab-separated; a tab or line
// break in a device text is its escape, so that every row stays one line of nine cells.
TEST_F(SortListTest, CtrlCCopiesTheSelectedRowsAsTabSeparatedLines) {
  Add({"NVR\t2", "10.0.0.5", "80"});
  Add({"X\r\nY", "10.0.0.6", "81"});
  Add({"Z", "10.0.0.7", "82"});
  List().SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  List().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  QApplication::clipboard()->setText("before");
  QWidget* view = List().GetWidget();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  const QString expected =
      "Index\tModel\tDevice Name\tIP address\tSubnet Mask\tMAC\tHTTP Port\tRTSP Port\tChannels\n"
      "1\tNVR\\x092\tName\t10.0.0.5\t255.255.255.0\t00:00:00:00:00:01\t80\t554\t1\n"
      "3\tZ\tName\t10.0.0.7\t255.255.255.0\t00:00:00:00:00:01\t82\t554\t1\n";
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
  List().SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(List().SelectedRowsText().split('\n')[2],
            "2\tX\\x0d\\x0aY\tName\t10.0.0.6\t255.255.255.0\t00:00:00:00:00:01\t81\t554\t1");
  // Nothing selected: the clipboard keeps what it held.
  List().SetItemState(-1, 0, LVIS_SELECTED);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

}  // namespace
