#include "core/devices/ListingFilter.h"

#include "core/discovery/ReplyDecoder.h"

namespace devices {

ReplyVerdict ListingFilter::Admit(const discovery::SearchReply& reply, std::uint32_t localAddress,
                                const DeviceRows& rows, DeviceRecord& record) {
  const auto kind = discovery::ReplyDeviceKind(reply);
  if (!kind) {
    ++m_notListed;
    return ReplyVerdict::NoKind;
  }
  // Every reply of a known kind with a new address is listed (until the rows are full), so
  // the addresses seen are exactly the listed ones.
  const QString ip = discovery::ReplyIpText(reply);
  const std::uint32_t hash = AddressIndex::Hash(ip);
  const auto seen = FindAddress(rows, ip, hash);
  const bool listed = seen.has_value();
  if (!listed && IsFull(rows)) {
    ++m_dropped;
    return ReplyVerdict::Full;
  }
  bool duplicateIp = false;
  if (listed) {
    // Only the MAC is read: most replies at a listed address go no further.
    duplicateIp = seen->severalMacs ||
                  discovery::ReplyMacText(reply) != rows.CellInSlot(seen->slot, COL_MAC);
    if (duplicateIp && !seen->severalMacs) {
      m_newlyShared = seen->slot;
      m_addresses.MarkSeveralMacs(ip, hash, [&rows](std::uint32_t slot) -> QStringView {
        return rows.CellInSlot(slot, COL_IP_ADDRESS);
      });
    }
    if (!m_listDuplicates) {
      ++m_notListed;
      return ReplyVerdict::KnownAddress;
    }
    if (IsFull(rows)) {
      ++m_dropped;
      return ReplyVerdict::Full;
    }
  }
  record = {discovery::DecodeDeviceRow(reply, *kind, static_cast<int>(rows.RowCount()) + 1),
            localAddress, duplicateIp};
  return ReplyVerdict::Listed;
}

void ListingFilter::NoteRow(const DeviceRows& rows, std::size_t slot) {
  if (rows.GetColumnCount() <= COL_IP_ADDRESS) return;  // the address cell is empty
  const QString& ip = rows.CellInSlot(slot, COL_IP_ADDRESS);
  const std::uint32_t hash = AddressIndex::Hash(ip);
  if (!FindAddress(rows, ip, hash)) m_addresses.Insert(hash, static_cast<std::uint32_t>(slot));
}

void ListingFilter::Clear() {
  m_addresses.Clear();
  m_newlyShared.reset();
  m_notListed = 0;
  m_dropped = 0;
}

bool ListingFilter::HasIpAddress(const DeviceRows& rows, const QString& ip) const {
  return FindAddress(rows, ip, AddressIndex::Hash(ip)).has_value();
}

bool ListingFilter::IsDuplicateIp(const DeviceRows& rows, const QString& ip) const {
  const auto found = FindAddress(rows, ip, AddressIndex::Hash(ip));
  return found && found->severalMacs;
}

}  // namespace devices
