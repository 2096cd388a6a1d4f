// telvio-artwork: draws the skin (background 141, button state bitmaps 142-144 and 150-152)
// and the application icon (153 and the hicolor sizes) into a resource folder.
//
//   QT_QPA_PLATFORM=offscreen telvio-artwork <folder>
//
// Everything is drawn from code with a fixed noise seed, so a rerun reproduces the files.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kWidth = 528;
constexpr int kHeight = 613;
constexpr int kBandHeight = 38;
constexpr int kButtonSize = 26;
constexpr QPoint kClosePos{490, 5};
constexpr QPoint kMinimizePos{462, 5};

// Small deterministic generator: the texture must not depend on the library's distributions.
class XorShift {
 public:
  explicit XorShift(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t state_;
};

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

void FillBand(QPainter& p) {
  QLinearGradient band(0, 0, 0, kBandHeight);
  band.setColorAt(0.0, QColor(0x3d, 0x7f, 0xd4));
  band.setColorAt(0.48, QColor(0x28, 0x63, 0xb5));
  band.setColorAt(0.52, QColor(0x21, 0x59, 0xa8));
  band.setColorAt(1.0, QColor(0x17, 0x47, 0x8e));
  p.fillRect(QRect(0, 0, kWidth, kBandHeight), band);

  // Soft sweeping arcs on the right: a hint of a signal spreading out.
  p.save();
  p.setClipRect(QRect(0, 0, kWidth, kBandHeight - 2));
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 5; ++i) {
    QColor c(255, 255, 255, 18 - 3 * i);
    p.setPen(QPen(c, 6.0 - i, Qt::SolidLine, Qt::RoundCap));
    const double r = 60.0 + 34.0 * i;
    p.drawEllipse(QPointF(330, 70), r, r);
  }
  p.restore();

  p.fillRect(QRect(0, 0, kWidth, 1), QColor(0x6e, 0xa4, 0xe6));
  p.fillRect(QRect(0, kBandHeight - 2, kWidth, 1), QColor(0x44, 0xa8, 0xe4));
  p.fillRect(QRect(0, kBandHeight - 1, kWidth, 1), QColor(0x0d, 0x2e, 0x62));
}

// The emblem: a camera lens with signal arcs rising from it, in a box of side `s`.
void DrawEmblem(QPainter& p, const QRectF& box, bool onTile) {
  const double s = box.width();
  const QPointF c(box.left() + 0.40 * s, box.top() + 0.60 * s);
  const double r = 0.30 * s;

  p.save();
  p.setPen(Qt::NoPen);

  // Arcs first, so the lens sits on top of their ends.
  for (int i = 0; i < 2; ++i) {
    const double ar = (0.45 + 0.15 * i) * s;
    QColor col = onTile ? QColor(255, 255, 255, 235 - 60 * i) : QColor(210, 236, 255, 235 - 60 * i);
    p.setPen(QPen(col, 0.085 * s, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - ar, c.y() - ar, 2 * ar, 2 * ar), 16 * 12, 16 * 66);
  }

  p.setPen(Qt::NoPen);
  // Drop shadow under the lens.
  p.setBrush(QColor(0, 0, 0, 60));
  p.drawEllipse(c + QPointF(0, 0.035 * s), r * 1.04, r * 1.04);

  QLinearGradient rim(c.x(), c.y() - r, c.x(), c.y() + r);
  rim.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
  rim.setColorAt(1.0, QColor(0xc9, 0xd8, 0xea));
  p.setBrush(rim);
  p.drawEllipse(c, r, r);

  p.setBrush(QColor(0x0e, 0x2a, 0x5a));
  p.drawEllipse(c, r * 0.80, r * 0.80);

  QRadialGradient iris(c + QPointF(-0.15 * r, -0.15 * r), r * 0.62);
  iris.setColorAt(0.0, QColor(0x8c, 0xe0, 0xff));
  iris.setColorAt(0.55, QColor(0x1f, 0x7c, 0xd8));
  iris.setColorAt(1.0, QColor(0x0b, 0x35, 0x7a));
  p.setBrush(iris);
  p.drawEllipse(c, r * 0.60, r * 0.60);

  p.setBrush(QColor(0x05, 0x14, 0x36));
  p.drawEllipse(c, r * 0.25, r * 0.25);

  p.setBrush(QColor(255, 255, 255, 210));
  p.drawEllipse(c + QPointF(-0.26 * r, -0.28 * r), r * 0.15, r * 0.11);
  p.restore();
}

