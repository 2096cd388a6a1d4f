#include "core/devices/DeviceTable.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

#include "core/address/DottedQuad.h"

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
  m_addressKeys.push_back(ParseDottedQuad(cells[COL_IP_ADDRESS]));
  m_order.push_back(static_cast<std::uint32_t>(m_records.size()));
  m_records.push_back(std::move(record));
  InvalidateRanks();  // the new row has none
  return row;
}

std::size_t DeviceTable::AppendEmpty() {
  m_records.emplace_back();
  m_addressKeys.push_back(0);
  m_order.push_back(static_cast<std::uint32_t>(m_records.size() - 1));
  InvalidateRanks();
  return m_order.size() - 1;
}

void DeviceTable::Clear() {
  m_records.clear();
  m_order.clear();
  m_addresses.Clear();
  m_notListed = 0;
  m_dropped = 0;
  ClearKeys();
}

void DeviceTable::ClearKeys() {
  for (auto& keys : m_keysByText) keys.clear();
  for (auto& keys : m_textKeys) keys.clear();
  m_addressKeys.resize(m_records.size());
  for (std::size_t slot = 0; slot < m_records.size(); ++slot) {
    m_addressKeys[slot] = ParseDottedQuad(Cell(m_records[slot], COL_IP_ADDRESS));
  }
  InvalidateRanks();
  m_preparedRecords = 0;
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

// Over storage that is never freed, so that a copy of a number (in a cell, in a record) counts
// no references.
std::span<const QString> DeviceTable::NumberTexts(std::size_t count) {
  struct Pool {
    std::vector<QString> texts;
    std::vector<std::unique_ptr<char16_t[]>> chunks;
  };
  static Pool* const pool = new Pool;                // outlives every copy: never deleted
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

void DeviceTable::ShareNumberText(QString& text, std::size_t row) {
  const QString& number = NumberTexts(row + 1).back();
  if (text == number) text = number;
}

QLocale DeviceTable::CollationFor(const QLocale& userCollation) {
  // English has no rules of its own in the Unicode collation data: it sorts by the root
  // collation.
  return userCollation.language() == QLocale::C ? QLocale(QLocale::English) : userCollation;
}

void DeviceTable::SetCollationLocale(const QLocale& userCollation) {
  m_collation = QCollator(CollationFor(userCollation));
  m_collation.setCaseSensitivity(Qt::CaseSensitive);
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

const QCollatorSortKey& DeviceTable::TextKey(std::size_t slot, int column) {
  auto& keys = m_textKeys[static_cast<std::size_t>(column)];
  if (keys.size() < m_records.size()) keys.resize(m_records.size());
  auto& key = keys[slot];
  if (!key) {
    const QString& text = Cell(m_records[slot], column);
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

void DeviceTable::InvalidateRanks() {
  for (ColumnRanks& ranks : m_ranks) ranks.Reset();
}

bool DeviceTable::AreRanksReady() const {
  for (int column = 1; column < m_columnCount; ++column) {
    if (column != COL_IP_ADDRESS && !m_ranks[static_cast<std::size_t>(column)].ready) {
      return false;
    }
  }
  return true;
}

bool DeviceTable::PrepareKeys(Clock::time_point deadline) {
  // Every key of a row at once (its cells lie together), then the ranks column by column.
  while (m_preparedRecords < m_records.size()) {
    const std::size_t slot = m_preparedRecords++;
    for (int column = 1; column < m_columnCount; ++column) {
      if (column != COL_IP_ADDRESS) TextKey(slot, column);
    }
    if ((m_preparedRecords & 63) == 0 && Clock::now() >= deadline) return false;
  }
  for (int column = 1; column < m_columnCount; ++column) {
    if (column != COL_IP_ADDRESS && !MakeRanks(column, deadline)) return false;
  }
  return true;
}

// A bottom-up merge sort of the slots by collation key, in steps small enough to stop at a
// deadline; then one pass that gives equal neighbours one rank. Sorting whole rows by these
// ranks gives the order of sorting them by the keys themselves.
bool DeviceTable::MakeRanks(int column, Clock::time_point deadline) {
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
      const std::size_t mid = std::min(n, r.pair + r.width),
                        end = std::min(n, r.pair + 2 * r.width);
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

const QString& DeviceTable::Cell(const DeviceRecord& record, int column) {
  static const QString empty;
  return column >= 0 && column < DEVICE_LIST_COLUMNS ? record.row.cells[column] : empty;
}

}  // namespace devices
