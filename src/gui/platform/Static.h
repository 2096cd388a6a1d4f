#pragma once
// Static text. Its paint asks the parent for colours (OnCtlColor with CTLCOLOR_STATIC): the
// answered brush fills the background unless it is the hollow stock brush, then the text is
// drawn in the DC's text colour and background mode. A hollow brush draws no background,
// so whatever the parent painted shows through.
#include "gui/platform/Wnd.h"

constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_NOPREFIX = 0x80;

namespace platform {

class CStatic : public CWnd {
 public:
  CStatic() = default;
  BOOL Create(const QString& text, DWORD style, const CRect& rect, CWnd* parent, int id);
};

}  // namespace platform