// At `scale` 2 the same skin for screens of twice the pixel density: the grain keeps its
// pixels (each one 2 x 2), and every edge is drawn at the finer resolution.
QImage DrawBackground(int scale = 1) {
  QImage img(kWidth * scale, kHeight * scale, QImage::Format_RGB32);

  // Body: a cool light grey, slightly darker towards the bottom, with fine grain.
  XorShift rng(0x7e1f10u);
  for (int y = 0; y < kHeight; ++y) {
    const double t = static_cast<double>(y) / kHeight;
    const int base = static_cast<int>(236.0 - 10.0 * t);
    for (int x = 0; x < kWidth; ++x) {
      const int grain = static_cast<int>(rng.Next() % 7u) - 3;
      // A faint diagonal weave every fourth pixel.
      const int weave = ((x + y) % 4 == 0) ? -2 : 0;
      const int v = base + grain + weave;
      const QRgb colour = qRgb(Clamp255(v - 2), Clamp255(v), Clamp255(v + 3));
      for (int dy = 0; dy < scale; ++dy) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y * scale + dy));
        for (int dx = 0; dx < scale; ++dx) line[x * scale + dx] = colour;
      }
    }
  }

  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);

  FillBand(p);
  DrawEmblem(p, QRectF(10, 4, 30, 30), false);

  QFont title("DejaVu Sans");
  title.setPixelSize(18);
  title.setBold(true);
  title.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  QPainterPath name;
  name.addText(QPointF(46, 25.5), title, QStringLiteral("Telvio"));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 90));
  p.drawPath(name.translated(0, 1.2));
  QLinearGradient ink(0, 10, 0, 26);
  ink.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
  ink.setColorAt(1.0, QColor(0xd6, 0xea, 0xff));
  p.setBrush(ink);
  p.drawPath(name);

  // Recessed frame round the device list (the list itself covers 15..511 x 50..311).
  auto panel = [&](const QRectF& r, int fillAlpha) {
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.translated(0, 1), 6, 6);
    p.setPen(QPen(QColor(0xa9, 0xb2, 0xbe), 1.0));
    p.setBrush(QColor(255, 255, 255, fillAlpha));
    p.drawRoundedRect(r, 6, 6);
  };
  panel(QRectF(10.5, 45.5, 507, 272), 120);

  // Lower panel: search button on the left, address fields on the right.
  panel(QRectF(10.5, 333.5, 507, 262), 70);
  p.setPen(QPen(QColor(0xb4, 0xbc, 0xc7), 1.0));
  p.drawLine(QPointF(262.5, 350), QPointF(262.5, 580));
  p.setPen(QPen(QColor(255, 255, 255, 200), 1.0));
  p.drawLine(QPointF(263.5, 350), QPointF(263.5, 580));

  // A thin band-coloured strip closes the window at the bottom.
  QLinearGradient foot(0, kHeight - 5, 0, kHeight);
  foot.setColorAt(0.0, QColor(0x2a, 0x65, 0xb6));
  foot.setColorAt(1.0, QColor(0x17, 0x47, 0x8e));
  p.fillRect(QRect(0, kHeight - 5, kWidth, 5), foot);
  p.fillRect(QRect(0, kHeight - 6, kWidth, 1), QColor(0x44, 0xa8, 0xe4));
  p.end();
  return img;
}

enum class Plate { kNormal, kHover, kPressed };
enum class Glyph { kCross, kDash };

// A 26 x 26 button face over the piece of title band it will sit on, so the corners blend.
QImage DrawButton(const QImage& background, QPoint at, Plate plate, Glyph glyph, QColor ink,
                  int scale = 1) {
  QImage img = background.copy(QRect(at * scale, QSize(kButtonSize, kButtonSize) * scale));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);

  const QRectF face(2.5, 2.5, 21, 21);
  QLinearGradient fill(0, 2, 0, 24);
  QColor border;
  switch (plate) {
    case Plate::kNormal:
      fill.setColorAt(0.0, QColor(0xfb, 0xfd, 0xff));
      fill.setColorAt(1.0, QColor(0xd3, 0xdf, 0xee));
      border = QColor(0x0b, 0x27, 0x58, 150);
      break;
    case Plate::kHover:
      fill.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
      fill.setColorAt(1.0, QColor(0xe2, 0xf3, 0xff));
      border = QColor(0x6c, 0xd2, 0xff);
      p.setPen(QPen(QColor(0x9b, 0xe4, 0xff, 110), 3.0));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(face, 5, 5);
      break;
    case Plate::kPressed:
      fill.setColorAt(0.0, QColor(0x10, 0x36, 0x70));
      fill.setColorAt(1.0, QColor(0x22, 0x5c, 0xab));
      border = QColor(0x05, 0x16, 0x36, 200);
      break;
  }
  p.setPen(QPen(border, 1.0));
  p.setBrush(fill);
  p.drawRoundedRect(face, 5, 5);
  if (plate != Plate::kPressed) {
    p.setPen(QPen(QColor(255, 255, 255, 170), 1.0));
    p.drawLine(QPointF(6, 4), QPointF(20, 4));
  }

  QPen pen(ink, 2.7, Qt::SolidLine, Qt::RoundCap);
  const QPointF shift = plate == Plate::kPressed ? QPointF(0, 0.5) : QPointF(0, 0);
  p.setPen(pen);
  if (glyph == Glyph::kCross) {
    p.drawLine(QPointF(8.8, 8.8) + shift, QPointF(17.2, 17.2) + shift);
    p.drawLine(QPointF(17.2, 8.8) + shift, QPointF(8.8, 17.2) + shift);
  } else {
    p.drawLine(QPointF(8.5, 16.5) + shift, QPointF(17.5, 16.5) + shift);
  }
  p.end();
  return img;
}

