#include "gui/ui/SortListCtrl.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>

#include "core/discovery/DiscoveryEngine.h"
#include "core/platform/AppSettings.h"
#include "core/address/DottedQuad.h"

namespace {

const char kSettingsSection[] = "ListCtrls";

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The texts of row numbers 1 to count ("%d"), over storage that is never freed: a copy of it (in a cell,
// in a record) then counts no references, which after a sort would each be a cache miss.
std::span<const QString> RowNumberTexts(std::size_t count) {
  struct Pool {
    std::vector<QString> texts;
    std::vector<std::unique_ptr<char16_t[]>> chunks;
  };
  static Pool* const pool = new Pool;  // outlives every copy: never deleted
  constexpr std::size_t kChunk = 4096, kWidth = 12;  // "2147483647" and a NUL fit
  while (pool->texts.size() < count) {
    auto chunk = std::make_unique<char16_t[]>(kChunk * kWidth);
    for (std::size_t k = 0; k < kChunk; ++k) {
      const std::string digits = std::to_string(pool->texts.size() + 1);
      char16_t* at = chunk.get() + k * kWidth;
      std::copy(digits.begin(), digits.end(), at);
      at[digits.size()] = u'\0';
      pool->texts.push_back(QString::fromRawData(reinterpret_cast<const QChar*>(at),
                                                 static_cast<qsizetype>(digits.size())));
    }
    pool->chunks.push_back(std::move(chunk));
  }
  return std::span<const QString>(pool->texts).first(count);
}

void RadixSort(std::vector<std::uint64_t>& keys) { std::sort(keys.begin(), keys.end()); }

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
  for (auto& keys : m_textKeys) keys.clear();
  InvalidateRanks();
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
  // The usual Index text, the row's number, is kept as the shared one that renumbering uses.
  const QString& number = RowNumberTexts(static_cast<std::size_t>(n) + 1).back();
  const QString first = text(0) == number ? number : text(0);
  const int r = InsertItem(n, first);
  if (r < 0) return -1;
  auto record = std::make_unique<RowRecord>();
  record->cellTexts.resize(static_cast<std::size_t>(m_columnCount));
  if (m_columnCount > 0) record->cellTexts[0] = first;
  for (int i = 1; i < m_columnCount; ++i) {
    SetItemText(r, i, text(i));
    record->cellTexts[i] = text(i);
  }
  SetItemData(r, reinterpret_cast<std::uintptr_t>(record.get()));
  if (m_columnCount > COL_IP_ADDRESS) m_ipAddresses.insert(record->cellTexts[COL_IP_ADDRESS]);
  m_addressKeys.push_back(ParseDottedQuad(Cell(*record, COL_IP_ADDRESS)));
  if (r == n && m_shownSlots.size() == static_cast<std::size_t>(n)) {
    m_shownSlots.push_back(static_cast<std::uint32_t>(m_records.size()));
  }
  m_records.push_back(std::move(record));
  InvalidateRanks();  // the new row has none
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
  for (auto& keys : m_textKeys) keys.clear();
  m_addressKeys.clear();
  m_shownSlots.clear();
  InvalidateRanks();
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
  const int column = m_sortColumn;
  const std::vector<std::uint32_t>& rowSlots = ShownSlots();
  const std::size_t n = rowSlots.size();

  // One 64-bit key per shown row: the column's integer order above, the shown position
  // below, so that rows with equal cells keep their order and every key is distinct.
  const auto t0 = Clock::now();
  const std::uint32_t* order = nullptr;
  m_lastSort.ranksReady = column == COL_IP_ADDRESS || m_ranks[column].ready;
  if (column == COL_IP_ADDRESS) {
    order = m_addressKeys.data();
  } else {
    MakeRanks(column, Clock::time_point::max());
    order = m_ranks[column].rank.data();
  }
  const std::uint32_t flip = m_sortAscending ? 0 : 0xFFFFFFFFu;
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = (std::uint64_t{order[rowSlots[i]] ^ flip} << 32) | i;
  }
  const auto t1 = Clock::now();
  RadixSort(keys);
  const auto t2 = Clock::now();

