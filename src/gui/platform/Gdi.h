#pragma once
// Drawing handles with explicit ownership, a font description, and a device context over
// QPainter with the calls the tool's controls make.
//
// Handles are opaque numbers looked up in a table, never reused, so a deleted or made-up
// handle is detected (GetObjectW answers 0, DeleteObject answers FALSE) instead of touching
// freed memory. All drawing runs on the user-interface thread.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <memory>

#include "gui/platform/Geometry.h"
#include "core/platform/Types.h"

class QPainter;
class QWidget;

// ---- constants --------------------------------------------------------------------------

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int NULL_BRUSH = 5;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Raster operation: the only one the tool uses.
constexpr DWORD SRCCOPY = 0x00CC0020;

// DrawTextW flags.
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;

// DrawState.
constexpr UINT DST_BITMAP = 0x4;
constexpr UINT DSS_DISABLED = 0x20;

// GetDeviceCaps.
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// GetSystemMetrics.
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;

// LOGFONTW field values.
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr int LF_FACESIZE = 32;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr BYTE FF_SCRIPT = 0x40;
constexpr BYTE FF_DECORATIVE = 0x50;

// ---- records ----------------------------------------------------------------------------

struct LOGFONTW {
  LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
  LONG lfWidth = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};  // NUL-terminated within the 32 units
};

struct BITMAP {
  LONG bmWidth = 0;
  LONG bmHeight = 0;
};

namespace platform {

// ---- handles ----------------------------------------------------------------------------

struct HBITMAP__;
struct HFONT__;
struct HBRUSH__;
struct HICON__;
struct HCURSOR__;
using HGDIOBJ = void*;
using HBITMAP = HBITMAP__*;
using HFONT = HFONT__*;
using HBRUSH = HBRUSH__*;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;

class CDC;
using HDC = CDC*;

// Font description to Qt font (negative height = character height in pixels).
QFont FontFromLogFont(const LOGFONTW& lf);
// Copies at most 31 units of `face` into lf.lfFaceName and terminates it.
void SetFaceName(LOGFONTW& lf, const QString& face);
QString FaceName(const LOGFONTW& lf);

HFONT CreateFontIndirectW(const LOGFONTW* lf);
HBRUSH CreateSolidBrush(COLORREF color);
HBITMAP CreateBitmap(int width, int height);  // 32-bit RGB, black
HBITMAP CreateBitmapFromImage(const QImage& image);
HBITMAP CreateCompatibleBitmap(CDC* dc, int width, int height);
HCURSOR CreateCursorFromQt(Qt::CursorShape shape);

// Deletes an owned object. FALSE for an unknown or already deleted handle, and for a bitmap
// still selected into a device context. Stock objects and shared icons are left alone (TRUE).
BOOL DeleteObject(HGDIOBJ object);
BOOL DestroyCursor(HCURSOR cursor);

// Fills `out` (a BITMAP for a bitmap, a LOGFONTW for a font) and answers the bytes written;
// 0 for a bad handle or a buffer that is too small.
int GetObjectW(HGDIOBJ object, int size, void* out);

HGDIOBJ GetStockObject(int which);
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
int GetSystemMetrics(int index);

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0 or the
// result does not fit.
int MulDiv(int a, int b, int c);

QColor ToQColor(COLORREF color);
COLORREF FromQColor(const QColor& color);

// Direct access for drawing code: the pixels of a live bitmap (nullptr otherwise),
// the Qt font of a live font, the colour of a brush, the image of an icon.
QImage* BitmapImage(HBITMAP bitmap);
const QFont* FontOf(HFONT font);
bool BrushColor(HBRUSH brush, COLORREF* color, bool* hollow);
const QImage* IconImage(HICON icon);
const QCursor* CursorOf(HCURSOR cursor);
// A resource bitmap's rendition at twice its density, while nothing has drawn into it; a
// resource icon's.
const QImage* BitmapDetail(HBITMAP bitmap);
const QImage* IconDetail(HICON icon);

// Resources: ":/res/<id>.png". A missing resource gives nullptr. Each bitmap load yields a
// new owned bitmap; icons are shared per id and need no destruction.
HBITMAP LoadBitmapResource(int id);
HICON LoadIconResource(int id);

// ---- device context ---------------------------------------------------------------------

class CDC {
 public:
  CDC();  // an empty DC; CreateCompatibleDC makes it a memory DC
  // A DC drawing through an existing painter (not owned).
  explicit CDC(QPainter* painter);
  // A DC on a widget; the painter begins on first use (inside that widget's paint event).
  explicit CDC(QWidget* widget);
  ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  static CDC* FromHandle(HDC dc) { return dc; }
  HDC GetSafeHdc() { return this; }

  // Memory DC: draws into the bitmap selected into it.
  BOOL CreateCompatibleDC(CDC* other);
  BOOL DeleteDC();

  COLORREF SetTextColor(COLORREF color);  // answer the previous value
  COLORREF GetTextColor() const { return m_textColor; }
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return m_bkColor; }
  int SetBkMode(int mode);
  int GetBkMode() const { return m_bkMode; }

  // Answer the previously selected object of the same kind (nullptr on failure).
  HFONT SelectObject(HFONT font);
  HBITMAP SelectObject(HBITMAP bitmap);  // memory DCs only
  HFONT GetCurrentFont() const { return m_font; }

  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop);
  BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, DWORD rop);
  // Answers the height of the text. With DT_CALCRECT nothing is drawn and `rect` is fitted
  // to the text (left and top kept).
  int DrawTextW(const QString& text, CRect* rect, UINT format);
  void DrawFocusRect(const CRect& rect);
  // Bitmap drawing with state: DSS_DISABLED draws the embossed grey rendering.
  BOOL DrawState(CPoint pt, CSize size, HBITMAP bitmap, UINT flags);
  void FillRect(const CRect& rect, HBRUSH brush);
  void FillSolidRect(const CRect& rect, COLORREF color);
  BOOL DrawIcon(int x, int y, HICON icon);
  int GetDeviceCaps(int index) const;

  // The painter, beginning it on the widget when needed; nullptr for an empty DC.
  QPainter* Painter();

 private:
  void EndOwnPainter();
  QFont CurrentQFont() const;

  QPainter* m_painter = nullptr;  // external or own
  std::unique_ptr<QPainter> m_ownPainter;
  QWidget* m_lazyWidget = nullptr;
  bool m_memory = false;
  COLORREF m_textColor = 0;
  COLORREF m_bkColor = 0xFFFFFF;
  int m_bkMode = OPAQUE;
  HFONT m_font = nullptr;
  HBITMAP m_bitmap = nullptr;
};

// ---- owning wrappers --------------------------------------------------------------------

class CGdiObject {
 public:
  CGdiObject() = default;
  ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  BOOL Attach(HGDIOBJ object);
  BOOL DeleteObject();  // TRUE when an object was held and deleted

 protected:
  HGDIOBJ m_hObject = nullptr;
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONTW* lf);
  int GetLogFont(LOGFONTW* lf) const;
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }  // NOLINT
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }  // NOLINT
};

class CBitmap : public CGdiObject {
 public:
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  int GetBitmap(BITMAP* out) const;
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }  // NOLINT
};

}  // namespace platform
