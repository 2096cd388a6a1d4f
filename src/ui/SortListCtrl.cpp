#include "ui/SortListCtrl.h"

#include <QCollator>
#include <QLocale>
#include <string>

#include "platform/AppSettings.h"
#include "ui/DottedQuad.h"

const DeviceListColumn kDeviceListColumns[DEVICE_LIST_COLUMNS] = {
    {u"Index", 50},       {u"Model", 80},        {u"Device Name", 100},
    {u"IP address", 100}, {u"Subnet Mask", 100}, {u"MAC", 100},
    {u"HTTP Port", 80},   {u"RTSP Port", 80},    {u"Channels", 80},
};

namespace {
const char kSettingsSection[] = "ListCtrls";
}

CSortListCtrl::CSortListCtrl() = default;

CSortListCtrl::~CSortListCtrl() = default;

void CSortListCtrl::PreSubclassWindow() {
  CListCtrl::PreSubclassWindow();
  AttachHeader();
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
      {platform::MapNotifyReflect(LVN_COLUMNCLICK, &CSortListCtrl::OnColumnHeaderClick)}};
  return &map;
}

int CSortListCtrl::AppendRow(std::span<const QString> texts) {
  const auto text = [&](int column) -> QString {
    return static_cast<std::size_t>(column) < texts.size() ? texts[column] : QString();
  };
  const int n = GetItemCount();
  const int r = InsertItem(n, text(0));
  if (r < 0) return -1;
  auto record = std::make_unique<RowRecord>();
  record->cellTexts.resize(static_cast<std::size_t>(m_columnCount));
  if (m_columnCount > 0) record->cellTexts[0] = text(0);
  for (int i = 1; i < m_columnCount; ++i) {
    SetItemText(r, i, text(i));
    record->cellTexts[i] = text(i);
  }
  SetItemData(r, reinterpret_cast<std::uintptr_t>(record.get()));
  if (m_columnCount > IP_ADDRESS_COLUMN) m_ipAddresses.insert(record->cellTexts[IP_ADDRESS_COLUMN]);
  m_records.push_back(std::move(record));
  return r;
}

void CSortListCtrl::FreeRecords() {
  if (GetWidget() != nullptr) {
    for (int i = 0; i < GetItemCount(); ++i) SetItemData(i, 0);
  }
  m_records.clear();
  m_ipAddresses.clear();
}

void CSortListCtrl::RemoveAllRows() {
  FreeRecords();
  DeleteAllItems();
}

void CSortListCtrl::OnDestroy() {
  FreeRecords();
  CListCtrl::OnDestroy();
}

RowRecord* CSortListCtrl::GetRowRecord(int row) const {
  return reinterpret_cast<RowRecord*>(GetItemData(row));
}

bool CSortListCtrl::HasIpAddress(const QString& ip) const { return m_ipAddresses.contains(ip); }

void CSortListCtrl::RestoreColumnWidths() {
  RestoreColumnWidths(platform::AppSettings(platform::AppSettings::DefaultPath()));
}

void CSortListCtrl::RestoreColumnWidths(const platform::AppSettings& settings) {
  m_columnCount = DEVICE_LIST_COLUMNS;
  AttachHeader();
  const auto block = settings.GetProfileBinary(kSettingsSection, std::to_string(GetDlgCtrlID()));
  if (!block || block->empty()) return;
  m_header.Serialize(*block);
  m_header.Invalidate(TRUE);
}

void CSortListCtrl::OnColumnHeaderClick(platform::NMHDR* nm, LRESULT* result) {
  if (result != nullptr) *result = 0;
  if (nm == nullptr) return;
  const int k = reinterpret_cast<platform::NMLISTVIEW*>(nm)->iSubItem;
  if (k == 0) return;  // the Index column is not a sort key
  m_sortAscending = k == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = k;
  AttachHeader();
  m_header.ShowSortIndicator(k, m_sortAscending);
  SortByColumn();
}

void CSortListCtrl::SortByColumn() {
  const int rows = GetItemCount();
  if (rows == 0) return;
  // Keys once per row, not once per comparison: 10,000 rows take some 130,000 comparisons.
  QCollator collator{QLocale::system()};
  collator.setCaseSensitivity(Qt::CaseSensitive);
  for (int i = 0; i < rows; ++i) {
    RowRecord* record = GetRowRecord(i);
    if (record == nullptr) continue;
    const QString& text = Cell(*record, m_sortColumn);
    if (m_sortColumn == IP_ADDRESS_COLUMN) {
      record->sortKey.address = ParseDottedQuad(text);
    } else {
      record->sortKey.text = collator.sortKey(text);
    }
  }
  SortItems(&CSortListCtrl::CompareThunk, reinterpret_cast<LPARAM>(this));

  for (int i = 0; i < rows; ++i) {
    RowRecord* record = GetRowRecord(i);
    if (record != nullptr) record->sortKey.text.reset();
    const QString number = QString::number(i + 1);
    if (SetItemText(i, 0, number) && record != nullptr && !record->cellTexts.empty()) {
      record->cellTexts[0] = number;
    }
  }
}

int CSortListCtrl::CompareThunk(LPARAM first, LPARAM second, LPARAM self) {
  const auto* a = reinterpret_cast<const RowRecord*>(first);
  const auto* b = reinterpret_cast<const RowRecord*>(second);
  if (a == nullptr || b == nullptr)
    return (a == nullptr) - (b == nullptr);  // rows without records last
  return reinterpret_cast<const CSortListCtrl*>(self)->CompareRows(*a, *b);
}

int CSortListCtrl::CompareRows(const RowRecord& first, const RowRecord& second) const {
  if (m_sortColumn == IP_ADDRESS_COLUMN) {
    const std::uint32_t a = first.sortKey.address;
    const std::uint32_t b = second.sortKey.address;
    if (a == b) return 0;
    return (a > b) == m_sortAscending ? 1 : -1;
  }
  if (!first.sortKey.text || !second.sortKey.text) return 0;
  const int order = first.sortKey.text->compare(*second.sortKey.text);
  return m_sortAscending ? order : -order;
}

const QString& CSortListCtrl::Cell(const RowRecord& record, int column) {
  static const QString empty;
  return column >= 0 && static_cast<std::size_t>(column) < record.cellTexts.size()
             ? record.cellTexts[column]
             : empty;
}

void InitDeviceList(CSortListCtrl& list) {
  InitDeviceList(list, platform::AppSettings(platform::AppSettings::DefaultPath()));
}

void InitDeviceList(CSortListCtrl& list, const platform::AppSettings& settings) {
  list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  for (int i = 0; i < DEVICE_LIST_COLUMNS; ++i) {
    list.InsertColumn(i, QString::fromUtf16(kDeviceListColumns[i].title), LVCFMT_LEFT,
                      kDeviceListColumns[i].width);
  }
  list.RestoreColumnWidths(settings);
}
