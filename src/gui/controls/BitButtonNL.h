#pragma once
// A push button painted from one bitmap per state (normal, pressed, hover, disabled) that
// follows the pointer so it can show its hover bitmap. It can also draw its window text over
// the bitmap in a font of its own, with a colour per state, a shadow and an embossed look
// when disabled.
#include <QString>

#include "gui/platform/Button.h"
#include "gui/platform/Gdi.h"
#include "gui/platform/Geometry.h"
#include "core/platform/Types.h"

class CBitButtonNL : public platform::CButton {
 public:
  using HBITMAP = platform::HBITMAP;
  using HCURSOR = platform::HCURSOR;
  using CDC = platform::CDC;
  using CRect = platform::CRect;

  // One state bitmap; an empty handle is an empty slot.
  struct BitmapSlot {
    HBITMAP handle = nullptr;
    LONG width = 0;
    LONG height = 0;
  };

  // One sound, in the form the sound player takes.
  struct SoundSlot {
    const char16_t* sound = nullptr;  // none: silent
  };

  enum BitmapIndex { kNormal = 0, kPressed = 1, kHover = 2, kDisabled = 3 };

  CBitButtonNL();
  ~CBitButtonNL() override;

  void PreSubclassWindow() override;
  void DrawItem(const platform::DRAWITEMSTRUCT& dis) override;

  // Takes ownership of the given bitmaps, dropping those held before. A none normal bitmap
  // just clears the button. FALSE, with every slot empty and no repaint, when a bitmap's
  // size cannot be read.
  BOOL SetStateBitmaps(HBITMAP normal, HBITMAP pressed = nullptr, HBITMAP hover = nullptr,
                       HBITMAP disabled = nullptr);

  // Setters: each answers the button so calls can be chained; `repaint` invalidates it.
  virtual CBitButtonNL& SetCaptionVisible(BOOL show, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetFontBold(BOOL bold, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetFontFace(const QString& face, BYTE charSet, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetFontUnderline(BOOL underline, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetFontItalic(BOOL italic, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetFontPointSize(int points, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetLogFont(LOGFONTW logFont, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetCaptionShadow(BOOL on, int dx, int dy, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetShadowColor(COLORREF color, BOOL repaint = TRUE);
  virtual CBitButtonNL& SetDisabledEmboss(BOOL emboss, BOOL repaint = TRUE);
  // Whether the focus rectangle is drawn while the button has the keyboard focus.
  CBitButtonNL& SetFocusRectVisible(BOOL show, BOOL repaint = TRUE);

  // Painting steps of DrawItem, replaceable by a derived button.
  virtual void PaintBitmap(CDC* dc, BOOL hasCaption, const CRect& item, CRect* caption,
                           BOOL pressed, BOOL disabled);
  virtual void PaintCaption(CDC* dc, const QString& text, const CRect& item, CRect* caption,
                            BOOL pressed, BOOL disabled);

  // Moves a measured text box inside the caption rectangle `area` by the placement rule:
  // 0 one fifth, 1 four fifths, 2 half of the free width; always centred vertically (less
  // one pixel). Any other placement leaves the box where it is.
  static void PlaceCaptionBox(BYTE align, const CRect& area, CRect* box);

  void OnMouseMove(UINT flags, platform::CPoint point) override;
  LRESULT OnMouseLeave() override;
  void OnKillFocus(platform::CWnd* newWnd) override;
  BOOL OnSetCursor(platform::CWnd* wnd, UINT hitTest, UINT message) override;
  BOOL OnClicked() override;

 protected:
  void RepaintIf(BOOL repaint);
  void RebuildFont();
  void DeleteBitmaps();
  static void Play(const SoundSlot& sound);

  SoundSlot m_hoverSound;
  SoundSlot m_clickSound;
  BOOL m_drawFocusRect = FALSE;
  BOOL m_showCaption = FALSE;
  BOOL m_hover = FALSE;
  BOOL m_pressed = FALSE;
  BOOL m_focused = FALSE;
  BOOL m_disabled = FALSE;
  BOOL m_embossDisabled = TRUE;
  LONG m_focusInsetX = 3;
  LONG m_focusInsetY = 3;
  LONG m_pressOffsetX = 1;
  LONG m_pressOffsetY = 1;
  UINT m_buttonType = 31;
  HCURSOR m_cursor = nullptr;
  BitmapSlot m_bitmaps[4];
  COLORREF m_captionColorNormal = RGB(0x00, 0x00, 0x00);
  COLORREF m_captionColorPressed = RGB(0x10, 0x33, 0x6E);
  COLORREF m_captionColorHover = RGB(0x16, 0x66, 0xD2);
  BYTE m_captionAlign = 2;
  LOGFONTW m_logFont;
  platform::CFont m_font;
  BOOL m_shadow = FALSE;
  COLORREF m_shadowColor = 0;
  LONG m_shadowOffsetX = 3;
  LONG m_shadowOffsetY = 2;
};
