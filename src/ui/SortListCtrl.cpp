#include "ui/SortListCtrl.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>

#include "discovery/DiscoveryEngine.h"
#include "platform/AppSettings.h"
#include "ui/DottedQuad.h"

const DeviceListColumn kDeviceListColumns[DEVICE_LIST_COLUMNS] = {
    {u"Index", 50},       {u"Model", 80},        {u"Device Name", 100},
    {u"IP address", 100}, {u"Subnet Mask", 100}, {u"MAC", 100},
    {u"HTTP Port", 80},   {u"RTSP Port", 80},    {u"Channels", 80},
};

namespace {

const char kSettingsSection[] = "ListCtrls";

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The order of two keys, ascending: negative puts a first.
int CompareKeys(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int CompareKeys(const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b); }

constexpr int kKeysByTextLimit = 256;                 // texts per column remembered
constexpr auto kQuietBeforePreparing = std::chrono::milliseconds(50);
constexpr auto kPreparationSlice = std::chrono::milliseconds(4);

}  // namespace

CSortListCtrl::CSortListCtrl() : m_rowLimit(discovery::DEFAULT_REPLY_LIMIT) {
  SetCollationLocale(QLocale::system().collation());
}

QLocale CSortListCtrl::CollationFor(const QLocale& userCollation) {
  // English has no rules of its own in the Unicode collation data: it sorts by the root
  // collation.
  return userCollation.language() == QLocale::C ? QLocale(QLocale::English) : userCollation;
}

void CSortListCtrl::SetCollationLocale(const QLocale& userCollation) {
  m_collation = QCollator(CollationFor(userCollation));
  m_collation.setCaseSensitivity(Qt::CaseSensitive);
  for (auto& keys : m_keysByText) keys.clear();
  for (const auto& record : m_records) record->textKeys = {};
  m_preparedRecords = 0;
}

CSortListCtrl::~CSortListCtrl() = default;

void CSortListCtrl::PreSubclassWindow() {
  CListCtrl::PreSubclassWindow();
  AttachHeader();
}

void CSortListCtrl::AttachHeader() {
  if (m_header.GetWidget() != nullptr) return;
  platform::CHeaderCtrl* header = GetHeaderCtrl();
  if (header != nullptr && header->GetWidget() != nullptr) {
    m_header.SubclassWindow(header->GetWidget());
  }
}

const platform::MessageMap* CSortListCtrl::GetMessageMap() const {
  static const platform::MessageMap map{
      CListCtrl::GetMessageMap(),
      {platform::MapNotifyReflect(LVN_COLUMNCLICK, &CSortListCtrl::OnColumnHeaderClick)}};
  return &map;
}

int CSortListCtrl::AppendRow(std::span<const QString> texts) {
  const auto text = [&](int column) -> QString {
    return static_cast<std::size_t>(column) < texts.size() ? texts[column] : QString();
  };
  if (IsFull()) return -1;
  const int n = GetItemCount();
  const int r = InsertItem(n, text(0));
  if (r < 0) return -1;
  auto record = std::make_unique<RowRecord>();
  record->cellTexts.resize(static_cast<std::size_t>(m_columnCount));
  if (m_columnCount > 0) record->cellTexts[0] = text(0);
  for (int i = 1; i < m_columnCount; ++i) {
    SetItemText(r, i, text(i));
    record->cellTexts[i] = text(i);
  }
  SetItemData(r, reinterpret_cast<std::uintptr_t>(record.get()));
  if (m_columnCount > IP_ADDRESS_COLUMN) m_ipAddresses.insert(record->cellTexts[IP_ADDRESS_COLUMN]);
  m_records.push_back(std::move(record));
  SchedulePreparation();
  return r;
}

void CSortListCtrl::FreeRecords() {
  if (GetWidget() != nullptr) {
    for (int i = 0; i < GetItemCount(); ++i) SetItemData(i, 0);
  }
  m_records.clear();
  m_ipAddresses.clear();
  for (auto& keys : m_keysByText) keys.clear();
  m_preparedRecords = 0;
  if (m_prepareTimer) m_prepareTimer->stop();
}

void CSortListCtrl::RemoveAllRows() {
  FreeRecords();
  DeleteAllItems();
}

