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
#include <cstddef>
#include <memory>

#include "gui/platform/Geometry.h"
#include "core/platform/Types.h"

class QPainter;
class QPaintDevice;
class QWidget;

// ---- constants --------------------------------------------------------------------------

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Raster operation: the only one the tool uses.
constexpr DWORD SRCCOPY = 0x00CC0020;

// DrawTextW flags.
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

// DrawState.
constexpr UINT DST_BITMAP = 0x4;
constexpr UINT DSS_NORMAL = 0x0;
constexpr UINT DSS_DISABLED = 0x20;

// GetDeviceCaps.
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// GetSystemMetrics.
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;

// LOGFONTW field values.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr int LF_FACESIZE = 32;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr BYTE FF_SCRIPT = 0x40;
constexpr BYTE FF_DECORATIVE = 0x50;

// ---- records ----------------------------------------------------------------------------

struct LOGFONTW {
  LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};  // NUL-terminated within the 32 units
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  std::uint16_t bmPlanes = 0;
  std::uint16_t bmBitsPixel = 0;
  void* bmBits = nullptr;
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
BOOL DestroyIcon(HICON icon);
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

// Direct access for drawing code and tests: the pixels of a live bitmap (nullptr otherwise),
// the Qt font of a live font, the colour of a brush, the image of an icon.
QImage* BitmapImage(HBITMAP bitmap);
const QFont* FontOf(HFONT font);
bool BrushColor(HBRUSH brush, COLORREF* color, bool* hollow);
const QImage* IconImage(HICON icon);
const QCursor* CursorOf(HCURSOR cursor);

// Handle-table inspection for tests.
bool IsGdiObjectAlive(HGDIOBJ object);
std::size_t GdiObjectCount();  // live owned objects (stock and shared ones not counted)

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
  HBRUSH SelectObject(HBRUSH brush);
  HGDIOBJ SelectObject(HGDIOBJ object);  // dispatches on the handle's kind
  HFONT GetCurrentFont() const { return m_font; }
  HBITMAP GetCurrentBitmap() const { return m_bitmap; }

  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop);
  BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, DWORD rop);
  // Answers the height of the text. With DT_CALCRECT nothing is drawn and `rect` is fitted
  // to the text (left and top kept).
  int DrawTextW(const QString& text, CRect* rect, UINT format);
  int DrawText(const QString& text, CRect* rect, UINT format) {
    return DrawTextW(text, rect, format);
  }
  void DrawFocusRect(const CRect& rect);
  // Bitmap drawing with state: DSS_DISABLED draws the embossed grey rendering.
  BOOL DrawState(CPoint pt, CSize size, HBITMAP bitmap, UINT flags);
  void FillRect(const CRect& rect, HBRUSH brush);
  void FillSolidRect(const CRect& rect, COLORREF color);
  BOOL DrawIcon(int x, int y, HICON icon);
  int GetDeviceCaps(int index) const;

  // The painter, beginning it on the widget when needed; nullptr for an empty DC.
  QPainter* Painter();
  bool HasPainter() const;

 private:
  void EndOwnPainter();
  QPaintDevice* Device() const;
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
  HBRUSH m_brush = nullptr;
};

// ---- owning wrappers --------------------------------------------------------------------

class CGdiObject {
 public:
  CGdiObject() = default;
  ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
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
