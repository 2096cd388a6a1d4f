#include "core/devices/DeviceTable.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <cstring>
#include <string>

#include "core/address/DottedQuad.h"
#include "core/devices/NumberTexts.h"

namespace devices {
namespace {

using Clock = DeviceTable::Clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The order of two keys, ascending: negative puts a first.
int CompareKeys(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

constexpr int kKeysByTextLimit = 256;  // texts per column remembered

}  // namespace

DeviceTable::DeviceTable(bool listDuplicates, std::size_t rowLimit)
    : m_listDuplicates(listDuplicates), m_rowLimit(rowLimit > 0 ? rowLimit : 1) {
  SetCollationLocale(QLocale::system().collation());
}

void DeviceTable::SetColumnCount(int count) {
  m_columnCount = std::clamp(count, 0, DEVICE_LIST_COLUMNS);
  ClearKeys();
}

ReplyVerdict DeviceTable::Admit(const discovery::SearchReply& reply, std::uint32_t localAddress,
                                DeviceRecord& record) {
  const auto kind = discovery::ReplyDeviceKind(reply);
  if (!kind) {
    ++m_notListed;
    return ReplyVerdict::NoKind;
  }
  // Every reply of a known kind with a new address is listed (until the rows are full), so
  // the addresses seen are exactly the listed ones.
  const QString ip = discovery::ReplyIpText(reply);
  const std::uint32_t hash = AddressIndex::Hash(ip);
  const auto seen = FindAddress(ip, hash);
  const bool listed = seen.has_value();
  if (!listed && IsFull()) {
    ++m_dropped;
    return ReplyVerdict::Full;
  }
  bool duplicateIp = false;
  if (listed) {
    // Only the MAC is read: most replies at a listed address go no further.
    duplicateIp = seen->severalMacs ||
                  discovery::ReplyMacText(reply) != Cell(m_records[seen->slot], COL_MAC);
    if (duplicateIp && !seen->severalMacs) {
      m_addresses.MarkSeveralMacs(ip, hash, [this](std::uint32_t slot) -> QStringView {
        return Cell(m_records[slot], COL_IP_ADDRESS);
      });
    }
    if (!m_listDuplicates) {
      ++m_notListed;
      return ReplyVerdict::KnownAddress;
    }
    if (IsFull()) {
      ++m_dropped;
      return ReplyVerdict::Full;
    }
  }
  record = {discovery::DecodeDeviceRow(reply, *kind, static_cast<int>(RowCount()) + 1),
            localAddress, duplicateIp};
  return ReplyVerdict::Listed;
}

const DeviceRecord* DeviceTable::AddReply(const discovery::SearchReply& reply,
                                          std::uint32_t localAddress) {
  DeviceRecord admitted;
  if (Admit(reply, localAddress, admitted) != ReplyVerdict::Listed) return nullptr;
  const auto row = Append(std::move(admitted));
  return row ? RecordAt(*row) : nullptr;
}

std::optional<std::size_t> DeviceTable::Append(DeviceRecord record) {
  if (IsFull()) return std::nullopt;
  auto& cells = record.row.cells;
  for (int column = m_columnCount; column < DEVICE_LIST_COLUMNS; ++column) cells[column].clear();
  const std::size_t row = RowCount();
  ShareNumberText(cells[COL_INDEX], row);
  if (m_columnCount > COL_IP_ADDRESS) {
    const std::uint32_t hash = AddressIndex::Hash(cells[COL_IP_ADDRESS]);
    if (!FindAddress(cells[COL_IP_ADDRESS], hash)) {
      m_addresses.Insert(hash, static_cast<std::uint32_t>(m_records.size()));
    }
  }
  m_blocks.Pack(cells);
  m_addressKeys.push_back(ParseDottedQuad(cells[COL_IP_ADDRESS]));
  m_order.push_back(static_cast<std::uint32_t>(m_records.size()));
  m_records.push_back(std::move(record));
  if (m_keysAsRowsArrive) MakeKeysUpTo(m_records.size());
  InvalidateRanks();  // the new row has none
  return row;
}

std::size_t DeviceTable::AppendEmpty() {
  m_records.emplace_back();
  m_addressKeys.push_back(0);
  m_order.push_back(static_cast<std::uint32_t>(m_records.size() - 1));
  if (m_keysAsRowsArrive) MakeKeysUpTo(m_records.size());
  InvalidateRanks();
  return m_order.size() - 1;
}

void DeviceTable::Clear() {
  // Everything goes back to the allocator, not only the rows: a long list is often followed
  // by a short one.
  // Swapped with empty ones: assigning {} would keep the vectors' capacity.
  std::deque<DeviceRecord>().swap(m_records);
  std::vector<std::uint32_t>().swap(m_order);
  std::vector<std::uint32_t>().swap(m_addressKeys);
  m_addresses.Clear();
  m_blocks.Clear();
  m_notListed = 0;
  m_dropped = 0;
  for (ColumnRanks& ranks : m_ranks) ranks = ColumnRanks();
  ClearKeys();
}

void DeviceTable::ClearKeys() {
  for (KeyColumn& keys : m_keys) keys = KeyColumn();
  m_addressKeys.resize(m_records.size());
  for (std::size_t slot = 0; slot < m_records.size(); ++slot) {
    m_addressKeys[slot] = ParseDottedQuad(Cell(m_records[slot], COL_IP_ADDRESS));
  }
  m_keyedSlots = 0;
  if (m_keysAsRowsArrive) MakeKeysUpTo(m_records.size());
  InvalidateRanks();
}

DeviceRecord* DeviceTable::RecordAt(std::size_t row) {
  return row < m_order.size() ? &m_records[m_order[row]] : nullptr;
}

const DeviceRecord* DeviceTable::RecordAt(std::size_t row) const {
  return row < m_order.size() ? &m_records[m_order[row]] : nullptr;
}

DeviceRecord* DeviceTable::RecordInSlot(std::size_t slot) {
  return slot < m_records.size() ? &m_records[slot] : nullptr;
}

const DeviceRecord* DeviceTable::RecordInSlot(std::size_t slot) const {
  return slot < m_records.size() ? &m_records[slot] : nullptr;
}

std::vector<DeviceRecord> DeviceTable::Records() const {
  std::vector<DeviceRecord> records;
  records.reserve(m_order.size());
  for (const std::uint32_t slot : m_order) {
    records.push_back(m_records[slot]);
    records.back().duplicateIp = IsDuplicateIp(records.back().row.cells[COL_IP_ADDRESS]);
  }
  return records;
}

std::optional<AddressIndex::Found> DeviceTable::FindAddress(QStringView ip,
                                                            std::uint32_t hash) const {
  return m_addresses.Find(ip, hash, [this](std::uint32_t slot) -> QStringView {
    return Cell(m_records[slot], COL_IP_ADDRESS);
  });
}

bool DeviceTable::HasIpAddress(const QString& ip) const {
  return FindAddress(ip, AddressIndex::Hash(ip)).has_value();
}

bool DeviceTable::IsDuplicateIp(const QString& ip) const {
  const auto found = FindAddress(ip, AddressIndex::Hash(ip));
  return found && found->severalMacs;
}

QLocale DeviceTable::CollationFor(const QLocale& userCollation) {
  // English has no rules of its own in the Unicode collation data: it sorts by the root
  // collation.
  return userCollation.language() == QLocale::C ? QLocale(QLocale::English) : userCollation;
}

void DeviceTable::SetCollationLocale(const QLocale& userCollation) {
  m_collation = QCollator(CollationFor(userCollation));
  m_collation.setCaseSensitivity(Qt::CaseSensitive);
  m_keyMaker.reset();  // opened when the first key is made
  ClearKeys();
}

int DeviceTable::CompareRows(const DeviceRecord& first, const DeviceRecord& second, int column,
                             bool ascending) const {
  const QString& a = Cell(first, column);
  const QString& b = Cell(second, column);
  const int order = column == COL_IP_ADDRESS ? CompareKeys(ParseDottedQuad(a), ParseDottedQuad(b))
                                             : m_collation.compare(a, b);
  return ascending ? order : -order;
}

std::vector<int> DeviceTable::SortedOrder(int column, bool ascending, OrderTimes* times) {
  const std::size_t n = m_order.size();
  // One 64-bit key per row: the column's integer order above, the row's place below, so that
  // rows with equal cells keep their order and every key is distinct.
  const auto t0 = Clock::now();
  const bool ranksReady =
      column == COL_IP_ADDRESS || m_ranks[static_cast<std::size_t>(column)].ready;
  const std::uint32_t* order = nullptr;
  if (column == COL_IP_ADDRESS) {
    order = m_addressKeys.data();
  } else {
    MakeRanks(column, Clock::time_point::max());
    order = m_ranks[static_cast<std::size_t>(column)].rank.data();
  }
  const std::uint32_t flip = ascending ? 0 : 0xFFFFFFFFu;
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = (std::uint64_t{order[m_order[i]] ^ flip} << 32) | i;
  }
  const auto t1 = Clock::now();
  std::sort(keys.begin(), keys.end());
  const auto t2 = Clock::now();
  std::vector<int> moved(n);
  for (std::size_t i = 0; i < n; ++i)
    moved[i] = static_cast<int>(static_cast<std::uint32_t>(keys[i]));
  if (times != nullptr) *times = {Ms(t1 - t0), Ms(t2 - t1), ranksReady};
  return moved;
}

void DeviceTable::ApplyOrder(std::span<const int> moved) {
  std::vector<std::uint32_t> order(moved.size());
  for (std::size_t i = 0; i < moved.size(); ++i)
    order[i] = m_order[static_cast<std::size_t>(moved[i])];
  m_order = std::move(order);
}

void DeviceTable::Renumber() {
  if (m_columnCount == 0) return;
  const std::span<const QString> numbers = NumberTexts(m_order.size());
  // The records are visited in the order they lie in memory, each given the number of its row.
  constexpr std::uint32_t kNotShown = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> rowOfSlot(m_records.size(), kNotShown);
  for (std::size_t row = 0; row < m_order.size(); ++row) {
    rowOfSlot[m_order[row]] = static_cast<std::uint32_t>(row);
  }
  for (std::size_t slot = 0; slot < m_records.size(); ++slot) {
    if (rowOfSlot[slot] != kNotShown)
      m_records[slot].row.cells[COL_INDEX] = numbers[rowOfSlot[slot]];
  }
}

void DeviceTable::SetKeysAsRowsArrive(bool asRowsArrive) {
  m_keysAsRowsArrive = asRowsArrive;
  if (asRowsArrive) MakeKeysUpTo(m_records.size());
}

void DeviceTable::MakeKeysUpTo(std::size_t count) {
  if (m_keyedSlots >= count) return;
  if (!m_keyMaker) m_keyMaker = std::make_unique<CollationKeys>(m_collation.locale());
  while (m_keyedSlots < count) MakeKeys(m_keyedSlots++);
}

void DeviceTable::MakeKeys(std::size_t slot) {
  const DeviceRecord& record = m_records[slot];
  for (int column = COL_INDEX + 1; column < m_columnCount; ++column) {
    if (!IsTextKeyColumn(column)) continue;
    KeyColumn& keys = m_keys[static_cast<std::size_t>(column)];
    const QString& text = Cell(record, column);
    const auto known = keys.byText.constFind(text);
    std::uint32_t at = 0;
    if (known != keys.byText.constEnd()) {
      at = *known;
    } else {
      at = static_cast<std::uint32_t>(keys.bytes.size());
      m_keyMaker->Append(text, keys.bytes);
      if (keys.byText.size() < kKeysByTextLimit) keys.byText.insert(text, at);
      // The bytes every key begins with: the first key, cut to what this one shares with it.
      const char* first = keys.bytes.data();
      const char* key = first + at;
      if (at == 0) {
        keys.common = std::strlen(key);
      } else {
        std::size_t same = 0;
        while (same < keys.common && first[same] == key[same]) ++same;
        keys.common = same;
      }
    }
    if (keys.at.size() < slot) keys.at.resize(slot, 0);
    keys.at.resize(slot + 1);
    keys.at[slot] = at;
  }
}

void DeviceTable::InvalidateRanks() {
  for (ColumnRanks& ranks : m_ranks) {
    if (ranks.ready || ranks.stage != 0 || ranks.next != 0) ranks = ColumnRanks();
  }
}

bool DeviceTable::AreRanksReady() const {
  for (int column = 1; column < m_columnCount; ++column) {
    if (IsTextKeyColumn(column) && !m_ranks[static_cast<std::size_t>(column)].ready) {
      return false;
    }
  }
  return true;
}

bool DeviceTable::PrepareKeys(Clock::time_point deadline) {
  for (int column = 1; column < m_columnCount; ++column) {
    if (IsTextKeyColumn(column) && !MakeRanks(column, deadline)) return false;
  }
  return true;
}

// The slots sorted by key, then one rank for each run of equal keys. Every key of the column
// begins with the same `common` bytes; after them a radix sort orders the slots by 8 bytes at a
// time (the head), first over all slots, then again within each run of slots whose heads tie,
// further into their keys; small runs are sorted by comparing the rest of their keys. Slots of
// one repeated text share one key, so that equal keys are told by where they lie. Each step is
// short and the work stops at the deadline, so that the list makes ranks while it is quiet
// without holding up its thread.
bool DeviceTable::MakeRanks(int column, Clock::time_point deadline) {
  ColumnRanks& r = m_ranks[static_cast<std::size_t>(column)];
  if (r.ready) return true;
  const std::size_t n = m_records.size();
  MakeKeysUpTo(n);
  const KeyColumn& keys = m_keys[static_cast<std::size_t>(column)];
  if (keys.at.size() != n) {  // not a text column the records cover: every cell is empty
    r.rank.assign(n, 0);
    r.ready = true;
    return true;
  }
  const char* const bytes = keys.bytes.data();
  const std::size_t skip = keys.common;
  constexpr std::size_t kStep = 4096;    // entries between looks at the clock
  constexpr std::size_t kSmallRun = 48;  // sorted by comparing keys
  const auto late = [&] { return Clock::now() >= deadline; };
  const auto key = [&](const RankEntry& e) { return bytes + keys.at[e.slot] + skip; };
  const auto head = [&](const RankEntry& e, std::size_t depth) {
    const char* k = key(e) + depth;
    std::uint64_t h = 0;
    int i = 0;
    for (; i < 8 && k[i] != '\0'; ++i) h = (h << 8) | static_cast<unsigned char>(k[i]);
    if (i > 0 && i < 8) h <<= 8 * (8 - i);
    return h;
  };
  // Sorts entries [begin, end) by their heads, least significant byte first; a pass where all
  // bytes agree is skipped.
  const auto radix = [&](std::size_t begin, std::size_t end) {
    r.spare.resize(std::max(r.spare.size(), end - begin));
    for (unsigned shift = 0; shift < 64; shift += 8) {
      std::array<std::size_t, 257> start{};
      for (std::size_t i = begin; i < end; ++i) ++start[((r.entries[i].head >> shift) & 0xFF) + 1];
      if (std::find(start.begin() + 1, start.end(), end - begin) != start.end()) continue;
      for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
      for (std::size_t i = begin; i < end; ++i) {
        r.spare[start[(r.entries[i].head >> shift) & 0xFF]++] = r.entries[i];
      }
      std::copy_n(r.spare.begin(), end - begin,
                  r.entries.begin() + static_cast<std::ptrdiff_t>(begin));
    }
  };
  // After [begin, end) is sorted by heads at `depth`: where a head changes a new key begins,
  // and each run of one head whose keys go on is sorted further.
  const auto split = [&](std::size_t begin, std::size_t end, std::size_t depth) {
    std::size_t i = begin;
    while (i < end) {
      std::size_t j = i + 1;
      while (j < end && r.entries[j].head == r.entries[i].head) ++j;
      if (i > begin) r.starts[i] = true;
      if (j - i > 1 && (r.entries[i].head & 0xFF) != 0) r.runs.push_back({i, j, depth + 8});
      i = j;
    }
  };
  if (r.stage == 0) {  // the heads
    r.entries.resize(n);
    while (r.next < n) {
      const std::size_t end = std::min(n, r.next + kStep);
      for (std::size_t slot = r.next; slot < end; ++slot) {
        r.entries[slot].slot = static_cast<std::uint32_t>(slot);
        r.entries[slot].head = head(r.entries[slot], 0);
      }
      r.next = end;
      if (late()) return false;
    }
    r.stage = 1;
  }
  if (r.stage == 1) {  // all slots by their heads
    radix(0, n);
    r.starts.assign(n, false);
    split(0, n, 0);
    r.stage = 2;
    if (late()) return false;
  }
  if (r.stage == 2) {  // the runs whose heads tie, further into their keys
    std::size_t done = 0;
    while (!r.runs.empty()) {
      const ColumnRanks::Run run = r.runs.back();
      r.runs.pop_back();
      const auto first = r.entries.begin() + static_cast<std::ptrdiff_t>(run.begin);
      const auto last = r.entries.begin() + static_cast<std::ptrdiff_t>(run.end);
      if (run.end - run.begin <= kSmallRun) {
        const auto less = [&](const RankEntry& a, const RankEntry& b) {
          return keys.at[a.slot] != keys.at[b.slot] &&
                 std::strcmp(key(a) + run.depth, key(b) + run.depth) < 0;
        };
        std::sort(first, last, less);
        for (std::size_t i = run.begin + 1; i < run.end; ++i) {
          const RankEntry& a = r.entries[i - 1];
          const RankEntry& b = r.entries[i];
          if (keys.at[a.slot] != keys.at[b.slot] &&
              std::strcmp(key(a) + run.depth, key(b) + run.depth) != 0) {
            r.starts[i] = true;
          }
        }
      } else {
        for (auto e = first; e != last; ++e) e->head = head(*e, run.depth);
        radix(run.begin, run.end);
        split(run.begin, run.end, run.depth);
      }
      done += run.end - run.begin;
      if (done >= kStep && late()) return false;
    }
    std::vector<RankEntry>().swap(r.spare);
    std::vector<ColumnRanks::Run>().swap(r.runs);
    r.stage = 3;
    r.next = 0;
    r.given = 0;
  }
  r.rank.resize(n);
  while (r.next < n) {
    const std::size_t end = std::min(n, r.next + kStep);
    for (std::size_t i = r.next; i < end; ++i) {
      if (r.starts[i]) ++r.given;
      r.rank[r.entries[i].slot] = r.given;
    }
    r.next = end;
    if (r.next < n && late()) return false;
  }
  // Scratch memory goes (assigning {} to a vector would keep its capacity).
  std::vector<RankEntry>().swap(r.entries);
  std::vector<bool>().swap(r.starts);
  r.ready = true;
  return true;
}

const QString& DeviceTable::Cell(const DeviceRecord& record, int column) {
  static const QString empty;
  return column >= 0 && column < DEVICE_LIST_COLUMNS ? record.row.cells[column] : empty;
}

}  // namespace devices
