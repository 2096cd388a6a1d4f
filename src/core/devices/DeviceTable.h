#pragma once
// The device table: one row per device found. It keeps three parts in step: the rows
// (DeviceRows: records, order, numbering), the reply filter that decides which replies become
// rows (ListingFilter: kind and duplicate tests, row limit), and the sort keys and the order
// they give (SortKeys). The window's list shows it, telvio-cli collects into it.
#include <QHash>
#include <QLocale>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/devices/DeviceListColumns.h"
#include "core/devices/DeviceRows.h"
#include "core/devices/ListingFilter.h"
#include "core/devices/SortKeys.h"
#include "core/discovery/Datagrams.h"
#include "core/discovery/DiscoveryEngine.h"

namespace devices {

class DeviceTable {
 public:
  using Clock = SortKeys::Clock;
  using OrderTimes = SortKeys::OrderTimes;

  // The reply filter's rules: see ListingFilter.
  explicit DeviceTable(bool listDuplicates = false,
                       std::size_t rowLimit = discovery::DEFAULT_REPLY_LIMIT)
      : m_filter(listDuplicates, rowLimit) {}

  // The most rows the table holds (at least 1).
  void SetRowLimit(std::size_t limit) { m_filter.SetRowLimit(limit); }
  std::size_t GetRowLimit() const { return m_filter.GetRowLimit(); }
  bool IsFull() const { return m_filter.IsFull(m_rows); }
  std::size_t RowCount() const { return m_rows.RowCount(); }
  // The columns every record covers (cells past them stay empty); 9 unless set.
  void SetColumnCount(int count);
  int GetColumnCount() const { return m_rows.GetColumnCount(); }

  // The reply filter, then the row: a listed reply is decoded (Index = rows + 1) and appended
  // at the bottom. The new row's record, with duplicateIp as known so far; nullptr when the
  // reply is not listed. Valid while the table holds the row.
  const DeviceRecord* AddReply(const discovery::SearchReply& reply, std::uint32_t localAddress);
  // The filter: the verdict, and for Listed the decoded record that Append takes. A native
  // reply at the address of a row that only ONVIF listed joins that row instead (its cells
  // become the reply's, the row is noted as changed) and answers JoinedOnvifRow.
  ReplyVerdict Admit(const discovery::SearchReply& reply, std::uint32_t localAddress,
                     DeviceRecord& record);

  // An ONVIF device's record (onvif::OnvifRecord). One row per device and per address: an
  // endpoint already listed makes no row; at the address of a native row without ONVIF the
  // record joins that row (Both: the native cells stay, the row is noted as changed); at the
  // address of another ONVIF row the first one wins unless duplicates are listed. The new
  // row's record; nullptr when it made none.
  const DeviceRecord* AddOnvif(DeviceRecord record);
  // The slot of the row an ONVIF endpoint is listed in.
  std::optional<std::size_t> SlotOfEndpoint(const QString& endpoint) const;
  // The slots whose record changed since the last call (rows that became Both), each once.
  std::vector<std::size_t> TakeChangedSlots();
  // Appends a row at the bottom (see DeviceRows::Append). Answers its row, or nullopt when
  // full.
  std::optional<std::size_t> Append(DeviceRecord record);
  // A row whose record has empty cells (a row the list got by other means).
  std::size_t AppendEmpty();
  // Empties the table: rows, duplicate index, keys, counts. Limit, columns and collation stay.
  void Clear();

  // Replies not listed: of no known kind, or (without listDuplicates) of a listed address.
  std::size_t NotListedCount() const { return m_filter.NotListedCount(); }
  // Replies that would have been listed but came past the row limit.
  std::size_t DroppedCount() const { return m_filter.DroppedCount(); }

  // The record of a row from the top, or by slot (see DeviceRows).
  DeviceRecord* RecordAt(std::size_t row) { return m_rows.RecordAt(row); }
  const DeviceRecord* RecordAt(std::size_t row) const { return m_rows.RecordAt(row); }
  DeviceRecord* RecordInSlot(std::size_t slot) { return m_rows.RecordInSlot(slot); }
  const DeviceRecord* RecordInSlot(std::size_t slot) const { return m_rows.RecordInSlot(slot); }
  std::size_t SlotCount() const { return m_rows.SlotCount(); }
  // Shows the slots in this order (each slot at most once; slots not named are not shown).
  void SetOrder(std::vector<std::uint32_t> order) { m_rows.SetOrder(std::move(order)); }
  // The records from the top, duplicateIp set from every reply seen.
  std::vector<DeviceRecord> Records() const;

  // Whether a row's IP address cell reads exactly `ip`.
  bool HasIpAddress(const QString& ip) const { return m_filter.HasIpAddress(m_rows, ip); }
  // Whether more than one MAC answered at a listed address.
  bool IsDuplicateIp(const QString& ip) const { return m_filter.IsDuplicateIp(m_rows, ip); }
  // The distinct MACs that answered at a listed address (see ListingFilter::MacsAt).
  std::vector<QString> MacsAt(const QString& ip) const { return m_filter.MacsAt(m_rows, ip); }
  std::size_t MacCountAt(const QString& ip) const { return m_filter.MacCountAt(m_rows, ip); }
  std::size_t OtherMacCount() const { return m_filter.OtherMacCount(); }
  // The record first listed at the address that the last AddReply found a second MAC at, once
  // per address; nullptr otherwise. Valid while the table holds the row.
  const DeviceRecord* TakeNewlyShared() {
    const auto slot = m_filter.TakeNewlyShared();
    return slot ? m_rows.RecordInSlot(*slot) : nullptr;
  }

  // The collation of the text columns (see SortKeys).
  QLocale GetCollationLocale() const { return m_keys.GetCollationLocale(); }
  void SetCollationLocale(const QLocale& userCollation) {
    m_keys.SetCollationLocale(userCollation, m_rows);
  }
  int CompareRows(const DeviceRecord& first, const DeviceRecord& second, int column,
                  bool ascending) const {
    return m_keys.CompareRows(first, second, column, ascending);
  }

  // The rows in the order of `column` (stable), as the row now at each place from the top.
  // Changes nothing but the keys.
  std::vector<int> SortedOrder(int column, bool ascending, OrderTimes* times = nullptr) {
    return m_keys.SortedOrder(m_rows, column, ascending, times);
  }
  // Puts the rows in an order that SortedOrder gave.
  void ApplyOrder(std::span<const int> moved) { m_rows.ApplyOrder(moved); }
  // The Index cells read 1 to n from the top.
  void Renumber() { m_rows.Renumber(); }

  // Whether each row's sort keys are made as it is appended, or only at the first sort.
  void SetKeysAsRowsArrive(bool asRowsArrive) { m_keys.SetKeysAsRowsArrive(asRowsArrive, m_rows); }
  // Makes the columns' ranks until they are all made (true) or the deadline passes, so that a
  // sort finds them made.
  bool PrepareKeys(Clock::time_point deadline) { return m_keys.PrepareKeys(m_rows, deadline); }
  // Whether every sortable column has its ranks.
  bool AreRanksReady() const { return m_keys.AreRanksReady(m_rows); }

 private:
  void NoteEndpoint(std::size_t slot);

  DeviceRows m_rows;
  ListingFilter m_filter;
  SortKeys m_keys;
  QHash<QString, std::uint32_t> m_endpoints;  // ONVIF endpoint -> slot
  std::size_t m_onvifOnlyRows = 0;
  std::vector<std::size_t> m_changed;
};

}  // namespace devices
