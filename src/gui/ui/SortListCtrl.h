#pragma once
// The device list: a report list whose rows each carry a RowRecord with copies of their cell
// texts, sorted by a click on a column header (the Index column excepted) and renumbered
// after every sort.
#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QHash>
#include <QSet>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gui/platform/ListCtrl.h"
#include "core/devices/DeviceListColumns.h"
#include "gui/ui/SortHeaderCtrl.h"

class QTimer;

namespace platform {
class AppSettings;
}

// The item data of every row, owned by the list.
struct RowRecord {
  std::vector<QString> cellTexts;  // what each cell shows, by column
  std::uint32_t deviceInfo = 0;
};

class CSortListCtrl : public platform::CListCtrl {
 public:
  CSortListCtrl();
  ~CSortListCtrl() override;

  // Appends a row at the bottom with one text per column (missing ones are empty) and a
  // RowRecord whose deviceInfo is 0. Answers the row, or -1 when the list refused it (it is
  // full, or the control refused).
  int AppendRow(std::span<const QString> texts);
  // The most rows the list holds (at least 1; DEFAULT_REPLY_LIMIT until set): a flood of
  // distinct devices stops there instead of taking all memory.
  void SetRowLimit(std::size_t limit) { m_rowLimit = limit > 0 ? limit : 1; }
  std::size_t GetRowLimit() const { return m_rowLimit; }
  bool IsFull() const { return static_cast<std::size_t>(GetItemCount()) >= m_rowLimit; }
  // Frees every RowRecord and deletes every row. The sort state and the indicator stay.
  void RemoveAllRows();

  // The record of a row; nullptr for a bad row.
  RowRecord* GetRowRecord(int row) const;
  // Whether a row's IP address cell reads exactly `ip` (the first row with it wins).
  bool HasIpAddress(const QString& ip) const;

  // Sets the column count of the records to 9 and applies the stored widths of section
  // "ListCtrls", entry = control id in decimal, from the given settings.
  void RestoreColumnWidths(const platform::AppSettings& settings);

  // The locale whose collation orders the text columns: the user's collation locale
  // (LC_COLLATE), except that C and POSIX, which order by code unit and so put every capital
  // letter before every small one, give the root collation. SetCollationLocale replaces the
  // user's locale (tests).
  static QLocale CollationFor(const QLocale& userCollation);
  QLocale GetCollationLocale() const { return m_collation.locale(); }
  void SetCollationLocale(const QLocale& userCollation);

  // How long the phases of the last sort took: the keys (one per row, ranks made at the click
  // included), the ordering of the keys, and moving the rows plus renumbering; whether the
  // column's ranks were made before the click. Read by the benchmark.
  struct SortTimes {
    int rows = 0;
    double keysMs = 0, orderMs = 0, applyMs = 0;
    bool ranksReady = false;
  };
  const SortTimes& GetLastSortTimes() const { return m_lastSort; }
  // Whether every sortable column has its ranks (the list is quiet and has made them).
  bool AreRanksReady() const;

  int GetSortColumn() const { return m_sortColumn; }
  bool IsSortAscending() const { return m_sortAscending; }
  int GetColumnCountOfRecords() const { return m_columnCount; }
  CSortHeaderCtrl& GetSortHeader() { return m_header; }

  void PreSubclassWindow() override;
  const platform::MessageMap* GetMessageMap() const override;
  void OnDestroy() override;

 protected:
  // LVN_COLUMNCLICK, reflected back to the list.
  void OnColumnHeaderClick(platform::NMHDR* nm, LRESULT* result);

 private:
  using Clock = std::chrono::steady_clock;

  // The order of one text column as one integer per row: rows whose cells collate equal share
  // a rank, and a smaller rank sorts first. Made by a merge sort of the rows by collation key
  // that can stop at a deadline and go on later.
  struct ColumnRanks {
    std::vector<std::uint32_t> rank;  // by slot (the row's place in m_records)
    bool ready = false;
    // The merge sort under way: slots in runs of `width`, merged pairwise from `from` to `to`.
    std::vector<std::uint32_t> from, to;
    std::size_t width = 0, pair = 0, i = 0, j = 0, k = 0, next = 0;
    bool merging = false;
    void Reset() { *this = ColumnRanks(); }
  };

  void AttachHeader();
  void SortByColumn();
  const QCollatorSortKey& TextKey(std::size_t slot, int column);
  // Goes on with the ranks of a column until they are made (true) or the deadline passes.
  bool MakeRanks(int column, Clock::time_point deadline);
  void InvalidateRanks();
  // The slot of every shown row, from the top; rebuilt when rows moved behind the list's back.
  const std::vector<std::uint32_t>& ShownSlots();
  // Keys and ranks are made while the list is quiet, in short slices, so that a click finds
  // them made.
  void SchedulePreparation();
  void PrepareKeysSlice();
  void FreeRecords();
  static const QString& Cell(const RowRecord& record, int column);

  CSortHeaderCtrl m_header;
  int m_columnCount = 0;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  QCollator m_collation;
  SortTimes m_lastSort;
  // Keys already made, by text, per column (at most a few hundred texts each): rows often
  // repeat a model, a mask, a port.
  std::array<QHash<QString, QCollatorSortKey>, DEVICE_LIST_COLUMNS> m_keysByText;
  std::unique_ptr<QTimer> m_prepareTimer;  // after m_records: it goes first
  Clock::time_point m_lastAppend;
  std::size_t m_preparedRecords = 0;  // slots before this have every key

  std::vector<std::unique_ptr<RowRecord>> m_records;  // by slot, in the order of appending
  // By slot: the collation key of each text cell (made once: the cells other than Index never
  // change) and the address value of the IP address cell.
  std::array<std::vector<std::optional<QCollatorSortKey>>, DEVICE_LIST_COLUMNS> m_textKeys;
  std::vector<std::uint32_t> m_addressKeys;
  std::array<ColumnRanks, DEVICE_LIST_COLUMNS> m_ranks;
  std::vector<std::uint32_t> m_shownSlots;  // slot of each shown row, from the top
  QSet<QString> m_ipAddresses;
  std::size_t m_rowLimit;
};

// Styles (grid lines and full-row selection, exactly), the nine columns, then the stored
// widths (RestoreColumnWidths).
void InitDeviceList(CSortListCtrl& list);
void InitDeviceList(CSortListCtrl& list, const platform::AppSettings& settings);
