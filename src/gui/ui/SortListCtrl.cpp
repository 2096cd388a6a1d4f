#include "gui/ui/SortListCtrl.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/devices/NumberTexts.h"
#include "core/devices/VisibleText.h"
#include "core/discovery/RepeatFilter.h"
#include "core/settings/AppSettings.h"

namespace {

const char kSettingsSection[] = "ListCtrls";

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr auto kQuietBeforePreparing = std::chrono::milliseconds(50);
constexpr auto kPreparationSlice = std::chrono::milliseconds(4);
constexpr std::size_t kRowsWorthTrimming = 4096;

// A row's item data: its slot in the table, plus 1 (0 is a row without a record).
std::uintptr_t KeyOfSlot(std::size_t slot) { return static_cast<std::uintptr_t>(slot) + 1; }

// The allocator keeps freed memory for reuse; after a long list the pages go back to the
// system, once the event loop runs again: handing back some hundred megabytes takes about
// 10 ms, which a close or a Search click need not wait for.
void GiveMemoryBackSoon() {
#ifdef __GLIBC__
  static bool pending = false;
  if (pending) return;
  if (QCoreApplication::instance() == nullptr) {
    malloc_trim(0);
    return;
  }
  pending = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    pending = false;
    malloc_trim(0);
  });
#endif
}

}  // namespace

CSortListCtrl::CSortListCtrl() {
  m_table.SetColumnCount(0);  // until RestoreColumnWidths
  m_table.SetKeysAsRowsArrive(true);
}

CSortListCtrl::~CSortListCtrl() {
  if (m_textsAttached) SetItemTextSource(nullptr);
  ReleaseRecords();
}

void CSortListCtrl::ReleaseRecords() {
  const std::size_t rowsHeld = m_table.SlotCount();
  m_table.Clear();
  m_bothModels.clear();
  m_orderStale = false;
  if (m_prepareTimer) m_prepareTimer->stop();
  if (rowsHeld >= kRowsWorthTrimming) GiveMemoryBackSoon();
}

void CSortListCtrl::PreSubclassWindow() {
  CListCtrl::PreSubclassWindow();
  AttachHeader();
  AttachTexts();
}

void CSortListCtrl::AttachTexts() {
  if (m_textsAttached || GetWidget() == nullptr) return;
  m_textsAttached = true;
  // The rows' texts stay in the table: the list reads a row's cells from its record.
  // Device texts are shown as telvio-cli's table shows them: a control or invisible
  // formatting character (a right-to-left override) as an escape, not acting on the text.
  SetItemDisplayFilter(&devices::VisibleText);
  SetItemNoteSource(
      [this](std::uintptr_t key, int column) { return NoteOfCell(key, column); });
  SetItemTextSource([this](std::uintptr_t key, int column) -> const QString* {
    const RowRecord* record = key == 0 ? nullptr : m_table.RecordInSlot(key - 1);
    if (record == nullptr || column < 0 || column >= DEVICE_LIST_COLUMNS) return nullptr;
    const QString& cell = record->row.cells[static_cast<std::size_t>(column)];
    // A device that answered both protocols shows it in its Model cell; the table's cell
    // (what telvio-cli prints and the sort compares) stays the native reply's.
    if (column == COL_MODEL && record->protocols == devices::Protocols::Both) {
      QString& shown = m_bothModels[key - 1];
      shown = cell + QLatin1String(devices::BOTH_PROTOCOLS_MARK);
      return &shown;
    }
    return &cell;
  });
}

platform::CListCtrl::ItemNote CSortListCtrl::NoteOfCell(std::uintptr_t key, int column) const {
  if (column != COL_IP_ADDRESS || key == 0) return {};
  const RowRecord* record = m_table.RecordInSlot(key - 1);
  if (record == nullptr) return {};
  const QString& ip = record->row.cells[COL_IP_ADDRESS];
  const std::size_t count = m_table.MacCountAt(ip);
  if (count < 2) return {};
  const std::vector<QString> macs = m_table.MacsAt(ip);
  const QString who = count >= discovery::MACS_PER_ADDRESS
                              ? QStringLiteral("%1 or more devices").arg(count)
                              : QStringLiteral("%1 devices").arg(count);
  const QString shownIp = devices::VisibleText(ip);
  platform::CListCtrl::ItemNote note;
  note.mark = QStringLiteral("[%1 devices]").arg(count);
  note.tooltip = QStringLiteral("%1 answer at %2:").arg(who, shownIp);
  for (const QString& mac : macs) note.tooltip += QLatin1Char('\n') + devices::VisibleText(mac);
  note.accessibleText = QStringLiteral("%1, %2 answer at this address").arg(shownIp, who);
  return note;
}

