#include "gui/platform/Button.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPushButton>
#include <QWidget>

#include "gui/platform/ControlWidgets.h"

namespace platform {
namespace {

bool IsCheckBoxType(DWORD style) {
  const DWORD type = style & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == 5 || type == 6;
}

}  // namespace

BOOL CButton::Create(const QString& caption, DWORD style, const CRect& rect, CWnd* parent, int id) {
  if (GetWidget() != nullptr) {
    return FALSE;
  }
  QWidget* widget = CreateControlWidget(
      IsCheckBoxType(style) ? ControlClass::CheckBox : ControlClass::PushButton, id, caption,
      style | WS_CHILD, 0, parent != nullptr ? parent->GetWidget() : nullptr);
  widget->setGeometry(rect.ToQRect());
  return SubclassWindow(widget);
}

int CButton::GetCheck() const {
  auto* b = qobject_cast<QAbstractButton*>(GetWidget());
  return b != nullptr && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
  auto* b = qobject_cast<QAbstractButton*>(GetWidget());
  if (b != nullptr && b->isCheckable()) {
    b->setChecked(check == BST_CHECKED);
  }
}

UINT CButton::GetState() const {
  auto* b = qobject_cast<QAbstractButton*>(GetWidget());
  if (b == nullptr) {
    return 0;
  }
  return (b->isDown() ? 0x4u : 0u) | static_cast<UINT>(GetCheck());
}

void CButton::SetButtonStyle(UINT style, BOOL redraw) {
  ModifyStyle(BS_TYPEMASK, style & BS_TYPEMASK, redraw ? SWP_FRAMECHANGED : 0);
}

UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFFFFu; }

void CButton::DrawItem(const DRAWITEMSTRUCT& /*dis*/) {}

BOOL CButton::OnClicked() { return FALSE; }

BOOL CButton::OnChildNotify(UINT code, NMHDR* nm, LRESULT* result) {
  if (code == BN_CLICKED && OnClicked()) {
    return TRUE;
  }
  return CWnd::OnChildNotify(code, nm, result);
}

bool CButton::eventFilter(QObject* watched, QEvent* event) {
  QWidget* widget = GetWidget();
  if (watched == widget && widget != nullptr && event->type() == QEvent::Paint &&
      (GetStyle() & BS_TYPEMASK) == BS_OWNERDRAW) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    CDC dc(widget);
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID());
    dis.itemAction = ODA_DRAWENTIRE;
    if (button != nullptr && button->isDown()) dis.itemState |= ODS_SELECTED;
    if (widget->hasFocus()) dis.itemState |= ODS_FOCUS;
    if (!widget->isEnabled()) dis.itemState |= ODS_DISABLED;
    dis.hwndItem = widget;
    dis.hDC = &dc;
    GetClientRect(&dis.rcItem);
    DrawItem(dis);
    return true;
  }
  return CWnd::eventFilter(watched, event);
}

}  // namespace platform
