#pragma once
// The reply filter of the device table: which replies become rows. The kind test, the
// duplicate test over the index of listed addresses (which also notes a second MAC at a listed
// address), and the row limit; with the counts of what it did not list. (The receive thread's
// discovery::ReplyFilter, before the queue, drops only replies that this one would drop.)
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>
#include <utility>

#include "core/devices/AddressIndex.h"
#include "core/devices/DeviceRows.h"
#include "core/discovery/Datagrams.h"
#include "core/discovery/DiscoveryEngine.h"

namespace devices {

// What the reply filter made of a reply.
enum class ReplyVerdict {
  Listed,        // a new row
  NoKind,        // its device type names no known kind
  KnownAddress,  // its IP address text is listed already (and duplicates are not listed)
  Full,          // it would be listed, but the table holds its row limit
  // Its address is listed by an ONVIF answer alone: that row takes the reply's cells and is a
  // row of both protocols (the table does this; the filter never answers it).
  JoinedOnvifRow,
};

class ListingFilter {
 public:
  // By default a reply is dropped when its IP address text is already listed (the first one
  // wins), or when its device type names no known kind; with listDuplicates only the kind
  // test drops. Past rowLimit rows a reply that would be listed is counted and dropped.
  explicit ListingFilter(bool listDuplicates = false,
                       std::size_t rowLimit = discovery::DEFAULT_REPLY_LIMIT)
      : m_listDuplicates(listDuplicates), m_rowLimit(rowLimit > 0 ? rowLimit : 1) {}

  // The most rows (at least 1).
  void SetRowLimit(std::size_t limit) { m_rowLimit = limit > 0 ? limit : 1; }
  std::size_t GetRowLimit() const { return m_rowLimit; }
  bool IsFull(const DeviceRows& rows) const { return rows.SlotCount() >= m_rowLimit; }

  // Kind test, duplicate test, row limit, for a reply to the rows held: the verdict, and for
  // Listed the decoded record (Index = rows + 1, duplicateIp as known so far).
  ReplyVerdict Admit(const discovery::SearchReply& reply, std::uint32_t localAddress,
                     const DeviceRows& rows, DeviceRecord& record);
  // Indexes the address of the row just appended in `slot`, if it is a new one.
  void NoteRow(const DeviceRows& rows, std::size_t slot);
  // Empties the index and the counts. The limit stays.
  void Clear();

  // Replies not listed: of no known kind, or (without listDuplicates) of a listed address.
  std::size_t NotListedCount() const { return m_notListed; }
  // Replies that would have been listed but came past the row limit.
  std::size_t DroppedCount() const { return m_dropped; }

  // Whether a row's IP address cell reads exactly `ip`.
  bool HasIpAddress(const DeviceRows& rows, const QString& ip) const;
  // Whether more than one MAC answered at a listed address.
  bool IsDuplicateIp(const DeviceRows& rows, const QString& ip) const;
  // The slot of the first row listed at `ip`.
  std::optional<std::uint32_t> SlotOfAddress(const DeviceRows& rows, const QString& ip) const {
    const auto found = FindAddress(rows, ip, AddressIndex::Hash(ip));
    return found ? std::optional<std::uint32_t>(found->slot) : std::nullopt;
  }
  bool ListsDuplicates() const { return m_listDuplicates; }
  // Counts a row that another rule (ONVIF's) did not list, or dropped at the row limit.
  void CountNotListed() { ++m_notListed; }
  void CountDropped() { ++m_dropped; }
  // The distinct MACs that answered at a listed address, the first row's first; at most
  // discovery::MACS_PER_ADDRESS (a flood of made-up MACs stops there). Empty when not listed.
  std::vector<QString> MacsAt(const DeviceRows& rows, const QString& ip) const;
  std::size_t MacCountAt(const DeviceRows& rows, const QString& ip) const;
  // MACs noted beside the rows' own, in all: grows when a listed address gets another device.
  std::size_t OtherMacCount() const { return m_otherMacCount; }
  // The slot first listed at the address that the last Admit found a second MAC at, once per
  // address (the rows already shown there said one MAC); then nothing until the next.
  std::optional<std::uint32_t> TakeNewlyShared() { return std::exchange(m_newlyShared, {}); }

 private:
  std::optional<AddressIndex::Found> FindAddress(const DeviceRows& rows, QStringView ip,
                                                 std::uint32_t hash) const {
    return m_addresses.Find(ip, hash, [&rows](std::uint32_t slot) -> QStringView {
      return rows.CellInSlot(slot, COL_IP_ADDRESS);
    });
  }

  bool m_listDuplicates;
  std::size_t m_rowLimit;
  AddressIndex m_addresses;  // of every listed address
  // By the slot of an address's first row: the other MACs heard at it, in order.
  std::unordered_map<std::uint32_t, std::vector<QString>> m_otherMacs;
  std::size_t m_otherMacCount = 0;
  std::size_t m_notListed = 0;
  std::size_t m_dropped = 0;
  std::optional<std::uint32_t> m_newlyShared;
};

}  // namespace devices
