#pragma once
// Push button and check box. A push button with the BS_OWNERDRAW type is painted by its
// object: paint requests become DrawItem calls.
#include "gui/platform/Wnd.h"

constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0x1F;
constexpr DWORD BS_FLAT = 0x8000;

// Owner-draw records.
constexpr UINT ODS_SELECTED = 0x1;
constexpr UINT ODS_DISABLED = 0x4;
constexpr UINT ODS_FOCUS = 0x10;

namespace platform {

struct DRAWITEMSTRUCT {
  UINT itemState = 0;  // ODS_SELECTED while pressed, ODS_FOCUS, ODS_DISABLED
  HDC hDC = nullptr;
  CRect rcItem;
};

class CButton : public CWnd {
 public:
  CButton() = default;
  // A new button window (style: BS_* type bits, WS_VISIBLE, WS_DISABLED, BS_FLAT ...).
  BOOL Create(const QString& caption, DWORD style, const CRect& rect, CWnd* parent, int id);

  // Owner draw: called for every paint of a BS_OWNERDRAW button.
  virtual void DrawItem(const DRAWITEMSTRUCT& dis);
  // The button's BN_CLICKED reflected back before the parent sees it; TRUE keeps it from
  // the parent. The base answers FALSE.
  virtual BOOL OnClicked();

  BOOL OnChildNotify(UINT code, NMHDR* nm, LRESULT* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace platform
