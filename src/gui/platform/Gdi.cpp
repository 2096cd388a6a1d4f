#include "gui/platform/Gdi.h"
#include "gui/platform/GdiSeam.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

enum class Kind { Bitmap, Font, Brush, Icon, Cursor };

struct Entry {
  Kind kind = Kind::Bitmap;
  bool stock = false;  // stock objects and shared icons are never deleted
  int selected = 0;    // device contexts this bitmap is selected into
  QImage image;
  // A resource's rendition at twice its pixel density, drawn in its place on screens at a
  // scale above 1; dropped once anything draws into the bitmap.
  QImage detail;
  LOGFONTW logFont;
  QFont font;
  COLORREF color = 0;
  bool hollow = false;
  QCursor cursor;
};

// Handles are numbers that are never reused, so a stale handle cannot reach a new object.
struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Entry>> entries;
  std::uintptr_t next = 0x10000;
  std::unordered_map<int, HGDIOBJ> stock;
  std::unordered_map<int, HBRUSH> sysBrushes;
  std::unordered_map<int, HICON> icons;
  // Resource bitmaps as decoded once: a window repaints its skin from them at every paint.
  std::unordered_map<int, QImage> resourceImages;
  std::unordered_map<int, QImage> resourceDetails;  // "@2x", null where there is none
  HBITMAP defaultBitmap = nullptr;
};

Table& table() {
  static Table* t = new Table;  // outlives every static destructor that may delete handles
  return *t;
}

HGDIOBJ AddLocked(Table& t, std::unique_ptr<Entry> entry) {
  const std::uintptr_t id = t.next;
  t.next += 4;
  t.entries.emplace(id, std::move(entry));
  return reinterpret_cast<HGDIOBJ>(id);
}

HGDIOBJ Add(std::unique_ptr<Entry> entry) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return AddLocked(t, std::move(entry));
}

Entry* Find(HGDIOBJ object) {
  if (object == nullptr) {
    return nullptr;
  }
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(object));
  return it == t.entries.end() ? nullptr : it->second.get();
}

Entry* FindKind(HGDIOBJ object, Kind kind) {
  Entry* e = Find(object);
  return e != nullptr && e->kind == kind ? e : nullptr;
}

LOGFONTW StockLogFont(int which) {
  LOGFONTW lf;
  if (which == SYSTEM_FONT) {
    lf.lfHeight = 16;
    lf.lfWeight = FW_BOLD;
    SetFaceName(lf, QStringLiteral("System"));
  } else {
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    SetFaceName(lf, QStringLiteral("Sans Serif"));
  }
  return lf;
}

HFONT SystemFont() { return static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

HBITMAP DefaultBitmap() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.defaultBitmap == nullptr) {
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Bitmap;
    e->stock = true;
    e->image = QImage(1, 1, QImage::Format_RGB32);
    e->image.fill(Qt::black);
    t.defaultBitmap = static_cast<HBITMAP>(AddLocked(t, std::move(e)));
  }
  return t.defaultBitmap;
}

void AdjustSelected(HBITMAP bitmap, int delta) {
  if (Entry* e = FindKind(bitmap, Kind::Bitmap)) {
    e->selected = std::max(0, e->selected + delta);
  }
}

int QtTextFlags(UINT format) {
  int flags = 0;
  if (format & DT_CENTER) {
    flags |= Qt::AlignHCenter;
  } else if (format & DT_RIGHT) {
    flags |= Qt::AlignRight;
  } else {
    flags |= Qt::AlignLeft;
  }
  if (format & DT_SINGLELINE) {
    flags |= Qt::TextSingleLine;
    if (format & DT_VCENTER) {
      flags |= Qt::AlignVCenter;
    } else if (format & DT_BOTTOM) {
      flags |= Qt::AlignBottom;
    } else {
      flags |= Qt::AlignTop;
    }
  } else {
    flags |= Qt::AlignTop;
  }
  if (format & DT_WORDBREAK) {
    flags |= Qt::TextWordWrap;
  }
  if (!(format & DT_NOPREFIX)) {
    flags |= Qt::TextShowMnemonic;
  }
  if (format & DT_NOCLIP) {
    flags |= Qt::TextDontClip;
  }
  return flags;
}

}  // namespace

// ---- fonts ------------------------------------------------------------------------------

