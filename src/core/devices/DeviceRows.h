#pragma once
// The rows of the device table: one record per device, kept by slot (its place in the order
// of appending, which a sort does not change), the order the rows are shown in from the top,
// and the numbering of the Index column. The texts lie in shared blocks (CellBlocks).
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <QStringList>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "core/devices/CellBlocks.h"
#include "core/devices/DeviceListColumns.h"
#include "core/discovery/ReplyDecoder.h"

namespace devices {

// The discovery protocols a device answered: the native search, ONVIF, or both at one address.
enum class Protocols : std::uint8_t { Native = 1, Onvif = 2, Both = 3 };
// What the window's Model cell adds for a device of both protocols.
inline constexpr char BOTH_PROTOCOLS_MARK[] = " +ONVIF";

// What ONVIF discovery told of a device besides its cells.
struct OnvifIdentity {
  QString endpoint;    // the EndpointReference address: the device's identity
  QStringList xaddrs;  // its device-service URLs
};

struct DeviceRecord {
  discovery::DeviceRow row;        // the nine cells as the list shows them, and deviceInfo
  std::uint32_t localAddress = 0;  // of the interface socket the reply came in on (0: unknown)
  // More than one device (told apart by MAC) answered with this IP address text, so a modify
  // request for it reaches all of them. Set by DeviceTable::Records().
  bool duplicateIp = false;
  // Native: the cells are the native reply's, which Modify IP and the client hand-off need.
  Protocols protocols = Protocols::Native;
  std::shared_ptr<const OnvifIdentity> onvif;  // with Onvif and Both
  bool IsNative() const { return protocols != Protocols::Onvif; }
};

class DeviceRows {
 public:
  std::size_t RowCount() const { return m_order.size(); }
  std::size_t SlotCount() const { return m_records.size(); }
  // The columns every record covers (cells past them stay empty); 9 unless set.
  void SetColumnCount(int count) { m_columnCount = std::clamp(count, 0, DEVICE_LIST_COLUMNS); }
  int GetColumnCount() const { return m_columnCount; }

  // Appends a row at the bottom, in a new slot (cells past the column count emptied; the usual
  // Index text, the row's number, is the shared one). Answers its row.
  std::size_t Append(DeviceRecord record);
  // A row whose record has empty cells (a row the list got by other means).
  std::size_t AppendEmpty();
  // Puts `record` in the place of the record in `slot` (held), its Index cell kept.
  void Replace(std::size_t slot, DeviceRecord record);
  // Removes every row and gives the memory back to the allocator. The column count stays.
  void Clear();

  // The record of a row from the top; nullptr for a bad row. Appending moves no record.
  DeviceRecord* RecordAt(std::size_t row) {
    return row < m_order.size() ? &m_records[m_order[row]] : nullptr;
  }
  const DeviceRecord* RecordAt(std::size_t row) const {
    return row < m_order.size() ? &m_records[m_order[row]] : nullptr;
  }
  // The same by slot.
  DeviceRecord* RecordInSlot(std::size_t slot) {
    return slot < m_records.size() ? &m_records[slot] : nullptr;
  }
  const DeviceRecord* RecordInSlot(std::size_t slot) const {
    return slot < m_records.size() ? &m_records[slot] : nullptr;
  }
  // A cell of the record in `slot`, which must be held; empty for a column past the cells.
  const QString& CellInSlot(std::size_t slot, int column) const {
    return Cell(m_records[slot], column);
  }
  static const QString& Cell(const DeviceRecord& record, int column) {
    return column >= 0 && column < DEVICE_LIST_COLUMNS ? record.row.cells[column] : EmptyCell();
  }

  // The slot of each row, from the top.
  std::span<const std::uint32_t> Order() const { return m_order; }
  // Shows the slots in this order (each slot at most once; slots not named are not shown).
  void SetOrder(std::vector<std::uint32_t> order) { m_order = std::move(order); }
  // Puts the rows in a new order, given as the row now at each place from the top.
  void ApplyOrder(std::span<const int> moved);
  // The Index cells read 1 to n from the top.
  void Renumber();

 private:
  static const QString& EmptyCell();

  int m_columnCount = DEVICE_LIST_COLUMNS;
  // A deque: appending never moves the records (a vector would copy them all at each
  // doubling, a pause of the UI thread in the middle of a burst) and pointers to them stay.
  std::deque<DeviceRecord> m_records;  // by slot, in the order of appending
  std::vector<std::uint32_t> m_order;   // slot of each row, from the top
  CellBlocks m_blocks;
};

}  // namespace devices
