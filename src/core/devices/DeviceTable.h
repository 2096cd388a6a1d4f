#pragma once
// The device table: one row per device found, with its record, the numbering of the Index
// column, the duplicate index (IP address text -> MACs seen), the reply filter, and the sort
// keys and order. The window's list shows it, telvio-cli collects into it.
#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/devices/AddressIndex.h"
#include "core/devices/CellBlocks.h"
#include "core/devices/CollationKeys.h"
#include "core/devices/DeviceListColumns.h"
#include "core/discovery/Datagrams.h"
#include "core/discovery/DiscoveryEngine.h"
#include "core/discovery/ReplyDecoder.h"

namespace devices {

struct DeviceRecord {
  discovery::DeviceRow row;        // the nine cells as the list shows them, and deviceInfo
  std::uint32_t localAddress = 0;  // of the interface socket the reply came in on (0: unknown)
  // More than one device (told apart by MAC) answered with this IP address text, so a modify
  // request for it reaches all of them. Set by Records().
  bool duplicateIp = false;
};

// What the reply filter made of a reply.
enum class ReplyVerdict {
  Listed,        // a new row
  NoKind,        // its device type names no known kind
  KnownAddress,  // its IP address text is listed already (and duplicates are not listed)
  Full,          // it would be listed, but the table holds its row limit
};

class DeviceTable {
 public:
  using Clock = std::chrono::steady_clock;

  // By default a reply is dropped when its IP address text is already listed (the first one
  // wins), or when its device type names no known kind; with listDuplicates only the kind
  // test drops. Past rowLimit rows a reply that would be listed is counted and dropped.
  explicit DeviceTable(bool listDuplicates = false,
                       std::size_t rowLimit = discovery::DEFAULT_REPLY_LIMIT);

  // The most rows the table holds (at least 1).
  void SetRowLimit(std::size_t limit) { m_rowLimit = limit > 0 ? limit : 1; }
  std::size_t GetRowLimit() const { return m_rowLimit; }
  bool IsFull() const { return m_records.size() >= m_rowLimit; }
  std::size_t RowCount() const { return m_order.size(); }
  // The columns every record covers (cells past them stay empty); 9 unless set.
  void SetColumnCount(int count);
  int GetColumnCount() const { return m_columnCount; }

  // The reply filter, then the row: kind test, duplicate test (which also notes the reply's
  // MAC at a listed address), row limit; a listed reply is decoded (Index = rows + 1) and
  // appended at the bottom. The new row's record, with duplicateIp as known so far; nullptr
  // when the reply is not listed. Valid while the table holds the row.
  const DeviceRecord* AddReply(const discovery::SearchReply& reply, std::uint32_t localAddress);
  // The filter alone: the verdict, and for Listed the decoded record that Append takes. The
  // counts and the MACs of listed addresses are kept as AddReply keeps them.
  ReplyVerdict Admit(const discovery::SearchReply& reply, std::uint32_t localAddress,
                     DeviceRecord& record);
  // Appends a row at the bottom (cells past the column count emptied; the usual Index text,
  // the row's number, is shared with the numbering). Answers its row, or nullopt when full.
  std::optional<std::size_t> Append(DeviceRecord record);
  // A row whose record has empty cells (a row the list got by other means).
  std::size_t AppendEmpty();
  // Empties the table: rows, duplicate index, keys, counts. Limit, columns and collation stay.
  void Clear();

  // Replies not listed: of no known kind, or (without listDuplicates) of a listed address.
  std::size_t NotListedCount() const { return m_notListed; }
  // Replies that would have been listed but came past the row limit.
  std::size_t DroppedCount() const { return m_dropped; }

  // The record of a row from the top; nullptr for a bad row. Appending moves no record.
  DeviceRecord* RecordAt(std::size_t row);
  const DeviceRecord* RecordAt(std::size_t row) const;
  // The same by slot, a row's place in the order of appending (which a sort does not change).
  DeviceRecord* RecordInSlot(std::size_t slot);
  const DeviceRecord* RecordInSlot(std::size_t slot) const;
  std::size_t SlotCount() const { return m_records.size(); }
  // Shows the slots in this order (each slot at most once; slots not named are not shown).
  void SetOrder(std::vector<std::uint32_t> order) { m_order = std::move(order); }
  // The records from the top, duplicateIp set from every reply seen.
  std::vector<DeviceRecord> Records() const;

  // Whether a row's IP address cell reads exactly `ip`.
  bool HasIpAddress(const QString& ip) const;
  // Whether more than one MAC answered at a listed address.
  bool IsDuplicateIp(const QString& ip) const;

