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
    if (button != nullptr && button->isDown()) dis.itemState |= ODS_SELECTED;
    if (widget->hasFocus()) dis.itemState |= ODS_FOCUS;
    if (!widget->isEnabled()) dis.itemState |= ODS_DISABLED;
    dis.hDC = &dc;
    GetClientRect(&dis.rcItem);
    DrawItem(dis);
    return true;
  }
  return CWnd::eventFilter(watched, event);
}

}  // namespace platform
