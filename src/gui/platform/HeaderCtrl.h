#pragma once
// The header of a report list: item widths and formats; HDF_SORTUP / HDF_SORTDOWN show the
// header's own sort arrow on that item.
#include "gui/platform/Wnd.h"

constexpr UINT HDI_WIDTH = 0x1;
constexpr UINT HDI_TEXT = 0x2;
constexpr UINT HDI_FORMAT = 0x4;

constexpr int HDF_SORTDOWN = 0x200;
constexpr int HDF_SORTUP = 0x400;

namespace platform {

struct HDITEM {
  UINT mask = 0;
  int cxy = 0;
  QString text;
  int fmt = 0;
};

class CHeaderCtrl : public CWnd {
 public:
  CHeaderCtrl() = default;
  int GetItemCount() const;
  BOOL GetItem(int index, HDITEM* item) const;  // fills what item->mask asks for
  BOOL SetItem(int index, const HDITEM* item);
  int GetItemWidth(int index) const;  // -1 for a bad index
  BOOL SetItemWidth(int index, int width);
  int GetItemFormat(int index) const;  // -1 for a bad index
  BOOL SetItemFormat(int index, int format);
};

}  // namespace platform