void SetFaceName(LOGFONTW& lf, const QString& face) {
  std::memset(lf.lfFaceName, 0, sizeof(lf.lfFaceName));
  const int n = std::min<int>(static_cast<int>(face.size()), LF_FACESIZE - 1);
  for (int i = 0; i < n; ++i) {
    lf.lfFaceName[i] = face.at(i).unicode();
  }
}

QString FaceName(const LOGFONTW& lf) {
  int n = 0;
  while (n < LF_FACESIZE && lf.lfFaceName[n] != 0) {
    ++n;
  }
  return QString::fromUtf16(lf.lfFaceName, n);
}

QFont FontFromLogFont(const LOGFONTW& lf) {
  QFont font = QGuiApplication::instance() != nullptr ? QGuiApplication::font() : QFont();
  const QString face = FaceName(lf);
  switch (lf.lfPitchAndFamily & 0xF0) {
    case FF_ROMAN:
      font.setStyleHint(QFont::Serif);
      break;
    case FF_SWISS:
      font.setStyleHint(QFont::SansSerif);
      break;
    case FF_MODERN:
      font.setStyleHint(QFont::TypeWriter);
      break;
    case FF_SCRIPT:
      font.setStyleHint(QFont::Cursive);
      break;
    case FF_DECORATIVE:
      font.setStyleHint(QFont::Decorative);
      break;
    default:
      break;
  }
  if (!face.isEmpty()) {
    font.setFamilies({face});
  }
  if ((lf.lfPitchAndFamily & 0x3) == FIXED_PITCH) {
    font.setFixedPitch(true);
  }
  if (lf.lfHeight < 0) {
    font.setPixelSize(std::max(1, std::min(-(lf.lfHeight + 0), 4096)));
  } else if (lf.lfHeight > 0) {
    // A positive height is the cell height: scale the character size to fit it.
    const int cell = std::min<int>(lf.lfHeight, 4096);
    font.setPixelSize(cell);
    const int measured = QFontMetrics(font).height();
    if (measured > 0 && measured != cell) {
      font.setPixelSize(std::max(1, (cell * cell + measured / 2) / measured));
    }
  }
  if (lf.lfWeight > 0) {
    font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 1, 1000)));
  }
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  if (lf.lfQuality == NONANTIALIASED_QUALITY) {
    font.setStyleStrategy(QFont::NoAntialias);
  } else if (lf.lfQuality == ANTIALIASED_QUALITY) {
    font.setStyleStrategy(QFont::PreferAntialias);
  }
  return font;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (lf == nullptr) {
    return nullptr;
  }
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Font;
  e->logFont = *lf;
  e->font = FontFromLogFont(*lf);
  return static_cast<HFONT>(Add(std::move(e)));
}

// ---- brushes, bitmaps, icons, cursors ---------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF color) {
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Brush;
  e->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Add(std::move(e)));
}

HBITMAP CreateBitmap(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return nullptr;
  }
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::black);
  return CreateBitmapFromImage(image);
}

HBITMAP CreateBitmapFromImage(const QImage& image) {
  if (image.isNull()) {
    return nullptr;
  }
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Bitmap;
  e->image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                     : image.convertToFormat(QImage::Format_RGB32);
  return static_cast<HBITMAP>(Add(std::move(e)));
}

HBITMAP CreateCompatibleBitmap(CDC* /*dc*/, int width, int height) {
  return CreateBitmap(width, height);
}

HCURSOR CreateCursorFromQt(Qt::CursorShape shape) {
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Cursor;
  e->cursor = QCursor(shape);
  return static_cast<HCURSOR>(Add(std::move(e)));
}

BOOL DeleteObject(HGDIOBJ object) {
  if (object == nullptr) {
    return FALSE;
  }
  std::unique_ptr<Entry> doomed;  // destroyed outside the lock
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == t.entries.end()) {
      return FALSE;
    }
    if (it->second->stock) {
      return TRUE;
    }
    if (it->second->kind == Kind::Bitmap && it->second->selected > 0) {
      return FALSE;
    }
    doomed = std::move(it->second);
    t.entries.erase(it);
  }
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) {
  return FindKind(cursor, Kind::Cursor) ? DeleteObject(cursor) : FALSE;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  Entry* e = Find(object);
  if (e == nullptr || out == nullptr) {
    return 0;
  }
  if (e->kind == Kind::Bitmap) {
    if (size < static_cast<int>(sizeof(BITMAP))) {
      return 0;
    }
    BITMAP bm;
    bm.bmWidth = e->image.width();
    bm.bmHeight = e->image.height();
    std::memcpy(out, &bm, sizeof bm);
    return static_cast<int>(sizeof bm);
  }
  if (e->kind == Kind::Font) {
    if (size < static_cast<int>(sizeof(LOGFONTW))) {
      return 0;
    }
    std::memcpy(out, &e->logFont, sizeof(LOGFONTW));
    return static_cast<int>(sizeof(LOGFONTW));
  }
  return 0;
}

