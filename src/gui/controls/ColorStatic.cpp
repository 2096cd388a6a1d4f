#include "gui/controls/ColorStatic.h"

using platform::CRect;
using platform::CWnd;

CColorStatic::CColorStatic() {
  m_textColor = platform::GetSysColor(COLOR_BTNTEXT);
  m_backColor = platform::GetSysColor(COLOR_BTNFACE);
  m_backBrush.CreateSolidBrush(m_backColor);
  m_transparent = TRUE;
}

CColorStatic::~CColorStatic() { m_backBrush.DeleteObject(); }

void CColorStatic::SetForeColor(COLORREF color) {
  m_textColor = color;
  Invalidate(TRUE);
}

platform::HBRUSH CColorStatic::CtlColor(platform::CDC& dc, UINT /*ctlColor*/) {
  dc.SetTextColor(m_textColor);
  if (m_transparent) {
    dc.SetBkMode(TRANSPARENT);
    return static_cast<platform::HBRUSH>(platform::GetStockObject(NULL_BRUSH));
  }
  dc.SetBkColor(m_backColor);
  return static_cast<platform::HBRUSH>(m_backBrush);
}

void CColorStatic::RepaintParentBackground() {
  if (!m_transparent) {
    return;
  }
  CWnd* parent = GetParent();
  if (parent == nullptr || parent->GetWidget() == nullptr) {
    return;
  }
  CRect area;
  GetWindowRect(&area);
  parent->ScreenToClient(&area);
  parent->InvalidateRect(&area, TRUE);
}

LRESULT CColorStatic::OnSetText(const QString& text) {
  RepaintParentBackground();
  return CStatic::OnSetText(text);
}

LRESULT CColorStatic::OnSetFont(platform::HFONT font, BOOL redraw) {
  RepaintParentBackground();
  return CStatic::OnSetFont(font, redraw);
}

void CColorStatic::OnDestroy() {
  CStatic::OnDestroy();
  m_backBrush.DeleteObject();
}
