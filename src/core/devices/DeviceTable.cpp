#include "core/devices/DeviceTable.h"

#include <algorithm>
#include <utility>

#include "core/discovery/ReplyDecoder.h"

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

ReplyVerdict DeviceTable::Admit(const discovery::SearchReply& reply, std::uint32_t localAddress,
                                DeviceRecord& record) {
  // Looked up only while a row of ONVIF alone is listed: a native search pays nothing.
  if (m_onvifOnlyRows != 0 && discovery::ReplyDeviceKind(reply)) {
    const auto slot = m_filter.SlotOfAddress(m_rows, discovery::ReplyIpText(reply));
    DeviceRecord* held = slot ? m_rows.RecordInSlot(*slot) : nullptr;
    if (held != nullptr && held->protocols == Protocols::Onvif) {
      const auto kind = discovery::ReplyDeviceKind(reply);
      DeviceRecord joined{discovery::DecodeDeviceRow(reply, *kind, 0), localAddress, false,
                          Protocols::Both, held->onvif};
      m_rows.Replace(*slot, std::move(joined));
      --m_onvifOnlyRows;
      m_keys.Rekey(m_rows);
      m_changed.push_back(*slot);
      return ReplyVerdict::JoinedOnvifRow;
    }
  }
  return m_filter.Admit(reply, localAddress, m_rows, record);
}

std::optional<std::size_t> DeviceTable::Append(DeviceRecord record) {
  if (IsFull()) return std::nullopt;
  const std::size_t row = m_rows.Append(std::move(record));
  m_filter.NoteRow(m_rows, m_rows.SlotCount() - 1);
  m_keys.NoteRow(m_rows);
  NoteEndpoint(m_rows.SlotCount() - 1);
  return row;
}

void DeviceTable::NoteEndpoint(std::size_t slot) {
  const DeviceRecord& record = *m_rows.RecordInSlot(slot);
  if (!record.onvif) return;
  m_endpoints.insert(record.onvif->endpoint, static_cast<std::uint32_t>(slot));
  if (record.protocols == Protocols::Onvif) ++m_onvifOnlyRows;
}

const DeviceRecord* DeviceTable::AddOnvif(DeviceRecord record) {
  if (!record.onvif || m_endpoints.contains(record.onvif->endpoint)) return nullptr;
  const QString& ip = record.row.cells[COL_IP_ADDRESS];
  if (const auto slot = m_filter.SlotOfAddress(m_rows, ip)) {
    DeviceRecord* held = m_rows.RecordInSlot(*slot);
    if (held->protocols == Protocols::Native && !held->onvif) {
      held->protocols = Protocols::Both;
      held->onvif = record.onvif;
      m_endpoints.insert(record.onvif->endpoint, *slot);
      m_changed.push_back(*slot);
      return nullptr;
    }
    if (!m_filter.ListsDuplicates()) {
      m_filter.CountNotListed();
      return nullptr;
    }
  }
  if (IsFull()) {
    m_filter.CountDropped();
    return nullptr;
  }
  record.row.cells[COL_INDEX] = QString::number(RowCount() + 1);
  const auto row = Append(std::move(record));
  return row ? RecordAt(*row) : nullptr;
}

std::optional<std::size_t> DeviceTable::SlotOfEndpoint(const QString& endpoint) const {
  const auto it = m_endpoints.constFind(endpoint);
  return it == m_endpoints.cend() ? std::nullopt : std::optional<std::size_t>(*it);
}

std::vector<std::size_t> DeviceTable::TakeChangedSlots() {
  std::sort(m_changed.begin(), m_changed.end());
  m_changed.erase(std::unique(m_changed.begin(), m_changed.end()), m_changed.end());
  return std::exchange(m_changed, {});
}

std::size_t DeviceTable::AppendEmpty() {
  const std::size_t row = m_rows.AppendEmpty();
  m_keys.NoteRow(m_rows);
  return row;
}

void DeviceTable::Clear() {
  m_rows.Clear();
  m_filter.Clear();
  m_endpoints.clear();
  m_onvifOnlyRows = 0;
  m_changed.clear();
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
