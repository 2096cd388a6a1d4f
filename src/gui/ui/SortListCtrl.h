#pragma once
// The device list: a report list that shows a device table (core/devices/DeviceTable.h), sorted
// by a click on a column header (the Index column excepted) and renumbered after every sort.
// Each row's item data is its key in the table (its slot + 1), never a pointer.
#include <QHash>
#include <QLocale>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/devices/DeviceListColumns.h"
#include "core/devices/DeviceTable.h"
#include "gui/platform/ListCtrl.h"
#include "gui/ui/SortHeaderCtrl.h"

class QTimer;

namespace platform {
class AppSettings;
}

// What a row carries: its cells as shown, deviceInfo, the local address.
using RowRecord = devices::DeviceRecord;

class CSortListCtrl : public platform::CListCtrl {
 public:
  CSortListCtrl();
  ~CSortListCtrl() override;

  // Appends a row at the bottom with one text per column (missing ones are empty) and a
  // record whose deviceInfo is 0. Answers the row, or -1 when the list refused it (it is
  // full, or the control refused).
  int AppendRow(std::span<const QString> texts);
  // The reply filter of the table, then the row at the bottom for a listed reply (deviceInfo
  // set, the list's redrawing off while it is added).
  devices::ReplyVerdict AddReply(const discovery::SearchReply& reply);
  // An ONVIF device's record (onvif::OnvifRecord) through the table's rule of one row per
  // device and address: a new device is a row at the bottom (answered; -1 when it made none),
  // one at a native row's address makes that row of both protocols, redrawn.
  int AddOnvif(devices::DeviceRecord record);
  // Redraws the rows whose record changed after they were listed (they became of both).
  void RedrawChangedRows();
  // The most rows the list holds (at least 1; DEFAULT_REPLY_LIMIT until set): a flood of
  // distinct devices stops there instead of taking all memory.
  void SetRowLimit(std::size_t limit) { m_table.SetRowLimit(limit); }
  std::size_t GetRowLimit() const { return m_table.GetRowLimit(); }
  bool IsFull() const { return static_cast<std::size_t>(GetItemCount()) >= GetRowLimit(); }
  // Deletes every row and frees every record, and after a long list gives the memory back to
  // the system. The sort state and the indicator stay.
  void RemoveAllRows();

  // The record of a row; nullptr for a bad row. Valid until the next append.
  RowRecord* GetRowRecord(int row);
  const RowRecord* GetRowRecord(int row) const;
  // Whether a row's IP address cell reads exactly `ip` (the first row with it wins).
  bool HasIpAddress(const QString& ip) const { return m_table.HasIpAddress(ip); }
  const devices::DeviceTable& GetTable() const { return m_table; }
  // How many devices (distinct MACs) answered at a listed address in this search; 0 when it is
  // not listed.
  std::size_t DevicesAt(const QString& ip) const { return m_table.MacCountAt(ip); }

  // Sets the column count of the records to 9 and applies the stored widths of section
  // "ListCtrls", entry = control id in decimal, from the given settings.
  void RestoreColumnWidths(const platform::AppSettings& settings);
  // The stored sort of section "ListCtrls", entry "Sort" + control id ("3 descending": a
  // sortable column and its direction): the header shows it at once, and the first search's
  // rows take it when that search ends (ApplyRestoredSort). A bad value is ignored.
  void RestoreSort(const platform::AppSettings& settings);
  // Sorts the rows by the restored sort, once: not after a header click, nor on an empty list.
  void ApplyRestoredSort();
  // Writes the widths and the sort back to the settings file, each only when it changed since
  // they were restored; whether the file holds them (true when nothing changed).
  bool SaveViewState(const platform::AppSettings& settings);
  // The selected rows from the top, tab-separated with the header line first, each cell as
  // the list shows it (a tab or line break in a device text is an escape, \x09 \x0a \x0d):
  // what Ctrl+C puts on the clipboard. Empty when no row is selected.
  QString SelectedRowsText() const;

  // The locale whose collation orders the text columns (SortKeys::CollationFor of the
  // user's LC_COLLATE).
  static QLocale CollationFor(const QLocale& userCollation) {
    return devices::SortKeys::CollationFor(userCollation);
  }
  QLocale GetCollationLocale() const { return m_table.GetCollationLocale(); }

  // Whether every sortable column has its ranks (the list is quiet and has made them).
  bool AreRanksReady() const { return m_table.AreRanksReady(); }

  int GetSortColumn() const { return m_sortColumn; }
  bool IsSortAscending() const { return m_sortAscending; }
  int GetColumnCountOfRecords() const { return m_table.GetColumnCount(); }
  CSortHeaderCtrl& GetSortHeader() { return m_header; }

  void PreSubclassWindow() override;
  const platform::MessageMap* GetMessageMap() const override;
  void OnDestroy() override;

 protected:
  // LVN_COLUMNCLICK, reflected back to the list.
  void OnColumnHeaderClick(platform::NMHDR* nm, LRESULT* result);
  // LVN_KEYDOWN, reflected: Ctrl+C copies the selected rows.
  void OnKeyDown(platform::NMHDR* nm, LRESULT* result);

 private:
  using Clock = std::chrono::steady_clock;
  friend class SortListSeam;  // gui/ui/SortListSeam.h

  // How long the phases of the last sort took: the keys (one per row, ranks made at the click
  // included), the ordering of the keys, and moving the rows plus renumbering; whether the
  // column's ranks were made before the click.
  struct SortTimes {
    int rows = 0;
    double keysMs = 0, orderMs = 0, applyMs = 0;
    bool ranksReady = false;
  };

  int AppendRecord(devices::DeviceRecord record);
  void AttachHeader();
  void AttachTexts();
  // The IP address cell of a row that several devices answered: a mark, the MACs as a tooltip,
  // and the count in what a screen reader reads.
  platform::CListCtrl::ItemNote NoteOfCell(std::uintptr_t key, int column) const;
  // Frees the records (the list shows none of them any more) and gives long lists' memory back.
  void ReleaseRecords();
  void SortByColumn();
  // Gives the table the order the control shows, when rows moved behind the list's back.
  void SyncOrder();
  // Keys and ranks are made while the list is quiet, in short slices, so that a click finds
  // them made.
  void SchedulePreparation();
  void PrepareKeysSlice();

  CSortHeaderCtrl m_header;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  bool m_restoredSortPending = false;
  // What the settings held at start (the widths as restored, the sort entry's text): written
  // back only when the view differs.
  std::vector<std::int32_t> m_restoredWidths;
  std::string m_restoredSort;
  SortTimes m_lastSort;
  devices::DeviceTable m_table;
  std::unique_ptr<QTimer> m_prepareTimer;  // after m_table: it goes first
  Clock::time_point m_lastAppend;
  bool m_orderStale = false;  // the control's rows moved since the table's order was made
  bool m_textsAttached = false;  // the list reads its cells from the table
  // The Model texts shown for rows of both protocols, by slot: the table's cell and the mark.
  QHash<std::size_t, QString> m_bothModels;
};

// Styles (grid lines and full-row selection, exactly), the nine columns, then the stored
// widths and sort (RestoreColumnWidths, RestoreSort).
void InitDeviceList(CSortListCtrl& list, const platform::AppSettings& settings);
