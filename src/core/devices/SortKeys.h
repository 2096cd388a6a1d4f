#pragma once
// The sort keys of the device table and the order they give: the collation of the text
// columns, each text column's keys (ColumnKeys) and ranks (ColumnRanks), the IP address
// column's address values, and the stable order of the rows by a column.
#include <QCollator>
#include <QLocale>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/devices/CollationKeys.h"
#include "core/devices/ColumnKeys.h"
#include "core/devices/ColumnRanks.h"
#include "core/devices/DeviceListColumns.h"
#include "core/devices/DeviceRows.h"

namespace devices {

class SortKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // The user's collation, made when first needed: telvio-cli never sorts, and reading the
  // system's locale is a good part of a short search's start.
  SortKeys() = default;

  // The locale whose collation orders the text columns: the user's collation locale, except
  // that C and POSIX, which order by code unit and so put every capital letter before every
  // small one, give the root collation.
  static QLocale CollationFor(const QLocale& userCollation);
  QLocale GetCollationLocale() const { return Collation().locale(); }
  // Replaces the user's collation locale; the keys of `rows` are made anew.
  void SetCollationLocale(const QLocale& userCollation, const DeviceRows& rows);

  // Whether each row's keys are made as it is appended (the window: a click right after the
  // last row then finds them made), or only at the first sort (telvio-cli never sorts: it
  // makes none and opens no collation).
  void SetKeysAsRowsArrive(bool asRowsArrive, const DeviceRows& rows);
  // The last slot of `rows` is new.
  void NoteRow(const DeviceRows& rows);
  // Forgets every key and rank and makes those of `rows` anew (their cells or columns changed).
  void Rekey(const DeviceRows& rows);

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
  // the row now at each place from the top.
  std::vector<int> SortedOrder(const DeviceRows& rows, int column, bool ascending,
                               OrderTimes* times = nullptr);

  // Makes the ranks of the columns `rows` covers, one column at a time, until they are all
  // made (true) or the deadline passes.
  bool PrepareKeys(const DeviceRows& rows, Clock::time_point deadline);
  // Whether every sortable column `rows` covers has its ranks.
  bool AreRanksReady(const DeviceRows& rows) const;

 private:
  static bool IsTextKeyColumn(int column) { return column > COL_INDEX && column != COL_IP_ADDRESS; }
  void MakeKeysUpTo(const DeviceRows& rows, std::size_t count);
  void MakeKeys(const DeviceRows& rows, std::size_t slot);
  bool MakeRanks(const DeviceRows& rows, int column, Clock::time_point deadline);
  void InvalidateRanks();

  const QCollator& Collation() const;

  mutable std::optional<QCollator> m_collation;  // made on first use
  std::unique_ptr<CollationKeys> m_keyMaker;  // the same collation, as bytes; opened on use
  bool m_keysAsRowsArrive = false;
  std::size_t m_keyedSlots = 0;  // slots before this have their keys
  std::array<ColumnKeys, DEVICE_LIST_COLUMNS> m_keys;
  std::vector<std::uint32_t> m_addressKeys;  // by slot: the IP address cell's value
  std::array<ColumnRanks, DEVICE_LIST_COLUMNS> m_ranks;
};

}  // namespace devices