HGDIOBJ GetStockObject(int which) {
  const bool brush = which >= WHITE_BRUSH && which <= NULL_BRUSH;
  const bool font = which == SYSTEM_FONT || which == DEFAULT_GUI_FONT || which == ANSI_VAR_FONT;
  if (!brush && !font) {
    return nullptr;
  }
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.stock.find(which);
    if (it != t.stock.end()) {
      return it->second;
    }
  }
  auto e = std::make_unique<Entry>();
  e->stock = true;
  if (brush) {
    static const COLORREF colors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                      RGB(64, 64, 64),    RGB(0, 0, 0),       0};
    e->kind = Kind::Brush;
    e->color = colors[which];
    e->hollow = which == NULL_BRUSH;
  } else {
    e->kind = Kind::Font;
    e->logFont = StockLogFont(which);
    e->font = FontFromLogFont(e->logFont);
  }
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.stock.find(which);
  if (it != t.stock.end()) {
    return it->second;
  }
  HGDIOBJ h = AddLocked(t, std::move(e));
  t.stock.emplace(which, h);
  return h;
}

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
      return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
      return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
      return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    case COLOR_BTNTEXT:
      return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT:
      return RGB(255, 255, 255);
    default:
      return RGB(0, 0, 0);
  }
}

HBRUSH GetSysColorBrush(int index) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sysBrushes.find(index);
    if (it != t.sysBrushes.end()) {
      return it->second;
    }
  }
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Brush;
  e->stock = true;
  e->color = GetSysColor(index);
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sysBrushes.find(index);
  if (it != t.sysBrushes.end()) {
    return it->second;
  }
  HBRUSH h = static_cast<HBRUSH>(AddLocked(t, std::move(e)));
  t.sysBrushes.emplace(index, h);
  return h;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

int MulDiv(int a, int b, int c) {
  if (c == 0) {
    return -1;
  }
  const long long product = static_cast<long long>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const unsigned long long p = product < 0 ? 0ULL - static_cast<unsigned long long>(product)
                                           : static_cast<unsigned long long>(product);
  const unsigned long long d =
      c < 0 ? 0ULL - static_cast<unsigned long long>(c) : static_cast<unsigned long long>(c);
  const unsigned long long q = (p + d / 2) / d;
  if (q > static_cast<unsigned long long>(INT_MAX) + (negative ? 1ULL : 0ULL)) {
    return -1;
  }
  return negative ? static_cast<int>(0LL - static_cast<long long>(q)) : static_cast<int>(q);
}

QColor ToQColor(COLORREF color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

COLORREF FromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

QImage* BitmapImage(HBITMAP bitmap) {
  Entry* e = FindKind(bitmap, Kind::Bitmap);
  return e != nullptr ? &e->image : nullptr;
}

const QFont* FontOf(HFONT font) {
  Entry* e = FindKind(font, Kind::Font);
  return e != nullptr ? &e->font : nullptr;
}

bool BrushColor(HBRUSH brush, COLORREF* color, bool* hollow) {
  Entry* e = FindKind(brush, Kind::Brush);
  if (e == nullptr) {
    return false;
  }
  if (color != nullptr) {
    *color = e->color;
  }
  if (hollow != nullptr) {
    *hollow = e->hollow;
  }
  return true;
}

const QImage* IconImage(HICON icon) {
  Entry* e = FindKind(icon, Kind::Icon);
  return e != nullptr ? &e->image : nullptr;
}

const QImage* IconDetail(HICON icon) {
  Entry* e = FindKind(icon, Kind::Icon);
  return e != nullptr && !e->detail.isNull() ? &e->detail : nullptr;
}

const QCursor* CursorOf(HCURSOR cursor) {
  Entry* e = FindKind(cursor, Kind::Cursor);
  return e != nullptr ? &e->cursor : nullptr;
}

bool IsGdiObjectAlive(HGDIOBJ object) { return Find(object) != nullptr; }

std::size_t GdiObjectCount() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<std::size_t>(std::count_if(t.entries.begin(), t.entries.end(),
                                                [](const auto& kv) { return !kv.second->stock; }));
}

