#include "core/devices/ListingFilter.h"

#include <algorithm>

#include "core/discovery/RepeatFilter.h"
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
    const QString mac = discovery::ReplyMacText(reply);
    const bool otherMac = mac != rows.CellInSlot(seen->slot, COL_MAC);
    duplicateIp = seen->severalMacs || otherMac;
    if (otherMac && m_otherMacCount < discovery::OTHER_MACS_AT_MOST) {
      std::vector<QString>& others = m_otherMacs[seen->slot];
      if (others.size() + 1 < discovery::MACS_PER_ADDRESS &&
          std::find(others.begin(), others.end(), mac) == others.end()) {
        others.push_back(mac);
        ++m_otherMacCount;
      }
    }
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
            localAddress, duplicateIp, Protocols::Native, nullptr};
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
  m_otherMacs.clear();
  m_otherMacCount = 0;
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

std::vector<QString> ListingFilter::MacsAt(const DeviceRows& rows, const QString& ip) const {
  const auto found = FindAddress(rows, ip, AddressIndex::Hash(ip));
  if (!found) return {};
  std::vector<QString> macs{rows.CellInSlot(found->slot, COL_MAC)};
  if (const auto others = m_otherMacs.find(found->slot); others != m_otherMacs.end()) {
    macs.insert(macs.end(), others->second.begin(), others->second.end());
  }
  return macs;
}

std::size_t ListingFilter::MacCountAt(const DeviceRows& rows, const QString& ip) const {
  const auto found = FindAddress(rows, ip, AddressIndex::Hash(ip));
  if (!found) return 0;
  if (!found->severalMacs) return 1;
  const auto others = m_otherMacs.find(found->slot);
  // Past OTHER_MACS_AT_MOST a second device is known without its MAC.
  return std::max<std::size_t>(2, 1 + (others != m_otherMacs.end() ? others->second.size() : 0));
}

}  // namespace devices
