#pragma once
// The device list: a report list whose rows each carry a RowRecord with copies of their cell
// texts, sorted by a click on a column header (the Index column excepted) and renumbered
// after every sort.
#include <QCollatorSortKey>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/ListCtrl.h"
#include "ui/SortHeaderCtrl.h"

namespace platform {
class AppSettings;
}

// The item data of every row, owned by the list.
struct RowRecord {
  std::vector<QString> cellTexts;  // what each cell shows, by column
  std::uint32_t deviceInfo = 0;

  // Scratch of the sort in progress: the row's key for the sorted column.
  struct SortKey {
    std::uint32_t address = 0;
    std::optional<QCollatorSortKey> text;
  } sortKey;
};

struct DeviceListColumn {
  const char16_t* title;
  int width;
};

constexpr int DEVICE_LIST_COLUMNS = 9;
constexpr int IP_ADDRESS_COLUMN = 3;
extern const DeviceListColumn kDeviceListColumns[DEVICE_LIST_COLUMNS];

class CSortListCtrl : public platform::CListCtrl {
 public:
  CSortListCtrl();
  ~CSortListCtrl() override;

  // Appends a row at the bottom with one text per column (missing ones are empty) and a
  // RowRecord whose deviceInfo is 0. Answers the row, or -1 when the list refused it.
  int AppendRow(std::span<const QString> texts);
  // Frees every RowRecord and deletes every row. The sort state and the indicator stay.
  void RemoveAllRows();

  // The record of a row; nullptr for a bad row.
  RowRecord* GetRowRecord(int row) const;
  // Whether a row's IP address cell reads exactly `ip` (the first row with it wins).
  bool HasIpAddress(const QString& ip) const;

  // Sets the column count of the records to 9 and applies the stored widths of section
  // "ListCtrls", entry = control id in decimal, from the application's settings (or those
  // given).
  void RestoreColumnWidths();
  void RestoreColumnWidths(const platform::AppSettings& settings);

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
  // Order of two rows by the sorted column: negative puts `first` before `second`.
  int CompareRows(const RowRecord& first, const RowRecord& second) const;

 private:
  static int CompareThunk(LPARAM first, LPARAM second, LPARAM self);
  void AttachHeader();
  void SortByColumn();
  void FreeRecords();
  static const QString& Cell(const RowRecord& record, int column);

  CSortHeaderCtrl m_header;
  int m_columnCount = 0;
  int m_sortColumn = -1;
  bool m_sortAscending = true;

  std::vector<std::unique_ptr<RowRecord>> m_records;
  QSet<QString> m_ipAddresses;
};

// Styles (grid lines and full-row selection, exactly), the nine columns, then the stored
// widths (RestoreColumnWidths).
void InitDeviceList(CSortListCtrl& list);
void InitDeviceList(CSortListCtrl& list, const platform::AppSettings& settings);