QImage DrawIcon(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  const double s = size;
  const QRectF tile(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s);
  const double radius = 0.2 * s;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 50));
  p.drawRoundedRect(tile.translated(0, 0.02 * s), radius, radius);

  QLinearGradient fill(0, tile.top(), 0, tile.bottom());
  fill.setColorAt(0.0, QColor(0x47, 0x93, 0xea));
  fill.setColorAt(1.0, QColor(0x12, 0x3f, 0x8a));
  p.setBrush(fill);
  p.drawRoundedRect(tile, radius, radius);

  if (size >= 32) {
    QLinearGradient gloss(0, tile.top(), 0, tile.center().y());
    gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawRoundedRect(tile.adjusted(0.03 * s, 0.03 * s, -0.03 * s, -0.46 * s), radius * 0.8,
                      radius * 0.8);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x0a, 0x25, 0x55, 160), size >= 32 ? 1.0 : 0.7));
  p.drawRoundedRect(tile, radius, radius);

  DrawEmblem(p, tile.adjusted(0.1 * s, 0.08 * s, -0.06 * s, -0.12 * s), true);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

bool Save(const QImage& img, const QString& path) {
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "telvio-artwork: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvio-artwork <resource folder>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "telvio-artwork: cannot create %s\n", argv[1]);
    return 1;
  }
  QDir().mkpath(out.filePath(QStringLiteral("icons")));

  const QImage background = DrawBackground();
  auto bitmap = [](const QImage& img) { return img.convertToFormat(QImage::Format_RGB888); };

  const QColor red(0xd8, 0x2c, 0x24);
  const QColor blue(0x16, 0x66, 0xd2);
  const QColor lightBlue(0x9c, 0xcf, 0xff);
  const QColor darkBlue(0x10, 0x33, 0x6e);
  const QColor cyan(0x0c, 0xae, 0xd8);

  bool ok = true;
  // Each bitmap at its own size, and at twice it ("@2x") for screens at a scale of 2.
  for (const int scale : {1, 2}) {
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@2x");
    const QImage skin = scale == 1 ? background : DrawBackground(scale);
    const auto file = [&](int id) {
      return out.filePath(QStringLiteral("%1%2.png").arg(id).arg(suffix));
    };
    ok &= Save(bitmap(skin), file(141));
    ok &= Save(bitmap(DrawButton(skin, kClosePos, Plate::kNormal, Glyph::kCross, red, scale)),
               file(144));
    ok &=
        Save(bitmap(DrawButton(skin, kClosePos, Plate::kPressed, Glyph::kCross, lightBlue, scale)),
             file(142));
    ok &= Save(bitmap(DrawButton(skin, kClosePos, Plate::kHover, Glyph::kCross, blue, scale)),
               file(143));
    ok &=
        Save(bitmap(DrawButton(skin, kMinimizePos, Plate::kNormal, Glyph::kDash, darkBlue, scale)),
             file(150));
    ok &= Save(bitmap(DrawButton(skin, kMinimizePos, Plate::kPressed, Glyph::kDash,
                                 QColor(Qt::white), scale)),
               file(151));
    ok &= Save(bitmap(DrawButton(skin, kMinimizePos, Plate::kHover, Glyph::kDash, cyan, scale)),
               file(152));
    ok &= Save(DrawIcon(48 * scale), file(153));
  }
  for (int size : {16, 32, 64, 128, 256}) {
    ok &= Save(DrawIcon(size), out.filePath(QStringLiteral("icons/telvio-%1.png").arg(size)));
  }
  return ok ? 0 : 1;
}
