#include "gui/ui/SortHeaderCtrl.h"

#include "core/settings/AppSettings.h"

void CSortHeaderCtrl::ShowSortIndicator(int column, bool ascending) {
  const int count = GetItemCount();
  for (int i = 0; i < count; ++i) {
    const int format = GetItemFormat(i);
    if (format >= 0) SetItemFormat(i, format & ~(HDF_SORTUP | HDF_SORTDOWN));
  }
  const int format = GetItemFormat(column);
  if (format >= 0) SetItemFormat(column, format | (ascending ? HDF_SORTUP : HDF_SORTDOWN));
  Invalidate(TRUE);
}

bool CSortHeaderCtrl::Serialize(std::span<const std::uint8_t> block) {
  const auto widths = platform::ReadWidthBlock(block, GetItemCount());
  if (!widths) return false;
  for (std::size_t i = 0; i < widths->size(); ++i) {
    const std::int32_t width = (*widths)[i];
    if (width >= 0 && width <= LARGEST_STORED_WIDTH) SetItemWidth(static_cast<int>(i), width);
  }
  return true;
}

const platform::MessageMap* CSortHeaderCtrl::GetMessageMap() const {
  static const platform::MessageMap map{CHeaderCtrl::GetMessageMap(), {}};
  return &map;
}