  std::vector<int> moved(n);
  std::vector<std::uint32_t> shown(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto from = static_cast<std::uint32_t>(keys[i]);
    moved[i] = static_cast<int>(from);
    shown[i] = rowSlots[from];
  }
  if (ReorderItems(moved)) {
    m_shownSlots = std::move(shown);
    // Renumber from the top; the records keep what the cells show. The records are visited in
    // the order they lie in memory, each given the number of its new row.
    const std::span<const QString> numbers = RowNumberTexts(n);
    if (SetColumnTexts(0, numbers)) {
      std::vector<std::uint32_t> rowOfSlot(m_records.size(), 0);
      for (std::size_t i = 0; i < n; ++i) rowOfSlot[m_shownSlots[i]] = static_cast<std::uint32_t>(i);
      constexpr std::size_t kAhead = 16;
      const std::size_t count = m_records.size();
      for (std::size_t slot = 0; slot < count; ++slot) {
        if (slot + kAhead < count) __builtin_prefetch(m_records[slot + kAhead].get(), 0);
        if (slot + kAhead / 2 < count) {
          __builtin_prefetch(m_records[slot + kAhead / 2]->cellTexts.data(), 1);
        }
        RowRecord& record = *m_records[slot];
        if (!record.cellTexts.empty()) record.cellTexts[0] = numbers[rowOfSlot[slot]];
      }
    }
  }
  const auto t3 = Clock::now();
  m_lastSort.rows = rows;
  m_lastSort.keysMs = Ms(t1 - t0);
  m_lastSort.orderMs = Ms(t2 - t1);
  m_lastSort.applyMs = Ms(t3 - t2);
}

const std::vector<std::uint32_t>& CSortListCtrl::ShownSlots() {
  const auto rows = static_cast<std::size_t>(GetItemCount());
  if (m_shownSlots.size() == rows && rows == m_records.size()) return m_shownSlots;
  // Rows were moved or removed by other means than this class's: find each row's slot again.
  QHash<std::uintptr_t, std::uint32_t> slotOf;
  for (std::size_t slot = 0; slot < m_records.size(); ++slot) {
    slotOf.insert(reinterpret_cast<std::uintptr_t>(m_records[slot].get()),
                  static_cast<std::uint32_t>(slot));
  }
  m_shownSlots.clear();
  std::vector<bool> seen(m_records.size(), false);
  for (const std::uintptr_t data : GetAllItemData()) {
    const auto found = slotOf.constFind(data);
    if (found == slotOf.constEnd() || seen[*found]) {
      // A row without a record of its own: give it an empty one.
      auto record = std::make_unique<RowRecord>();
      record->cellTexts.resize(static_cast<std::size_t>(m_columnCount));
      m_records.push_back(std::move(record));
      m_addressKeys.push_back(0);
      seen.push_back(true);
      m_shownSlots.push_back(static_cast<std::uint32_t>(m_records.size() - 1));
      InvalidateRanks();
      continue;
    }
    seen[*found] = true;
    m_shownSlots.push_back(*found);
  }
  return m_shownSlots;
}