void CSortListCtrl::AttachHeader() {
  if (m_header.GetWidget() != nullptr) return;
  platform::CHeaderCtrl* header = GetHeaderCtrl();
  if (header != nullptr && header->GetWidget() != nullptr) {
    m_header.SubclassWindow(header->GetWidget());
  }
}

const platform::MessageMap* CSortListCtrl::GetMessageMap() const {
  static const platform::MessageMap map{
      CListCtrl::GetMessageMap(),
      {platform::MapNotifyReflect(LVN_COLUMNCLICK, &CSortListCtrl::OnColumnHeaderClick),
       platform::MapNotifyReflect(LVN_KEYDOWN, &CSortListCtrl::OnKeyDown)}};
  return &map;
}

int CSortListCtrl::AppendRow(std::span<const QString> texts) {
  devices::DeviceRecord record;
  for (std::size_t i = 0; i < texts.size() && i < record.row.cells.size(); ++i) {
    record.row.cells[i] = texts[i];
  }
  return AppendRecord(std::move(record));
}

int CSortListCtrl::AppendRecord(devices::DeviceRecord record) {
  if (IsFull()) return -1;
  const int n = GetItemCount();
  // The usual Index text, the row's number, is the shared one that renumbering uses.
  devices::ShareNumberText(record.row.cells[COL_INDEX], static_cast<std::size_t>(n));
  AttachTexts();
  const int r = InsertItem(n, QString());  // its texts are the record's
  if (r < 0) return -1;
  const std::size_t slot = m_table.SlotCount();
  if (!m_table.Append(std::move(record))) {
    DeleteItem(r);
    return -1;
  }
  // The control put the row elsewhere than at the bottom: SyncOrder mends the table's order.
  if (r != n) m_orderStale = true;
  SetItemData(r, KeyOfSlot(slot));
  SchedulePreparation();
  return r;
}

devices::ReplyVerdict CSortListCtrl::AddReply(const discovery::SearchReply& reply) {
  SyncOrder();  // the Index of the new row counts the rows shown
  devices::DeviceRecord record;
  const std::size_t otherMacs = m_table.OtherMacCount();
  const devices::ReplyVerdict verdict = m_table.Admit(reply, 0, record);
  // A native reply that joined an ONVIF row changed that row's cells.
  if (verdict == devices::ReplyVerdict::JoinedOnvifRow) RedrawChangedRows();
  if (verdict != devices::ReplyVerdict::Listed) {
    // Another device at a listed address: its row's mark and tooltip count it.
    if (m_table.OtherMacCount() != otherMacs && GetItemCount() > 0) {
      RedrawItems(0, GetItemCount() - 1);
    }
    return verdict;
  }
  SetRedraw(FALSE);
  AppendRecord(std::move(record));
  SetRedraw(TRUE);
  return verdict;
}

int CSortListCtrl::AddOnvif(devices::DeviceRecord record) {
  SyncOrder();  // the Index of the new row counts the rows shown
  AttachTexts();
  const std::size_t slot = m_table.SlotCount();
  const bool listed = m_table.AddOnvif(std::move(record)) != nullptr;
  RedrawChangedRows();
  if (!listed) return -1;
  const int n = GetItemCount();
  SetRedraw(FALSE);
  const int r = InsertItem(n, QString());  // its texts are the record's
  SetRedraw(TRUE);
  if (r < 0) return -1;
  if (r != n) m_orderStale = true;
  SetItemData(r, KeyOfSlot(slot));
  SchedulePreparation();
  return r;
}

void CSortListCtrl::RedrawChangedRows() {
  // Rarely more than a few rows, and the view repaints only those it shows.
  if (!m_table.TakeChangedSlots().empty() && GetItemCount() > 0) {
    RedrawItems(0, GetItemCount() - 1);
  }
}