  // The locale whose collation orders the text columns: the user's collation locale, except
  // that C and POSIX, which order by code unit and so put every capital letter before every
  // small one, give the root collation.
  static QLocale CollationFor(const QLocale& userCollation);
  QLocale GetCollationLocale() const { return m_collation.locale(); }
  void SetCollationLocale(const QLocale& userCollation);

  // Order of two records by a column: the IP address column by address value (unsigned),
  // every other one by the collation of its texts; negative puts `first` before `second`.
  int CompareRows(const DeviceRecord& first, const DeviceRecord& second, int column,
                  bool ascending) const;

  // How long the phases of working out an order took: the keys (ranks made at the call
  // included) and the ordering; whether the column's ranks were made before.
  struct OrderTimes {
    double keysMs = 0, orderMs = 0;
    bool ranksReady = false;
  };
  // The rows in the order of `column` (stable: rows with equal cells keep their order), as
  // the row now at each place from the top. Changes nothing but the keys.
  std::vector<int> SortedOrder(int column, bool ascending, OrderTimes* times = nullptr);
  // Puts the rows in an order that SortedOrder gave.
  void ApplyOrder(std::span<const int> moved);
  // The Index cells read 1 to n from the top.
  void Renumber();

  // Whether each row's sort keys are made as it is appended (the window: a click right after
  // the last row then finds them made), or only at the first sort (telvio-cli never sorts: it
  // makes none and opens no collation).
  void SetKeysAsRowsArrive(bool asRowsArrive);
  // Makes the columns' ranks, one column at a time, until they are all made (true) or the
  // deadline passes, so that a sort finds them made. (The keys are made as rows arrive.)
  bool PrepareKeys(Clock::time_point deadline);
  // Whether every sortable column has its ranks.
  bool AreRanksReady() const;

 private:
  // The collation keys of one text column, made as each row is appended: by slot, where its
  // key begins in one block of keys (each ends in a 0 byte and holds no other).
  struct KeyColumn {
    std::vector<std::uint32_t> at;  // by slot
    std::vector<char> bytes;
    // Keys already made, by text (at most a few hundred texts): rows often repeat a model, a
    // mask, a port.
    QHash<QString, std::uint32_t> byText;
    std::size_t common = 0;  // bytes every key begins with
  };
  // The order of one text column as one integer per slot: slots whose cells collate equal
  // share a rank, and a smaller rank sorts first.
  struct RankEntry {
    std::uint64_t head;  // the 8 key bytes after the column's common ones, the first highest
    std::uint32_t slot;
  };
  struct ColumnRanks {
    std::vector<std::uint32_t> rank;  // by slot
    bool ready = false;
    // Making them, in steps that stop at a deadline and go on later: the heads, a radix sort
    // of them (one pass a byte), the keys whose heads tie sorted by the rest, the ranks.
    int stage = 0;
    std::size_t next = 0;
    std::uint32_t given = 0;  // the rank given last
    std::vector<RankEntry> entries, spare;
    std::vector<bool> starts;  // by place in entries: a key other than the one before begins
    struct Run {
      std::size_t begin, end, depth;  // entries of one head so far; key bytes sorted by so far
    };
    std::vector<Run> runs;  // still to sort by the bytes after `depth`
  };

  void MakeKeysUpTo(std::size_t count);
  void MakeKeys(std::size_t slot);
  bool MakeRanks(int column, Clock::time_point deadline);
  void InvalidateRanks();
  void ClearKeys();
  static const QString& Cell(const DeviceRecord& record, int column);
  std::optional<AddressIndex::Found> FindAddress(QStringView ip, std::uint32_t hash) const;
  static bool IsTextKeyColumn(int column) { return column > COL_INDEX && column != COL_IP_ADDRESS; }

  bool m_listDuplicates;
  std::size_t m_rowLimit;
  int m_columnCount = DEVICE_LIST_COLUMNS;
  // A deque: appending never moves the records (a vector would copy them all at each
  // doubling, a pause of the UI thread in the middle of a burst) and pointers to them stay.
  std::deque<DeviceRecord> m_records;  // by slot, in the order of appending
  std::vector<std::uint32_t> m_order;   // slot of each row, from the top
  AddressIndex m_addresses;             // of every listed address
  CellBlocks m_blocks;  // the rows' texts
  std::size_t m_notListed = 0;
  std::size_t m_dropped = 0;

  QCollator m_collation;
  std::unique_ptr<CollationKeys> m_keyMaker;  // the same collation, as bytes; opened on use
  bool m_keysAsRowsArrive = false;
  std::size_t m_keyedSlots = 0;  // slots before this have their keys
  std::array<KeyColumn, DEVICE_LIST_COLUMNS> m_keys;
  std::vector<std::uint32_t> m_addressKeys;  // by slot: the IP address cell's value
  std::array<ColumnRanks, DEVICE_LIST_COLUMNS> m_ranks;
};

}  // namespace devices
