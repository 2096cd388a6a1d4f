#pragma once
// Point, size and rectangle in integer pixels, shaped like the records the tool's code uses.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>

using LONG = std::int32_t;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

// Right and bottom are exclusive, as everywhere in the platform being stood in for.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

namespace platform {

struct CPoint : POINT {
  CPoint() = default;
  CPoint(int px, int py) : POINT{px, py} {}
  explicit CPoint(const QPoint& p) : POINT{p.x(), p.y()} {}
  QPoint ToQPoint() const { return {x, y}; }
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

struct CSize : SIZE {
  CSize() = default;
  CSize(int w, int h) : SIZE{w, h} {}
};

struct CRect : RECT {
  CRect() = default;
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  explicit CRect(const QRect& r) : RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()} {}

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
  void DeflateRect(int dx, int dy) { left += dx, right -= dx, top += dy, bottom -= dy; }
  QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
  bool operator==(const CRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

}  // namespace platform