void CSortListCtrl::OnDestroy() {
  FreeRecords();
  CListCtrl::OnDestroy();
}

RowRecord* CSortListCtrl::GetRowRecord(int row) const {
  return reinterpret_cast<RowRecord*>(GetItemData(row));
}

bool CSortListCtrl::HasIpAddress(const QString& ip) const { return m_ipAddresses.contains(ip); }

void CSortListCtrl::RestoreColumnWidths() {
  RestoreColumnWidths(platform::AppSettings(platform::AppSettings::DefaultPath()));
}

void CSortListCtrl::RestoreColumnWidths(const platform::AppSettings& settings) {
  m_columnCount = DEVICE_LIST_COLUMNS;
  AttachHeader();
  const auto block = settings.GetProfileBinary(kSettingsSection, std::to_string(GetDlgCtrlID()));
  if (!block || block->empty()) return;
  m_header.Serialize(*block);
  m_header.Invalidate(TRUE);
}

void CSortListCtrl::OnColumnHeaderClick(platform::NMHDR* nm, LRESULT* result) {
  if (result != nullptr) *result = 0;
  if (nm == nullptr) return;
  const int k = reinterpret_cast<platform::NMLISTVIEW*>(nm)->iSubItem;
  if (k == 0) return;  // the Index column is not a sort key
  m_sortAscending = k == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = k;
  AttachHeader();
  m_header.ShowSortIndicator(k, m_sortAscending);
  SortByColumn();
}

void CSortListCtrl::SortByColumn() {
  const int rows = GetItemCount();
  if (rows == 0) return;
  SortedRows sorted;
  if (m_sortColumn == IP_ADDRESS_COLUMN) {
    sorted = SortRows<std::uint32_t>([this](RowRecord& r) { return AddressKey(r); });
  } else {
    // A copy of a key shares it; the sort then reads keys that lie beside each other.
    sorted = SortRows<QCollatorSortKey>([this](RowRecord& r) { return TextKey(r, m_sortColumn); });
  }
  const auto t1 = Clock::now();
  if (ReorderItems(sorted.order)) {
    // Renumber from the top; the records keep what the cells show.
    std::vector<QString> numbers(sorted.records.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = IndexText(static_cast<int>(i));
    if (SetColumnTexts(0, numbers)) {
      // The records lie anywhere in memory after a sort: fetch them a few rows ahead.
      constexpr std::size_t kAhead = 16;
      const std::size_t n = numbers.size();
      for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n && sorted.records[i + kAhead] != nullptr) {
          __builtin_prefetch(sorted.records[i + kAhead], 1);
        }
        if (i + kAhead / 2 < n && sorted.records[i + kAhead / 2] != nullptr) {
          __builtin_prefetch(sorted.records[i + kAhead / 2]->cellTexts.data(), 1);
        }
        RowRecord* record = sorted.records[i];
        if (record != nullptr && !record->cellTexts.empty()) record->cellTexts[0] = numbers[i];
      }
    }
  }
  m_lastSort.applyMs = Ms(Clock::now() - t1);
  m_lastSort.rows = rows;
}

const QString& CSortListCtrl::IndexText(int row) {
  while (m_indexTexts.size() <= static_cast<std::size_t>(row)) {
    m_indexTexts.push_back(QString::number(m_indexTexts.size() + 1));
  }
  return m_indexTexts[static_cast<std::size_t>(row)];
}

const QCollatorSortKey& CSortListCtrl::TextKey(RowRecord& record, int column) {
  auto& key = record.textKeys[static_cast<std::size_t>(column)];
  if (!key) {
    const QString& text = Cell(record, column);
    auto& known = m_keysByText[static_cast<std::size_t>(column)];
    const auto found = known.constFind(text);
    if (found != known.constEnd()) {
      key = *found;  // shared, not copied
    } else {
      key = m_collation.sortKey(text);
      if (known.size() < kKeysByTextLimit) known.insert(text, *key);
    }
  }
  return *key;
}

std::uint32_t CSortListCtrl::AddressKey(RowRecord& record) {
  if (!record.addressKey) record.addressKey = ParseDottedQuad(Cell(record, IP_ADDRESS_COLUMN));
  return *record.addressKey;
}

