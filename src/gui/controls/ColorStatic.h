#pragma once
// Static text in a colour of its own, by default on a transparent background so that it lies
// directly on the skin the parent paints. Because it does not clear its own background, it
// has the parent repaint the area under it before every text or font change.
#include <QString>

#include "gui/platform/Gdi.h"
#include "gui/platform/Static.h"
#include "core/platform/Types.h"

class CColorStatic : public platform::CStatic {
 public:
  CColorStatic();
  ~CColorStatic() override;

  // New text colour; repaints the control.
  void SetForeColor(COLORREF color);

  platform::HBRUSH CtlColor(platform::CDC& dc, UINT ctlColor) override;
  LRESULT OnSetText(const QString& text) override;
  LRESULT OnSetFont(platform::HFONT font, BOOL redraw) override;
  void OnDestroy() override;

 protected:
  void RepaintParentBackground();

  BYTE m_transparent;
  platform::CBrush m_backBrush;
  COLORREF m_backColor;
  COLORREF m_textColor;
};