void CSortListCtrl::RemoveAllRows() {
  DeleteAllItems();  // first: the list's rows read their texts from the records
  ReleaseRecords();
}

void CSortListCtrl::OnDestroy() {
  RemoveAllRows();
  SetItemTextSource(nullptr);  // the widget may outlive this object
  m_textsAttached = false;
  CListCtrl::OnDestroy();
}

RowRecord* CSortListCtrl::GetRowRecord(int row) {
  const std::uintptr_t key = GetItemData(row);
  return key == 0 ? nullptr : m_table.RecordInSlot(key - 1);
}

const RowRecord* CSortListCtrl::GetRowRecord(int row) const {
  const std::uintptr_t key = GetItemData(row);
  return key == 0 ? nullptr : m_table.RecordInSlot(key - 1);
}

void CSortListCtrl::RestoreColumnWidths(const platform::AppSettings& settings) {
  m_table.SetColumnCount(DEVICE_LIST_COLUMNS);
  AttachHeader();
  const auto block = settings.GetProfileBinary(kSettingsSection, std::to_string(GetDlgCtrlID()));
  if (block && !block->empty()) {
    m_header.Serialize(*block);
    m_header.Invalidate(TRUE);
  }
  m_restoredWidths.clear();
  for (int i = 0; i < m_header.GetItemCount(); ++i) m_restoredWidths.push_back(m_header.GetItemWidth(i));
}

namespace {

std::string SortEntry(int id) { return "Sort" + std::to_string(id); }

std::string SortValue(int column, bool ascending) {
  return std::to_string(column) + (ascending ? " ascending" : " descending");
}

}  // namespace

void CSortListCtrl::RestoreSort(const platform::AppSettings& settings) {
  const std::optional<std::string> value = settings.GetProfileString(kSettingsSection, SortEntry(GetDlgCtrlID()));
  if (!value) return;
  m_restoredSort = *value;
  for (int column = 1; column < DEVICE_LIST_COLUMNS; ++column) {
    for (const bool ascending : {true, false}) {
      if (*value != SortValue(column, ascending)) continue;
      m_sortColumn = column;
      m_sortAscending = ascending;
      m_restoredSortPending = true;
      AttachHeader();
      m_header.ShowSortIndicator(column, ascending);
      return;
    }
  }
}

void CSortListCtrl::ApplyRestoredSort() {
  if (!m_restoredSortPending || GetItemCount() == 0) return;
  m_restoredSortPending = false;
  SortByColumn();
}

bool CSortListCtrl::SaveViewState(const platform::AppSettings& settings) {
  std::vector<std::pair<std::string, std::string>> changed;
  std::vector<std::int32_t> widths;
  for (int i = 0; i < m_header.GetItemCount(); ++i) widths.push_back(m_header.GetItemWidth(i));
  if (!widths.empty() && widths != m_restoredWidths) {
    changed.emplace_back(std::to_string(GetDlgCtrlID()),
                         platform::BinaryValueText(platform::MakeWidthBlock(widths)));
  }
  if (m_sortColumn > 0) {
    const std::string sort = SortValue(m_sortColumn, m_sortAscending);
    if (sort != m_restoredSort) changed.emplace_back(SortEntry(GetDlgCtrlID()), sort);
  }
  if (changed.empty()) return true;
  if (!settings.WriteProfileStrings(kSettingsSection, changed)) return false;
  m_restoredWidths = widths;
  if (m_sortColumn > 0) m_restoredSort = SortValue(m_sortColumn, m_sortAscending);
  return true;
}

QString CSortListCtrl::SelectedRowsText() const {
  int row = GetNextItem(-1, LVNI_SELECTED);
  if (row < 0) return {};
  QStringList cells;
  for (const DeviceListColumn& column : kDeviceListColumns) cells.append(QString::fromUtf16(column.title));
  QString text = cells.join(u'\t') + u'\n';
  for (; row >= 0; row = GetNextItem(row, LVNI_SELECTED)) {
    cells.clear();
    for (int column = 0; column < DEVICE_LIST_COLUMNS; ++column) {
      cells.append(devices::VisibleText(GetItemText(row, column)));
    }
    text += cells.join(u'\t') + u'\n';
  }
  return text;
}