// Keys once per row, not once per comparison (100,000 rows take some 1.7 million
// comparisons), kept beside the rows' positions so that the sort touches nothing else; the
// sort is stable, so rows with equal keys keep their order.
template <typename Key, typename KeyOf>
CSortListCtrl::SortedRows CSortListCtrl::SortRows(KeyOf keyOf) {
  struct Entry {
    Key key;
    int row;
    RowRecord* record;
  };
  static RowRecord none;  // a row without a record sorts as empty cells
  const auto t0 = Clock::now();
  const std::vector<std::uintptr_t> data = GetAllItemData();
  std::vector<Entry> entries;
  entries.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto* record = reinterpret_cast<RowRecord*>(data[i]);
    entries.push_back({keyOf(record != nullptr ? *record : none), static_cast<int>(i), record});
  }
  const auto t1 = Clock::now();
  if (m_sortAscending) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return CompareKeys(a.key, b.key) < 0; });
  } else {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return CompareKeys(b.key, a.key) < 0; });
  }
  const auto t2 = Clock::now();
  SortedRows sorted;
  sorted.order.reserve(entries.size());
  sorted.records.reserve(entries.size());
  for (const Entry& entry : entries) {
    sorted.order.push_back(entry.row);
    sorted.records.push_back(entry.record);
  }
  m_lastSort.keysMs = Ms(t1 - t0);
  m_lastSort.orderMs = Ms(t2 - t1);
  return sorted;
}

void CSortListCtrl::SchedulePreparation() {
  m_lastAppend = Clock::now();
  if (!m_prepareTimer) {
    m_prepareTimer = std::make_unique<QTimer>();
    m_prepareTimer->setSingleShot(true);
    QObject::connect(m_prepareTimer.get(), &QTimer::timeout, [this] { PrepareKeysSlice(); });
  }
  if (!m_prepareTimer->isActive()) m_prepareTimer->start(kQuietBeforePreparing);
}

void CSortListCtrl::PrepareKeysSlice() {
  const auto now = Clock::now();
  if (now - m_lastAppend < kQuietBeforePreparing) {  // rows still arriving: wait for quiet
    m_prepareTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(
        kQuietBeforePreparing - (now - m_lastAppend) + std::chrono::milliseconds(1)));
    return;
  }
  const auto end = now + kPreparationSlice;
  while (m_preparedRecords < m_records.size()) {
    RowRecord& record = *m_records[m_preparedRecords++];
    for (int column = 1; column < m_columnCount; ++column) {
      if (column == IP_ADDRESS_COLUMN) {
        AddressKey(record);
      } else {
        TextKey(record, column);
      }
    }
    if ((m_preparedRecords & 63) == 0 && Clock::now() >= end) {
      m_prepareTimer->start(0);  // the rest after the events that wait
      return;
    }
  }
}

int CSortListCtrl::CompareRows(const RowRecord& first, const RowRecord& second) const {
  const QString& a = Cell(first, m_sortColumn);
  const QString& b = Cell(second, m_sortColumn);
  const int order = m_sortColumn == IP_ADDRESS_COLUMN
                        ? CompareKeys(ParseDottedQuad(a), ParseDottedQuad(b))
                        : CompareKeys(m_collation.sortKey(a), m_collation.sortKey(b));
  return m_sortAscending ? order : -order;
}

const QString& CSortListCtrl::Cell(const RowRecord& record, int column) {
  static const QString empty;
  return column >= 0 && static_cast<std::size_t>(column) < record.cellTexts.size()
             ? record.cellTexts[column]
             : empty;
}

void InitDeviceList(CSortListCtrl& list) {
  InitDeviceList(list, platform::AppSettings(platform::AppSettings::DefaultPath()));
}

void InitDeviceList(CSortListCtrl& list, const platform::AppSettings& settings) {
  list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  for (int i = 0; i < DEVICE_LIST_COLUMNS; ++i) {
    list.InsertColumn(i, QString::fromUtf16(kDeviceListColumns[i].title), LVCFMT_LEFT,
                      kDeviceListColumns[i].width);
  }
  list.RestoreColumnWidths(settings);
}