const QCollatorSortKey& CSortListCtrl::TextKey(std::size_t slot, int column) {
  auto& keys = m_textKeys[static_cast<std::size_t>(column)];
  if (keys.size() < m_records.size()) keys.resize(m_records.size());
  auto& key = keys[slot];
  if (!key) {
    const QString& text = Cell(*m_records[slot], column);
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

void CSortListCtrl::InvalidateRanks() {
  for (ColumnRanks& ranks : m_ranks) ranks.Reset();
}

bool CSortListCtrl::AreRanksReady() const {
  for (int column = 1; column < m_columnCount; ++column) {
    if (column != COL_IP_ADDRESS && !m_ranks[static_cast<std::size_t>(column)].ready) {
      return false;
    }
  }
  return true;
}

// A bottom-up merge sort of the rowSlots by collation key, in steps small enough to stop at a
// deadline; then one pass that gives equal neighbours one rank. Sorting whole rows by these
// ranks gives the order of sorting them by the keys themselves.
bool CSortListCtrl::MakeRanks(int column, Clock::time_point deadline) {
  ColumnRanks& r = m_ranks[static_cast<std::size_t>(column)];
  if (r.ready) return true;
  const std::size_t n = m_records.size();
  constexpr std::size_t kRun = 32;
  constexpr std::size_t kCheckEvery = 512;
  std::size_t steps = 0;
  const auto due = [&] { return ++steps % kCheckEvery == 0 && Clock::now() >= deadline; };
  // Every key of the column first (most are made already while the list was quiet).
  for (; r.next < n; ++r.next) {
    TextKey(r.next, column);
    if (due()) return false;
  }
  const auto& keys = m_textKeys[static_cast<std::size_t>(column)];
  const auto less = [&keys](std::uint32_t a, std::uint32_t b) {
    return keys[a]->compare(*keys[b]) < 0;
  };
  if (r.width == 0) {
    if (r.from.size() != n) {
      r.from.resize(n);
      std::iota(r.from.begin(), r.from.end(), 0u);
      r.to.resize(n);
      r.pair = 0;
    }
    for (; r.pair < n; r.pair += kRun) {
      std::sort(r.from.begin() + static_cast<std::ptrdiff_t>(r.pair),
                r.from.begin() + static_cast<std::ptrdiff_t>(std::min(n, r.pair + kRun)), less);
      steps += kCheckEvery / 4 - 1;
      if (due()) {
        r.pair += kRun;
        return false;
      }
    }
    r.width = kRun;
    r.pair = 0;
    r.merging = false;
  }
  while (r.width < n) {
    for (; r.pair < n; r.pair += 2 * r.width) {
      const std::size_t mid = std::min(n, r.pair + r.width), end = std::min(n, r.pair + 2 * r.width);
      if (!r.merging) {
        r.i = r.pair;
        r.j = mid;
        r.k = r.pair;
        r.merging = true;
      }
      while (r.i < mid && r.j < end) {
        r.to[r.k++] = less(r.from[r.j], r.from[r.i]) ? r.from[r.j++] : r.from[r.i++];
        if (due()) return false;
      }
      while (r.i < mid) r.to[r.k++] = r.from[r.i++];
      while (r.j < end) r.to[r.k++] = r.from[r.j++];
      r.merging = false;
    }
    std::swap(r.from, r.to);
    r.width *= 2;
    r.pair = 0;
  }
  if (r.rank.size() != n) {
    r.rank.assign(n, 0);
    r.i = 0;
    r.k = 0;  // the rank given last
  }
  for (; r.i < n; ++r.i) {
    if (r.i > 0 && less(r.from[r.i - 1], r.from[r.i])) ++r.k;
    r.rank[r.from[r.i]] = static_cast<std::uint32_t>(r.k);
    if (due()) {
      ++r.i;
      return false;
    }
  }
  r.from = {};
  r.to = {};
  r.ready = true;
  return true;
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
  // Every key of a row at once (its cells lie together), then the ranks column by column.
  while (m_preparedRecords < m_records.size()) {
    const std::size_t slot = m_preparedRecords++;
    for (int column = 1; column < m_columnCount; ++column) {
      if (column != COL_IP_ADDRESS) TextKey(slot, column);
    }
    if ((m_preparedRecords & 63) == 0 && Clock::now() >= end) {
      m_prepareTimer->start(0);  // the rest after the events that wait
      return;
    }
  }
  for (int column = 1; column < m_columnCount; ++column) {
    if (column == COL_IP_ADDRESS) continue;
    if (!MakeRanks(column, end)) {
      m_prepareTimer->start(0);
      return;
    }
  }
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