void CSortListCtrl::OnKeyDown(platform::NMHDR* nm, LRESULT* result) {
  if (result != nullptr) *result = 0;
  const auto* key = reinterpret_cast<const platform::NMLVKEYDOWN*>(nm);
  if (key == nullptr || key->wVKey != 'C' || key->flags != MK_CONTROL) return;
  const QString text = SelectedRowsText();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!text.isEmpty() && clipboard != nullptr) clipboard->setText(text);
}

void CSortListCtrl::OnColumnHeaderClick(platform::NMHDR* nm, LRESULT* result) {
  if (result != nullptr) *result = 0;
  if (nm == nullptr) return;
  const int k = reinterpret_cast<platform::NMLISTVIEW*>(nm)->iSubItem;
  if (k == 0) return;  // the Index column is not a sort key
  m_restoredSortPending = false;
  m_sortAscending = k == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = k;
  AttachHeader();
  m_header.ShowSortIndicator(k, m_sortAscending);
  SortByColumn();
}

void CSortListCtrl::SortByColumn() {
  const int rows = GetItemCount();
  if (rows == 0) return;
  SyncOrder();
  devices::DeviceTable::OrderTimes times;
  const std::vector<int> moved = m_table.SortedOrder(m_sortColumn, m_sortAscending, &times);
  const auto t2 = Clock::now();
  if (ReorderItems(moved)) {
    m_table.ApplyOrder(moved);
    // Renumber from the top: the Index cells are the records'.
    m_table.Renumber();
    RedrawItems(0, rows - 1);
  }
  const auto t3 = Clock::now();
  m_lastSort = {rows, times.keysMs, times.orderMs, Ms(t3 - t2), times.ranksReady};
}

void CSortListCtrl::SyncOrder() {
  const auto rows = static_cast<std::size_t>(GetItemCount());
  if (!m_orderStale && m_table.RowCount() == rows && rows == m_table.SlotCount()) return;
  m_orderStale = false;
  // Rows were moved or removed by other means than this class's: find each row's slot again
  // by its key.
  std::vector<std::uint32_t> order;
  order.reserve(rows);
  std::vector<bool> seen(m_table.SlotCount(), false);
  const std::vector<std::uintptr_t> keys = GetAllItemData();
  for (std::size_t row = 0; row < keys.size(); ++row) {
    const std::uintptr_t key = keys[row];
    if (key == 0 || key - 1 >= seen.size() || seen[key - 1]) {
      // A row without a record of its own: give it an empty one.
      const std::size_t slot = m_table.SlotCount();
      m_table.AppendEmpty();
      seen.push_back(true);
      SetItemData(static_cast<int>(row), KeyOfSlot(slot));
      order.push_back(static_cast<std::uint32_t>(slot));
      continue;
    }
    seen[key - 1] = true;
    order.push_back(static_cast<std::uint32_t>(key - 1));
  }
  m_table.SetOrder(std::move(order));
}

void CSortListCtrl::SchedulePreparation() {
  m_lastAppend = Clock::now();
  if (!m_prepareTimer) {
    m_prepareTimer = std::make_unique<QTimer>();
    m_prepareTimer->setSingleShot(true);
    QObject::connect(m_prepareTimer.get(), &QTimer::timeout, [this] { PrepareKeysSlice(); });
  }
  if (!m_prepareTimer->isActive()) m_prepareTimer->start(kQuietBeforePreparing);
}

void CSortListCtrl::PrepareKeysSlice() {
  const auto now = Clock::now();
  if (now - m_lastAppend < kQuietBeforePreparing) {  // rows still arriving: wait for quiet
    m_prepareTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(
        kQuietBeforePreparing - (now - m_lastAppend) + std::chrono::milliseconds(1)));
    return;
  }
  if (!m_table.PrepareKeys(now + kPreparationSlice)) m_prepareTimer->start(0);  // the rest later
}

void InitDeviceList(CSortListCtrl& list, const platform::AppSettings& settings) {
  list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  for (int i = 0; i < DEVICE_LIST_COLUMNS; ++i) {
    list.InsertColumn(i, QString::fromUtf16(kDeviceListColumns[i].title), LVCFMT_LEFT,
                      kDeviceListColumns[i].width);
  }
  list.RestoreColumnWidths(settings);
  list.RestoreSort(settings);
}