HBITMAP LoadBitmapResource(int id) {
  Table& t = table();
  QImage image;
  QImage detail;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.resourceImages.find(id);
    if (it != t.resourceImages.end()) {
      image = it->second;
      detail = t.resourceDetails[id];
    }
  }
  if (image.isNull()) {
    image = QImage(QStringLiteral(":/res/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
      return nullptr;
    }
    detail = QImage(QStringLiteral(":/res/%1@2x.png").arg(id));
    if (detail.size() != image.size() * 2) detail = QImage();
    detail = detail.isNull() ? detail : detail.convertToFormat(QImage::Format_RGB32);
    std::lock_guard<std::mutex> lock(t.mutex);
    t.resourceImages.emplace(id, image);
    t.resourceDetails.emplace(id, detail);
  }
  // Each handle shares the decoded pixels; drawing into one copies them first.
  HBITMAP bitmap = CreateBitmapFromImage(image);
  if (Entry* e = FindKind(bitmap, Kind::Bitmap)) e->detail = detail;
  return bitmap;
}

const QImage* BitmapDetail(HBITMAP bitmap) {
  Entry* e = FindKind(bitmap, Kind::Bitmap);
  return e != nullptr && !e->detail.isNull() ? &e->detail : nullptr;
}

HICON LoadIconResource(int id) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.icons.find(id);
    if (it != t.icons.end()) {
      return it->second;
    }
  }
  QImage image(QStringLiteral(":/res/%1.png").arg(id));
  if (image.isNull()) {
    return nullptr;
  }
  auto e = std::make_unique<Entry>();
  e->kind = Kind::Icon;
  e->stock = true;  // shared resource icon
  e->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage detail(QStringLiteral(":/res/%1@2x.png").arg(id));
  if (detail.size() == image.size() * 2) {
    e->detail = detail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.icons.find(id);
  if (it != t.icons.end()) {
    return it->second;
  }
  HICON h = static_cast<HICON>(AddLocked(t, std::move(e)));
  t.icons.emplace(id, h);
  return h;
}

// ---- device context ---------------------------------------------------------------------

namespace {

// The painter draws in device pixels finer than its logical ones (a screen at a scale above
// 1, the device pixel ratio being part of its device transform).
bool FinerThanLogical(const QPainter& p) { return p.deviceTransform().m11() > 1.0; }

}  // namespace

CDC::CDC() : m_font(SystemFont()) {}

CDC::CDC(QPainter* painter) : m_painter(painter), m_font(SystemFont()) {}

CDC::CDC(QWidget* widget) : m_lazyWidget(widget), m_font(SystemFont()) {}

CDC::~CDC() { DeleteDC(); }

BOOL CDC::CreateCompatibleDC(CDC* /*other*/) {
  if (m_memory || m_painter != nullptr || m_lazyWidget != nullptr) {
    return FALSE;
  }
  m_memory = true;
  m_bitmap = DefaultBitmap();
  return TRUE;
}

BOOL CDC::DeleteDC() {
  EndOwnPainter();
  if (m_memory) {
    AdjustSelected(m_bitmap, -1);
    m_bitmap = nullptr;
    m_memory = false;
  }
  m_painter = nullptr;
  m_lazyWidget = nullptr;
  return TRUE;
}

void CDC::EndOwnPainter() {
  if (m_ownPainter) {
    if (m_ownPainter->isActive()) {
      m_ownPainter->end();
    }
    m_ownPainter.reset();
    m_painter = nullptr;
  }
}

QPainter* CDC::Painter() {
  if (m_memory && m_bitmap != nullptr) {
    // Whatever is drawn now goes into the bitmap's own pixels only. The painter begins here,
    // not when the bitmap is selected: beginning one makes the bitmap's pixels its own (a
    // copy of the shared ones), which a bitmap that is only copied from never needs.
    if (Entry* e = FindKind(m_bitmap, Kind::Bitmap)) {
      e->detail = QImage();
      if (m_painter == nullptr && !e->stock) {
        m_ownPainter = std::make_unique<QPainter>(&e->image);
        m_painter = m_ownPainter.get();
      }
    }
  }
  if (m_painter == nullptr && m_lazyWidget != nullptr) {
    m_ownPainter = std::make_unique<QPainter>(m_lazyWidget);
    m_painter = m_ownPainter.get();
  }
  return m_painter != nullptr && m_painter->isActive() ? m_painter : nullptr;
}

