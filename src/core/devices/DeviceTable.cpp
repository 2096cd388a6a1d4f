#include "core/devices/DeviceTable.h"

#include <utility>

namespace devices {

void DeviceTable::SetColumnCount(int count) {
  m_rows.SetColumnCount(count);
  m_keys.Rekey(m_rows);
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
  const std::size_t row = m_rows.Append(std::move(record));
  m_filter.NoteRow(m_rows, m_rows.SlotCount() - 1);
  m_keys.NoteRow(m_rows);
  return row;
}

std::size_t DeviceTable::AppendEmpty() {
  const std::size_t row = m_rows.AppendEmpty();
  m_keys.NoteRow(m_rows);
  return row;
}

void DeviceTable::Clear() {
  m_rows.Clear();
  m_filter.Clear();
  m_keys.Rekey(m_rows);
}

std::vector<DeviceRecord> DeviceTable::Records() const {
  std::vector<DeviceRecord> records;
  records.reserve(m_rows.RowCount());
  for (const std::uint32_t slot : m_rows.Order()) {
    records.push_back(*m_rows.RecordInSlot(slot));
    records.back().duplicateIp = IsDuplicateIp(records.back().row.cells[COL_IP_ADDRESS]);
  }
  return records;
}

}  // namespace devices
