#include "core/devices/DeviceRows.h"

#include <limits>

#include "core/devices/NumberTexts.h"

namespace devices {

std::size_t DeviceRows::Append(DeviceRecord record) {
  auto& cells = record.row.cells;
  for (int column = m_columnCount; column < DEVICE_LIST_COLUMNS; ++column) cells[column].clear();
  const std::size_t row = RowCount();
  ShareNumberText(cells[COL_INDEX], row);
  m_blocks.Pack(cells);
  m_order.push_back(static_cast<std::uint32_t>(m_records.size()));
  m_records.push_back(std::move(record));
  return row;
}

std::size_t DeviceRows::AppendEmpty() {
  m_records.emplace_back();
  m_order.push_back(static_cast<std::uint32_t>(m_records.size() - 1));
  return m_order.size() - 1;
}

void DeviceRows::Replace(std::size_t slot, DeviceRecord record) {
  auto& cells = record.row.cells;
  for (int column = m_columnCount; column < DEVICE_LIST_COLUMNS; ++column) cells[column].clear();
  cells[COL_INDEX] = m_records[slot].row.cells[COL_INDEX];
  m_records[slot] = std::move(record);
}

void DeviceRows::Clear() {
  // Everything goes back to the allocator: a long list is often followed by a short one.
  // Swapped with empty ones: assigning {} would keep the containers' capacity.
  std::deque<DeviceRecord>().swap(m_records);
  std::vector<std::uint32_t>().swap(m_order);
  m_blocks.Clear();
}

void DeviceRows::ApplyOrder(std::span<const int> moved) {
  std::vector<std::uint32_t> order(moved.size());
  for (std::size_t i = 0; i < moved.size(); ++i)
    order[i] = m_order[static_cast<std::size_t>(moved[i])];
  m_order = std::move(order);
}

void DeviceRows::Renumber() {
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

const QString& DeviceRows::EmptyCell() {
  static const QString empty;
  return empty;
}

}  // namespace devices