QFont CDC::CurrentQFont() const {
  const QFont* f = FontOf(m_font);
  return f != nullptr ? *f : QFont();
}

COLORREF CDC::SetTextColor(COLORREF color) { return std::exchange(m_textColor, color & 0xFFFFFF); }

COLORREF CDC::SetBkColor(COLORREF color) { return std::exchange(m_bkColor, color & 0xFFFFFF); }

int CDC::SetBkMode(int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) {
    return 0;
  }
  return std::exchange(m_bkMode, mode);
}

HFONT CDC::SelectObject(HFONT font) {
  if (FindKind(font, Kind::Font) == nullptr) {
    return nullptr;
  }
  return std::exchange(m_font, font);
}

HBITMAP CDC::SelectObject(HBITMAP bitmap) {
  if (!m_memory) {
    return nullptr;
  }
  Entry* e = FindKind(bitmap, Kind::Bitmap);
  if (e == nullptr) {
    return nullptr;
  }
  if (bitmap == m_bitmap) {
    return bitmap;
  }
  if (!e->stock && e->selected > 0) {
    return nullptr;  // a bitmap is selected into one device context at a time
  }
  EndOwnPainter();
  HBITMAP previous = m_bitmap;
  AdjustSelected(previous, -1);
  e->selected += 1;
  m_bitmap = bitmap;
  return previous;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop) {
  return StretchBlt(x, y, width, height, source, xSrc, ySrc, width, height, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc,
                     int srcWidth, int srcHeight, DWORD rop) {
  if (source == nullptr || rop != SRCCOPY || width <= 0 || height <= 0 || srcWidth <= 0 ||
      srcHeight <= 0) {
    return FALSE;
  }
  QImage* image = source->m_memory ? BitmapImage(source->m_bitmap) : nullptr;
  QPainter* p = Painter();
  if (image == nullptr || p == nullptr) {
    return FALSE;
  }
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_Source);
  const QImage* detail = source->m_memory ? BitmapDetail(source->m_bitmap) : nullptr;
  if (detail != nullptr && FinerThanLogical(*p)) {
    // On a screen at a scale above 1: the finer rendition, not this one enlarged.
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawImage(QRectF(x, y, width, height), *detail,
                 QRectF(2.0 * xSrc, 2.0 * ySrc, 2.0 * srcWidth, 2.0 * srcHeight));
  } else {
    p->drawImage(QRect(x, y, width, height), *image, QRect(xSrc, ySrc, srcWidth, srcHeight));
  }
  p->restore();
  return TRUE;
}

int CDC::DrawTextW(const QString& text, CRect* rect, UINT format) {
  if (rect == nullptr) {
    return 0;
  }
  const QFont font = CurrentQFont();
  const int flags = QtTextFlags(format);
  const QFontMetrics metrics(font);
  if (text.isEmpty()) {
    if (format & DT_CALCRECT) {
      rect->right = rect->left;
      rect->bottom = rect->top;
    }
    return 0;
  }
  if (format & DT_CALCRECT) {
    const int layoutFlags = flags & ~(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask);
    const int width = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE)
                          ? std::max(1, rect->Width())
                          : INT_MAX / 4;
    const QRect box = metrics.boundingRect(QRect(0, 0, width, INT_MAX / 4),
                                           layoutFlags | Qt::AlignLeft | Qt::AlignTop, text);
    rect->right = rect->left + box.width();
    rect->bottom = rect->top + box.height();
    return box.height();
  }
  const QRect target = rect->ToQRect();
  const QRect box = metrics.boundingRect(target, flags, text);
  QPainter* p = Painter();
  if (p != nullptr) {
    p->save();
    p->setFont(font);
    if (m_bkMode == OPAQUE) {
      p->fillRect(box.intersected(target), ToQColor(m_bkColor));
    }
    p->setPen(ToQColor(m_textColor));
    p->drawText(target, flags, text);
    p->restore();
  }
  return box.height();
}

