#include "core/devices/SortKeys.h"

#include <algorithm>

#include "core/config/DottedQuad.h"

namespace devices {
namespace {

double Ms(SortKeys::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The order of two keys, ascending: negative puts a first.
int CompareKeys(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The places 0 to n - 1 by their values, equal values in the order of their places: a radix
// sort by the low 16 bits, then (where any value has them) by the high 16 bits, each pass a
// count and a stable placing.
std::vector<int> StableOrderByValue(const std::vector<std::uint32_t>& values,
                                    std::uint32_t highest) {
  const std::size_t n = values.size();
  std::vector<int> order(n), placed(n);
  std::vector<std::uint32_t> start(65536 + 1);
  const auto pass = [&](const auto digit, const std::vector<int>* from, std::vector<int>& to) {
    std::fill(start.begin(), start.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++start[digit(values[i]) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::size_t i = 0; i < n; ++i) {
      const int place = from != nullptr ? (*from)[i] : static_cast<int>(i);
      to[start[digit(values[static_cast<std::size_t>(place)])]++] = place;
    }
  };
  pass([](std::uint32_t v) { return v & 0xFFFFu; }, nullptr, order);
  if (highest > 0xFFFFu) {
    pass([](std::uint32_t v) { return v >> 16; }, &order, placed);
    order.swap(placed);
  }
  return order;
}

}  // namespace

const QCollator& SortKeys::Collation() const {
  if (!m_collation) {
    m_collation.emplace(CollationFor(QLocale::system().collation()));
    m_collation->setCaseSensitivity(Qt::CaseSensitive);
  }
  return *m_collation;
}

QLocale SortKeys::CollationFor(const QLocale& userCollation) {
  // English has no rules of its own in the Unicode collation data: it sorts by the root
  // collation.
  return userCollation.language() == QLocale::C ? QLocale(QLocale::English) : userCollation;
}

void SortKeys::SetCollationLocale(const QLocale& userCollation, const DeviceRows& rows) {
  m_collation.emplace(CollationFor(userCollation));
  m_collation->setCaseSensitivity(Qt::CaseSensitive);
  m_keyMaker.reset();  // opened when the first key is made
  Rekey(rows);
}

void SortKeys::SetKeysAsRowsArrive(bool asRowsArrive, const DeviceRows& rows) {
  m_keysAsRowsArrive = asRowsArrive;
  if (asRowsArrive) MakeKeysUpTo(rows, rows.SlotCount());
}

void SortKeys::NoteRow(const DeviceRows& rows) {
  const std::size_t slot = rows.SlotCount() - 1;
  m_addressKeys.push_back(ParseDottedQuad(rows.CellInSlot(slot, COL_IP_ADDRESS)));
  if (m_keysAsRowsArrive) MakeKeysUpTo(rows, rows.SlotCount());
  InvalidateRanks();  // the new row has none
}

void SortKeys::Rekey(const DeviceRows& rows) {
  for (ColumnKeys& keys : m_keys) keys = ColumnKeys();
  const std::size_t n = rows.SlotCount();
  if (n == 0) {
    std::vector<std::uint32_t>().swap(m_addressKeys);  // assigning {} would keep the capacity
  } else {
    m_addressKeys.resize(n);
  }
  for (std::size_t slot = 0; slot < n; ++slot) {
    m_addressKeys[slot] = ParseDottedQuad(rows.CellInSlot(slot, COL_IP_ADDRESS));
  }
  m_keyedSlots = 0;
  if (m_keysAsRowsArrive) MakeKeysUpTo(rows, n);
  InvalidateRanks();
}

int SortKeys::CompareRows(const DeviceRecord& first, const DeviceRecord& second, int column,
                          bool ascending) const {
  const QString& a = DeviceRows::Cell(first, column);
  const QString& b = DeviceRows::Cell(second, column);
  const int order = column == COL_IP_ADDRESS ? CompareKeys(ParseDottedQuad(a), ParseDottedQuad(b))
                                             : Collation().compare(a, b);
  return ascending ? order : -order;
}

std::vector<int> SortKeys::SortedOrder(const DeviceRows& rows, int column, bool ascending,
                                       OrderTimes* times) {
  const std::span<const std::uint32_t> shown = rows.Order();
  const std::size_t n = shown.size();
  // One integer per row, the column's order (flipped for descending), sorted stably, so that
  // rows with equal cells keep their order.
  const auto t0 = Clock::now();
  const bool ranksReady =
      column == COL_IP_ADDRESS || m_ranks[static_cast<std::size_t>(column)].IsReady();
  const std::uint32_t* order = nullptr;
  if (column == COL_IP_ADDRESS) {
    order = m_addressKeys.data();
  } else {
    MakeRanks(rows, column, Clock::time_point::max());
    order = m_ranks[static_cast<std::size_t>(column)].Ranks();
  }
  const std::uint32_t flip = ascending ? 0 : 0xFFFFFFFFu;
  std::vector<std::uint32_t> values(n);
  std::uint32_t highest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = order[shown[i]] ^ flip;
    highest = std::max(highest, values[i]);
  }
  const auto t1 = Clock::now();
  std::vector<int> moved = StableOrderByValue(values, highest);
  const auto t2 = Clock::now();
  if (times != nullptr) *times = {Ms(t1 - t0), Ms(t2 - t1), ranksReady};
  return moved;
}

void SortKeys::MakeKeysUpTo(const DeviceRows& rows, std::size_t count) {
  if (m_keyedSlots >= count) return;
  if (!m_keyMaker) m_keyMaker = std::make_unique<CollationKeys>(Collation().locale());
  while (m_keyedSlots < count) MakeKeys(rows, m_keyedSlots++);
}

void SortKeys::MakeKeys(const DeviceRows& rows, std::size_t slot) {
  const DeviceRecord& record = *rows.RecordInSlot(slot);
  for (int column = COL_INDEX + 1; column < rows.GetColumnCount(); ++column) {
    if (!IsTextKeyColumn(column)) continue;
    m_keys[static_cast<std::size_t>(column)].Add(slot, DeviceRows::Cell(record, column), rows,
                                                 column, *m_keyMaker);
  }
}

void SortKeys::InvalidateRanks() {
  for (ColumnRanks& ranks : m_ranks) {
    if (ranks.IsBegun()) ranks = ColumnRanks();
  }
}

bool SortKeys::AreRanksReady(const DeviceRows& rows) const {
  for (int column = 1; column < rows.GetColumnCount(); ++column) {
    if (IsTextKeyColumn(column) && !m_ranks[static_cast<std::size_t>(column)].IsReady()) {
      return false;
    }
  }
  return true;
}

bool SortKeys::PrepareKeys(const DeviceRows& rows, Clock::time_point deadline) {
  for (int column = 1; column < rows.GetColumnCount(); ++column) {
    if (IsTextKeyColumn(column) && !MakeRanks(rows, column, deadline)) return false;
  }
  return true;
}

bool SortKeys::MakeRanks(const DeviceRows& rows, int column, Clock::time_point deadline) {
  ColumnRanks& ranks = m_ranks[static_cast<std::size_t>(column)];
  if (ranks.IsReady()) return true;
  const std::size_t n = rows.SlotCount();
  MakeKeysUpTo(rows, n);
  return ranks.Make(m_keys[static_cast<std::size_t>(column)], n, deadline);
}

}  // namespace devices
