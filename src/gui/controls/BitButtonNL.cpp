#include "gui/controls/BitButtonNL.h"

#include <QChar>

using platform::CDC;
using platform::CPoint;
using platform::CRect;
using platform::CSize;
using platform::CWnd;
using platform::HBITMAP;

CBitButtonNL::CBitButtonNL() = default;

CBitButtonNL::~CBitButtonNL() {
  DeleteBitmaps();
  m_font.DeleteObject();
  if (m_cursor != nullptr) {
    platform::DestroyCursor(m_cursor);
    m_cursor = nullptr;
  }
}

void CBitButtonNL::PreSubclassWindow() {
  m_buttonType = GetStyle() & BS_TYPEMASK;
  if (m_buttonType == BS_DEFPUSHBUTTON) {
    m_buttonType = BS_PUSHBUTTON;
  }
  if (m_buttonType != BS_OWNERDRAW) {
    ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, SWP_FRAMECHANGED);
  }

  platform::HFONT font = GetFont();
  if (font == nullptr) {
    font = static_cast<platform::HFONT>(platform::GetStockObject(SYSTEM_FONT));
  }
  platform::GetObjectW(font, static_cast<int>(sizeof(m_logFont)), &m_logFont);
  RebuildFont();

  CButton::PreSubclassWindow();
}

void CBitButtonNL::DeleteBitmaps() {
  for (BitmapSlot& slot : m_bitmaps) {
    if (slot.handle != nullptr) {
      platform::DeleteObject(slot.handle);
    }
    slot = BitmapSlot{};
  }
}

BOOL CBitButtonNL::SetStateBitmaps(HBITMAP normal, HBITMAP pressed, HBITMAP hover,
                                   HBITMAP disabled) {
  DeleteBitmaps();
  if (normal == nullptr) {
    Invalidate(TRUE);
    return TRUE;
  }

  const HBITMAP given[4] = {normal, pressed, hover, disabled};
  for (int i = 0; i < 4; ++i) {
    if (given[i] == nullptr) {
      continue;
    }
    BitmapSlot& slot = m_bitmaps[i];
    slot.handle = given[i];
    BITMAP info;
    if (platform::GetObjectW(given[i], static_cast<int>(sizeof(info)), &info) == 0) {
      // Everything this call stored goes, the unreadable handle included; later handles
      // were never taken and stay the caller's.
      DeleteBitmaps();
      return FALSE;
    }
    slot.width = info.bmWidth;
    slot.height = info.bmHeight;
  }
  Invalidate(TRUE);
  return TRUE;
}

// ---- setters ----------------------------------------------------------------------------

void CBitButtonNL::RepaintIf(BOOL repaint) {
  if (repaint) {
    Invalidate(TRUE);
  }
}

void CBitButtonNL::RebuildFont() {
  m_font.DeleteObject();
  m_font.CreateFontIndirect(&m_logFont);
}