void CDC::DrawFocusRect(const CRect& rect) {
  QPainter* p = Painter();
  if (p == nullptr || rect.IsRectEmpty()) {
    return;
  }
  p->save();
  p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  QPen pen(Qt::white);
  pen.setStyle(Qt::DotLine);
  pen.setWidth(1);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  p->drawRect(rect.ToQRect().adjusted(0, 0, -1, -1));
  p->restore();
}

BOOL CDC::DrawState(CPoint pt, CSize size, HBITMAP bitmap, UINT flags) {
  QImage* image = BitmapImage(bitmap);
  QPainter* p = Painter();
  if (image == nullptr || p == nullptr) {
    return FALSE;
  }
  const int w = size.cx > 0 ? std::min(size.cx, image->width()) : image->width();
  const int h = size.cy > 0 ? std::min(size.cy, image->height()) : image->height();
  if (!(flags & DSS_DISABLED)) {
    p->drawImage(QPoint(pt.x, pt.y), *image, QRect(0, 0, w, h));
    return TRUE;
  }
  // Embossed rendering: every pixel that is not the white background becomes foreground,
  // drawn once in the highlight colour one pixel down-right, then in the shadow colour.
  const QImage source = image->convertToFormat(QImage::Format_RGB32);
  auto layer = [&](COLORREF color) {
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const QRgb fg = ToQColor(color).rgba();
    for (int y = 0; y < h; ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
      QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < w; ++x) {
        if ((in[x] & 0xFFFFFF) != 0xFFFFFF) {
          o[x] = fg;
        }
      }
    }
    return out;
  };
  p->drawImage(QPoint(pt.x + 1, pt.y + 1), layer(GetSysColor(COLOR_BTNHIGHLIGHT)));
  p->drawImage(QPoint(pt.x, pt.y), layer(GetSysColor(COLOR_BTNSHADOW)));
  return TRUE;
}

void CDC::FillRect(const CRect& rect, HBRUSH brush) {
  COLORREF color = 0;
  bool hollow = false;
  QPainter* p = Painter();
  if (p == nullptr || !BrushColor(brush, &color, &hollow) || hollow) {
    return;
  }
  p->fillRect(rect.ToQRect(), ToQColor(color));
}

void CDC::FillSolidRect(const CRect& rect, COLORREF color) {
  if (QPainter* p = Painter()) {
    p->fillRect(rect.ToQRect(), ToQColor(color));
  }
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  const QImage* image = IconImage(icon);
  QPainter* p = Painter();
  if (image == nullptr || p == nullptr) {
    return FALSE;
  }
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  Entry* e = FindKind(icon, Kind::Icon);
  const bool fine = e != nullptr && !e->detail.isNull() && FinerThanLogical(*p);
  p->save();
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  p->drawImage(QRect(x, y, cx, cy), fine ? e->detail : *image);
  p->restore();
  return TRUE;
}

int CDC::GetDeviceCaps(int index) const {
  if (index != LOGPIXELSX && index != LOGPIXELSY) {
    return 0;
  }
  const QScreen* screen =
      QGuiApplication::instance() != nullptr ? QGuiApplication::primaryScreen() : nullptr;
  if (screen == nullptr) {
    return 96;
  }
  const double dpi =
      index == LOGPIXELSY ? screen->logicalDotsPerInchY() : screen->logicalDotsPerInchX();
  return std::max(1, static_cast<int>(dpi + 0.5));
}

// ---- owning wrappers --------------------------------------------------------------------

BOOL CGdiObject::Attach(HGDIOBJ object) {
  if (object == nullptr || m_hObject != nullptr) {
    return FALSE;
  }
  m_hObject = object;
  return TRUE;
}

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) {
    return FALSE;
  }
  return platform::DeleteObject(std::exchange(m_hObject, nullptr));
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lf) {
  return Attach(platform::CreateFontIndirectW(lf));
}

int CFont::GetLogFont(LOGFONTW* lf) const {
  return GetObjectW(m_hObject, static_cast<int>(sizeof(LOGFONTW)), lf);
}

BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(platform::CreateSolidBrush(color)); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(platform::CreateCompatibleBitmap(dc, width, height));
}

int CBitmap::GetBitmap(BITMAP* out) const {
  return GetObjectW(m_hObject, static_cast<int>(sizeof(BITMAP)), out);
}

}  // namespace platform
