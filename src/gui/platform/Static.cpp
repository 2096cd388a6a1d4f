#include "gui/platform/Static.h"

#include <QWidget>

#include "gui/platform/ControlWidgets.h"

namespace platform {

BOOL CStatic::Create(const QString& text, DWORD style, const CRect& rect, CWnd* parent, int id) {
  if (GetWidget() != nullptr) {
    return FALSE;
  }
  QWidget* widget = CreateControlWidget(ControlClass::Static, id, text, style | WS_CHILD, 0,
                                        parent != nullptr ? parent->GetWidget() : nullptr);
  widget->setGeometry(rect.ToQRect());
  return SubclassWindow(widget);
}

}  // namespace platform