CBitButtonNL& CBitButtonNL::SetCaptionVisible(BOOL show, BOOL repaint) {
  m_showCaption = show;
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontBold(BOOL bold, BOOL repaint) {
  m_logFont.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  RebuildFont();
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontFace(const QString& face, BYTE charSet, BOOL repaint) {
  // The face field keeps 31 units and a terminator; a longer name is cut there, never in
  // the middle of a surrogate pair.
  QString name = face;
  constexpr int kMaxUnits = LF_FACESIZE - 1;
  if (name.size() > kMaxUnits) {
    const bool splitsPair = QChar::isHighSurrogate(name.at(kMaxUnits - 1).unicode());
    name.truncate(splitsPair ? kMaxUnits - 1 : kMaxUnits);
  }
  m_logFont.lfCharSet = charSet;
  platform::SetFaceName(m_logFont, name);
  RebuildFont();
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontUnderline(BOOL underline, BOOL repaint) {
  m_logFont.lfUnderline = static_cast<BYTE>(underline & 0xFF);
  RebuildFont();
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontItalic(BOOL italic, BOOL repaint) {
  m_logFont.lfItalic = static_cast<BYTE>(italic & 0xFF);
  RebuildFont();
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontPointSize(int points, BOOL repaint) {
  const CDC screen;
  m_logFont.lfHeight = -platform::MulDiv(screen.GetDeviceCaps(LOGPIXELSY), points * 10, 720);
  m_logFont.lfWidth = 0;
  RebuildFont();
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetLogFont(LOGFONTW logFont, BOOL repaint) {
  m_logFont = logFont;
  RebuildFont();
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetCaptionShadow(BOOL on, int dx, int dy, BOOL repaint) {
  m_shadow = on;
  m_shadowOffsetX = dx;
  m_shadowOffsetY = dy;
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetShadowColor(COLORREF color, BOOL repaint) {
  m_shadowColor = color;
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetDisabledEmboss(BOOL emboss, BOOL repaint) {
  m_embossDisabled = emboss;
  RepaintIf(repaint);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFocusRectVisible(BOOL show, BOOL repaint) {
  m_drawFocusRect = show;
  if (repaint) Invalidate(TRUE);
  return *this;
}

// ---- painting ---------------------------------------------------------------------------

void CBitButtonNL::DrawItem(const platform::DRAWITEMSTRUCT& dis) {
  CDC* dc = CDC::FromHandle(dis.hDC);
  if (dc == nullptr) {
    return;
  }
  m_pressed = (dis.itemState & ODS_SELECTED) != 0 ? TRUE : FALSE;
  m_focused = (dis.itemState & ODS_FOCUS) != 0 ? TRUE : FALSE;
  m_disabled = (dis.itemState & ODS_DISABLED) != 0 ? TRUE : FALSE;

  dc->SetBkMode(TRANSPARENT);
  const QString caption = GetWindowTextW();
  const CRect item = dis.rcItem;
  CRect captionRect = item;

  if (m_bitmaps[kNormal].handle != nullptr) {
    dc->SetBkColor(RGB(255, 255, 255));
    PaintBitmap(dc, caption.isEmpty() ? FALSE : TRUE, item, &captionRect, m_pressed, m_disabled);
  }
  if (!caption.isEmpty() && m_showCaption) {
    PaintCaption(dc, caption, item, &captionRect, m_pressed, m_disabled);
  }
  if (m_drawFocusRect && m_focused) {
    CRect focus = item;
    focus.DeflateRect(m_focusInsetX, m_focusInsetY);
    if (m_pressed) {
      focus.OffsetRect(m_pressOffsetX, m_pressOffsetY);
    }
    dc->SetTextColor(RGB(255, 255, 255));
    dc->SetBkColor(RGB(0, 0, 0));
    dc->DrawFocusRect(focus);
  }
}

void CBitButtonNL::PaintBitmap(CDC* dc, BOOL /*hasCaption*/, const CRect& item, CRect* /*caption*/,
                               BOOL pressed, BOOL disabled) {
  int index = kNormal;
  if (disabled) {
    index = m_bitmaps[kDisabled].handle != nullptr ? kDisabled : kNormal;
  } else if (pressed) {
    index = m_bitmaps[kPressed].handle != nullptr ? kPressed : kNormal;
  } else if (m_hover) {
    index = m_bitmaps[kHover].handle != nullptr ? kHover : kNormal;
  }
  const BitmapSlot& slot = m_bitmaps[index];
  if (slot.handle == nullptr) {
    return;
  }

  int x = item.left;
  int y = item.top;
  if (pressed && index == kNormal) {
    x += m_pressOffsetX;
    y += m_pressOffsetY;
  }

  CDC source;
  source.CreateCompatibleDC(dc);
  if (disabled && index == kNormal) {
    // No disabled bitmap: render a copy of the normal one in the disabled look.
    platform::CBitmap copy;
    copy.CreateCompatibleBitmap(dc, slot.width, slot.height);
    CDC target;
    target.CreateCompatibleDC(dc);
    target.SetBkColor(RGB(255, 255, 255));
    const HBITMAP oldSource = source.SelectObject(slot.handle);
    const HBITMAP oldTarget = target.SelectObject(static_cast<HBITMAP>(copy));
    target.BitBlt(0, 0, slot.width, slot.height, &source, 0, 0, SRCCOPY);
    target.SelectObject(oldTarget);
    source.SelectObject(oldSource);
    target.DeleteDC();
    dc->DrawState(CPoint(x, y), CSize(slot.width, slot.height), static_cast<HBITMAP>(copy),
                  DST_BITMAP | DSS_DISABLED);
    copy.DeleteObject();
  } else {
    const HBITMAP old = source.SelectObject(slot.handle);
    dc->BitBlt(x, y, slot.width, slot.height, &source, 0, 0, SRCCOPY);
    source.SelectObject(old);
  }
  source.DeleteDC();
}

void CBitButtonNL::PlaceCaptionBox(BYTE align, const CRect& area, CRect* box) {
  const int w = area.Width() - box->Width();
  const int h = area.Height() - box->Height();
  int dx = 0;
  switch (align) {
    case 0:
      dx = w / 5;
      break;
    case 1:
      dx = 4 * w / 5;
      break;
    case 2:
      dx = w / 2;
      break;
    default:
      return;
  }
  box->OffsetRect(dx, h / 2 - 1);
}

void CBitButtonNL::PaintCaption(CDC* dc, const QString& text, const CRect& /*item*/, CRect* caption,
                                BOOL /*pressed*/, BOOL /*disabled*/) {
  if (m_pressed) {
    caption->OffsetRect(m_pressOffsetX, m_pressOffsetY);
  }
  const CRect area = *caption;

  const int oldMode = dc->GetBkMode();
  const COLORREF oldText = dc->GetTextColor();
  const COLORREF oldBack = dc->GetBkColor();
  dc->SetBkMode(TRANSPARENT);
  const platform::HFONT oldFont = dc->SelectObject(static_cast<platform::HFONT>(m_font));

  dc->DrawTextW(text, caption, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  PlaceCaptionBox(m_captionAlign, area, caption);

  constexpr UINT kFormat = DT_WORDBREAK | DT_CENTER;
  if (m_disabled && m_embossDisabled) {
    CRect raised = *caption;
    raised.OffsetRect(1, 1);
    dc->SetTextColor(platform::GetSysColor(COLOR_BTNHIGHLIGHT));
    dc->DrawTextW(text, &raised, kFormat);
    dc->SetTextColor(platform::GetSysColor(COLOR_BTNSHADOW));
    dc->DrawTextW(text, caption, kFormat);
  } else if (m_pressed) {
    dc->SetTextColor(m_captionColorPressed);
    dc->DrawTextW(text, caption, kFormat);
  } else {
    if (m_shadow) {
      CRect shadow = *caption;
      shadow.OffsetRect(m_shadowOffsetX, m_shadowOffsetY);
      dc->SetTextColor(m_shadowColor);
      dc->DrawTextW(text, &shadow, kFormat);
    }
    dc->SetTextColor(m_hover ? m_captionColorHover : m_captionColorNormal);
    dc->DrawTextW(text, caption, kFormat);
  }

  dc->SetBkMode(oldMode);
  if (oldFont != nullptr) {
    dc->SelectObject(oldFont);
  }
  dc->SetTextColor(oldText);
  dc->SetBkColor(oldBack);
}

// ---- pointer, focus, cursor, click ------------------------------------------------------

void CBitButtonNL::Play(const SoundSlot& sound) {
  // There is no sound service to hand the slot to; a silent slot and a set one behave
  // alike here.
  (void)sound;
}

void CBitButtonNL::OnMouseMove(UINT flags, CPoint point) {
  CButton::OnMouseMove(flags, point);

  CPoint screen = point;
  ClientToScreen(&screen);
  const CWnd* under = platform::WindowFromPoint(screen);

  // A drag that started elsewhere does not light the button.
  if ((flags & MK_LBUTTON) != 0 && !m_hover) {
    return;
  }
  if (under == this) {
    if (m_hover) {
      return;
    }
    m_hover = TRUE;
    Invalidate(TRUE);
    if (m_hoverSound.sound != nullptr) {
      Play(m_hoverSound);
    }
    TrackMouseLeave();
  } else if (m_hover) {
    m_hover = FALSE;
    Invalidate(TRUE);
  }
}

LRESULT CBitButtonNL::OnMouseLeave() {
  if (m_hover) {
    m_hover = FALSE;
    Invalidate(TRUE);
  }
  return 0;
}

void CBitButtonNL::OnKillFocus(CWnd* newWnd) {
  CButton::OnKillFocus(newWnd);
  if (m_hover) {
    m_hover = FALSE;
    Invalidate(TRUE);
  }
}

BOOL CBitButtonNL::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
  if (m_cursor != nullptr) {
    platform::SetCursor(m_cursor);
    return TRUE;
  }
  return CButton::OnSetCursor(wnd, hitTest, message);
}

BOOL CBitButtonNL::OnClicked() {
  SetFocus();
  if (m_clickSound.sound != nullptr) {
    Play(m_clickSound);
  }
  return FALSE;  // the parent's own handler of the click follows
}
