#pragma once
// Four-field IPv4 address input. Field 1 is the top byte of the address value. A blank
// field reads as 0; a typed value over 255 becomes 255. A dot or a third digit moves on to
// the next field, Backspace at the start of a field moves back, pasting a dotted quad fills
// all four fields.
#include "gui/platform/Wnd.h"

namespace platform {

class CIPAddressCtrl : public CWnd {
 public:
  CIPAddressCtrl() = default;
  BOOL Create(DWORD style, const CRect& rect, CWnd* parent, int id);

  // Answers the number of non-blank fields.
  int GetAddress(DWORD& address) const;
  int GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const;
  void SetAddress(DWORD address);
  void ClearAddress();
};

}  // namespace platform
