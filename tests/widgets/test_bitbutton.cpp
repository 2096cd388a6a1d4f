// CBitButtonNL on real widgets (offscreen): state bitmap choice, bitmap ownership, hover
// tracking, caption painting and the font setters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/BitButtonNL.h"
#include "gui/platform/Button.h"
#include "gui/platform/ControlWidgets.h"
#include "gui/platform/Gdi.h"
#include "gui/platform/GdiSeam.h"
#include "gui/platform/Wnd.h"
#include "gui/platform/WndSeam.h"

static void InitSkinResources() { Q_INIT_RESOURCE(telvio); }

namespace {

using platform::CDC;
using platform::CPoint;
using platform::CRect;
using platform::DRAWITEMSTRUCT;
using platform::HBITMAP;

constexpr int kButtonId = 1011;
const QColor kCanvas(0x5A, 0x8C, 0x7D);
const QColor kSlotColor[4] = {QColor(0xC0, 0x20, 0x20), QColor(0x20, 0xC0, 0x20),
                              QColor(0x20, 0x20, 0xC0), QColor(0xC0, 0xC0, 0x20)};

// Exposes the state the tests look at.
class ProbeButton : public CBitButtonNL {
 public:
  using CBitButtonNL::m_bitmaps;
  using CBitButtonNL::m_buttonType;
  using CBitButtonNL::m_captionAlign;
  using CBitButtonNL::m_cursor;
  using CBitButtonNL::m_font;
  using CBitButtonNL::m_hover;
  using CBitButtonNL::m_logFont;
};

HBITMAP SolidBitmap(const QColor& color, int width = 10, int height = 10) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return platform::CreateBitmapFromImage(image);
}

HBITMAP DeadBitmap() {
  HBITMAP b = SolidBitmap(Qt::black);
  platform::DeleteObject(b);
  return b;
}

// Paints the button through DrawItem onto a grey canvas, item rectangle at the origin.
QImage Render(CBitButtonNL& button, UINT state, QSize size = QSize(24, 24)) {
  QImage canvas(size, QImage::Format_RGB32);
  canvas.fill(kCanvas);
  QPainter painter(&canvas);
  CDC dc(&painter);
  DRAWITEMSTRUCT dis;
  dis.hDC = &dc;
  dis.rcItem = CRect(0, 0, size.width(), size.height());
  dis.itemState = state;
  button.DrawItem(dis);
  painter.end();
  return canvas;
}

bool HasPixel(const QImage& image, const QColor& color) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == color) {
        return true;
      }
    }
  }
  return false;
}

class BitButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_.resize(200, 120);
    face_ = platform::CreateControlWidget(platform::ControlClass::PushButton, kButtonId,
                                          QStringLiteral("X"), WS_VISIBLE | WS_TABSTOP | BS_FLAT, 0,
                                          &parent_);
    face_->setGeometry(40, 30, 26, 26);
    other_ = platform::CreateControlWidget(platform::ControlClass::PushButton, 1001,
                                           QStringLiteral("Other"), WS_VISIBLE | WS_TABSTOP, 0,
                                           &parent_);
    other_->setGeometry(120, 30, 60, 30);
    parent_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
    ASSERT_TRUE(button_.SubclassWindow(face_));
    platform::SetInvalidateObserver([this](QWidget* w, const CRect& r, BOOL erase) {
      if (w == face_) {
        invalidations_.push_back({r, erase});
      }
    });
  }
  void TearDown() override { platform::SetInvalidateObserver(nullptr); }

  // A pointer move arriving at the button, at a point in its client coordinates.
  void Move(QPoint local, bool leftDown) {
    const Qt::MouseButtons buttons = leftDown ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(face_->mapToGlobal(local)),
                     Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(face_, &move);
  }

  // Fills the slots named by `mask` (bit i: slot i) with their solid colours.
  void SetSlots(unsigned mask) {
    HBITMAP b[4] = {};
    for (int i = 0; i < 4; ++i) {
      if (mask & (1u << i)) {
        b[i] = SolidBitmap(kSlotColor[i]);
      }
    }
    ASSERT_EQ(button_.SetStateBitmaps(b[0], b[1], b[2], b[3]), TRUE);
  }

  struct Invalidation {
    CRect rect;
    BOOL erase;
  };

  QWidget parent_;
  QWidget* face_ = nullptr;
  QWidget* other_ = nullptr;
  ProbeButton button_;
  std::vector<Invalidation> invalidations_;
};

TEST_F(BitButtonTest, AttachmentMakesTheButtonOwnerDrawnAndTakesACaptionFont) {
  EXPECT_EQ(button_.GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_EQ(button_.m_buttonType, BS_PUSHBUTTON);
  // The window had no font of its own: the system font describes the caption font.
  LOGFONTW system;
  ASSERT_GT(platform::GetObjectW(platform::GetStockObject(SYSTEM_FONT), sizeof(system), &system),
            0);
  EXPECT_EQ(platform::FaceName(button_.m_logFont), platform::FaceName(system));
  EXPECT_EQ(button_.m_logFont.lfHeight, system.lfHeight);
  EXPECT_TRUE(platform::IsGdiObjectAlive(static_cast<platform::HFONT>(button_.m_font)));
}

TEST(BitButtonAttach, RecordsTheButtonTypeAndTheWindowFont) {
  struct Case {
    DWORD type;
    UINT recorded;
  };
  const Case cases[] = {{BS_PUSHBUTTON, BS_PUSHBUTTON},
                        {BS_DEFPUSHBUTTON, BS_PUSHBUTTON},
                        {BS_OWNERDRAW, BS_OWNERDRAW}};
  for (const Case& c : cases) {
    QWidget parent;
    QWidget* w =
        platform::CreateControlWidget(platform::ControlClass::PushButton, kButtonId,
                                      QStringLiteral("X"), WS_VISIBLE | c.type, 0, &parent);
    LOGFONTW lf;
    lf.lfHeight = -17;
    platform::SetFaceName(lf, QStringLiteral("DejaVu Sans"));
    platform::HFONT font = platform::CreateFontIndirectW(&lf);
    platform::CWnd::FromWidget(w)->SetFont(font, FALSE);

    ProbeButton button;
    ASSERT_TRUE(button.SubclassWindow(w));
    EXPECT_EQ(button.m_buttonType, c.recorded) << "type " << c.type;
    EXPECT_EQ(button.GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_EQ(button.m_logFont.lfHeight, -17);
    EXPECT_EQ(platform::FaceName(button.m_logFont), QStringLiteral("DejaVu Sans"));
    // The button builds a font of its own; the window's stays the caller's.
    EXPECT_NE(static_cast<platform::HFONT>(button.m_font), font);
    button.UnsubclassWindow();
    platform::DeleteObject(font);
  }
}

// Which slot is painted, and where, for each combination of filled slots and state.
TEST_F(BitButtonTest, PaintsTheBitmapOfTheState) {
  struct Case {
    const char* name;
    unsigned filled;
    bool hover;
    UINT state;
    int painted;
    int shift;
  };
  const Case cases[] = {
      {"normal only, idle", 0x1, false, 0, 0, 0},
      {"normal only, hover", 0x1, true, 0, 0, 0},
      {"normal only, pressed moves it", 0x1, true, ODS_SELECTED, 0, 1},
      {"all, idle", 0xF, false, 0, 0, 0},
      {"all, hover", 0xF, true, 0, 2, 0},
      {"all, pressed is not moved", 0xF, true, ODS_SELECTED, 1, 0},
      {"all, disabled wins over hover", 0xF, true, ODS_DISABLED, 3, 0},
      {"normal and hover, pressed", 0x5, true, ODS_SELECTED | ODS_FOCUS, 0, 1},
  };
  for (const Case& c : cases) {
    SetSlots(c.filled);
    button_.m_hover = c.hover ? TRUE : FALSE;
    const QImage image = Render(button_, c.state);
    const QColor want = kSlotColor[c.painted];
    EXPECT_EQ(image.pixelColor(c.shift, c.shift), want) << c.name;
    EXPECT_EQ(image.pixelColor(9 + c.shift, 9 + c.shift), want) << c.name;
    EXPECT_EQ(image.pixelColor(10 + c.shift, 10 + c.shift), kCanvas) << c.name;
    if (c.shift != 0) {
      EXPECT_EQ(image.pixelColor(0, 0), kCanvas) << c.name;
    }
  }
}

TEST_F(BitButtonTest, DisabledWithoutADisabledBitmapRendersTheNormalOneDisabledInPlace) {
  SetSlots(0x7);  // no disabled bitmap
  button_.m_hover = TRUE;
  const QImage image = Render(button_, ODS_DISABLED);

  QImage expected(image.size(), QImage::Format_RGB32);
  expected.fill(kCanvas);
  {
    QPainter painter(&expected);
    CDC dc(&painter);
    dc.DrawState(CPoint(0, 0), platform::CSize(10, 10), button_.m_bitmaps[0].handle,
                 DST_BITMAP | DSS_DISABLED);
  }
  EXPECT_EQ(image, expected);
  EXPECT_NE(image.pixelColor(0, 0), kSlotColor[0]);
  // The temporary copy is gone, and the normal bitmap is free again (not left selected).
  const std::size_t before = platform::GdiObjectCount();
  Render(button_, ODS_DISABLED);
  EXPECT_EQ(platform::GdiObjectCount(), before);
  EXPECT_EQ(button_.SetStateBitmaps(nullptr), TRUE);
  EXPECT_EQ(platform::GdiObjectCount(), before - 3);
}

TEST_F(BitButtonTest, NoNormalBitmapPaintsNothing) {
  EXPECT_EQ(Render(button_, 0), [] {
    QImage blank(24, 24, QImage::Format_RGB32);
    blank.fill(kCanvas);
    return blank;
  }());
}

TEST_F(BitButtonTest, StateBitmapsAreMeasuredOwnedAndReplaced) {
  HBITMAP normal = SolidBitmap(Qt::red, 10, 12);
  HBITMAP pressed = SolidBitmap(Qt::green, 7, 5);
  invalidations_.clear();
  ASSERT_EQ(button_.SetStateBitmaps(normal, pressed, nullptr, nullptr), TRUE);
  EXPECT_EQ(button_.m_bitmaps[0].width, 10);
  EXPECT_EQ(button_.m_bitmaps[0].height, 12);
  EXPECT_EQ(button_.m_bitmaps[1].width, 7);
  EXPECT_EQ(button_.m_bitmaps[2].handle, nullptr);
  ASSERT_EQ(invalidations_.size(), 1u);
  EXPECT_EQ(invalidations_[0].rect, CRect(0, 0, 26, 26));
  EXPECT_EQ(invalidations_[0].erase, TRUE);

  // A second call deletes the bitmaps of the first.
  HBITMAP next = SolidBitmap(Qt::blue);
  ASSERT_EQ(button_.SetStateBitmaps(next), TRUE);
  EXPECT_FALSE(platform::IsGdiObjectAlive(normal));
  EXPECT_FALSE(platform::IsGdiObjectAlive(pressed));
  EXPECT_TRUE(platform::IsGdiObjectAlive(next));

  // None as the normal bitmap clears and repaints; the other handles stay the caller's.
  HBITMAP p = SolidBitmap(Qt::green);
  HBITMAP h = SolidBitmap(Qt::blue);
  HBITMAP d = SolidBitmap(Qt::yellow);
  invalidations_.clear();
  EXPECT_EQ(button_.SetStateBitmaps(nullptr, p, h, d), TRUE);
  EXPECT_FALSE(platform::IsGdiObjectAlive(next));
  for (HBITMAP b : {p, h, d}) {
    EXPECT_TRUE(platform::IsGdiObjectAlive(b));
    platform::DeleteObject(b);
  }
  for (const auto& slot : button_.m_bitmaps) {
    EXPECT_EQ(slot.handle, nullptr);
  }
  EXPECT_EQ(invalidations_.size(), 1u);
}

TEST_F(BitButtonTest, UnreadableBitmapEmptiesEverySlotWithoutRepaint) {
  struct Case {
    const char* name;
    int failing;  // slot whose handle cannot be read
  };
  for (const Case& c : {Case{"pressed", 1}, Case{"hover", 2}, Case{"disabled", 3}}) {
    HBITMAP held = SolidBitmap(Qt::white);
    ASSERT_EQ(button_.SetStateBitmaps(held), TRUE);

    HBITMAP b[4] = {SolidBitmap(kSlotColor[0]), SolidBitmap(kSlotColor[1]),
                    SolidBitmap(kSlotColor[2]), SolidBitmap(kSlotColor[3])};
    // A brush is a live handle whose bitmap size cannot be read: it is deleted with the
    // rest of what this call stored.
    platform::DeleteObject(b[c.failing]);
    b[c.failing] = reinterpret_cast<HBITMAP>(platform::CreateSolidBrush(0));
    invalidations_.clear();
    EXPECT_EQ(button_.SetStateBitmaps(b[0], b[1], b[2], b[3]), FALSE) << c.name;
    EXPECT_TRUE(invalidations_.empty()) << c.name;
    EXPECT_FALSE(platform::IsGdiObjectAlive(held)) << c.name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(button_.m_bitmaps[i].handle, nullptr) << c.name;
      EXPECT_EQ(platform::IsGdiObjectAlive(b[i]), i > c.failing) << c.name << " slot " << i;
      if (i > c.failing) {
        platform::DeleteObject(b[i]);
      }
    }
  }
  // A made-up or deleted handle fails the same way.
  HBITMAP normal = SolidBitmap(Qt::red);
  EXPECT_EQ(button_.SetStateBitmaps(normal, DeadBitmap()), FALSE);
  EXPECT_FALSE(platform::IsGdiObjectAlive(normal));
}

TEST(BitButtonLifetime, DestructionDeletesBitmapsFontAndCursor) {
  QWidget parent;
  QWidget* w = platform::CreateControlWidget(platform::ControlClass::PushButton, kButtonId,
                                             QStringLiteral("X"), WS_VISIBLE, 0, &parent);
  auto button = std::make_unique<ProbeButton>();
  ASSERT_TRUE(button->SubclassWindow(w));
  HBITMAP normal = SolidBitmap(Qt::red);
  HBITMAP hover = SolidBitmap(Qt::blue);
  ASSERT_EQ(button->SetStateBitmaps(normal, nullptr, hover), TRUE);
  platform::HFONT font = button->m_font;
  button->m_cursor = platform::CreateCursorFromQt(Qt::PointingHandCursor);
  platform::HCURSOR cursor = button->m_cursor;

  button.reset();
  for (platform::HGDIOBJ h :
       {static_cast<platform::HGDIOBJ>(normal), static_cast<platform::HGDIOBJ>(hover),
        static_cast<platform::HGDIOBJ>(font), static_cast<platform::HGDIOBJ>(cursor)}) {
    EXPECT_FALSE(platform::IsGdiObjectAlive(h));
  }
}

// Hover tracking: each step is a pointer move inside or outside the button, with the left
// button up or down, and the hover state expected after it.
TEST_F(BitButtonTest, HoverFollowsThePointerAndIgnoresDragsFromElsewhere) {
  struct Step {
    bool inside;
    bool leftDown;
    bool hover;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"plain entry and exit", {{true, false, true}, {true, false, true}, {false, false, false}}},
      {"drag from outside does not light it", {{false, true, false}, {true, true, false}}},
      {"hovering stays while the button is pressed",
       {{true, false, true}, {true, true, true}, {true, true, true}}},
      {"press, drag off, back on, release",
       {{true, false, true},
        {true, true, true},
        {false, true, false},
        {true, true, false},
        {true, false, true}}},
  };
  for (const Case& c : cases) {
    button_.m_hover = FALSE;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      Move(s.inside ? QPoint(13, 13) : QPoint(-20, 13), s.leftDown);
      EXPECT_EQ(button_.m_hover != FALSE, s.hover) << c.name << ", step " << i;
    }
  }
}

TEST_F(BitButtonTest, EnteringRepaintsOnceAndAsksForOneLeaveNotification) {
  Move(QPoint(5, 5), false);
  Move(QPoint(6, 6), false);
  Move(QPoint(7, 7), false);
  ASSERT_TRUE(button_.m_hover);
  EXPECT_EQ(invalidations_.size(), 1u);

  // The pointer leaves: one repaint back to the normal bitmap; later moves outside are quiet.
  invalidations_.clear();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(face_, &leave);
  EXPECT_FALSE(button_.m_hover);
  QApplication::sendEvent(face_, &leave);
  Move(QPoint(-20, 5), false);
  Move(QPoint(-30, 5), false);
  ASSERT_EQ(invalidations_.size(), 1u);
  EXPECT_EQ(invalidations_[0].rect, CRect(0, 0, 26, 26));
  EXPECT_EQ(invalidations_[0].erase, TRUE);
}

TEST_F(BitButtonTest, LosingTheFocusEndsHoverWithOneRepaint) {
  parent_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&parent_));
  face_->setFocus();
  ASSERT_TRUE(face_->hasFocus());
  Move(QPoint(5, 5), false);
  ASSERT_TRUE(button_.m_hover);

  invalidations_.clear();
  other_->setFocus();
  EXPECT_FALSE(button_.m_hover);
  Move(QPoint(-20, 5), false);
  EXPECT_EQ(invalidations_.size(), 1u);
}

TEST_F(BitButtonTest, RealPaintShowsTheHoverBitmapThenTheNormalOne) {
  SetSlots(0x7);
  EXPECT_EQ(face_->grab().toImage().pixelColor(3, 3), kSlotColor[0]);
  Move(QPoint(5, 5), false);
  EXPECT_EQ(face_->grab().toImage().pixelColor(3, 3), kSlotColor[2]);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(face_, &leave);
  EXPECT_EQ(face_->grab().toImage().pixelColor(3, 3), kSlotColor[0]);
}

// The parent's click handler runs after the button took the focus.
class ClickParent : public platform::CWnd {
 public:
  const platform::MessageMap* GetMessageMap() const override {
    static const platform::MessageMap map{
        platform::CWnd::GetMessageMap(),
        {platform::MapCommand<ClickParent>(BN_CLICKED, kButtonId, &ClickParent::OnButton)}};
    return &map;
  }
  void OnButton() {
    ++clicks;
    focusAtClick = QApplication::focusWidget();
  }
  int clicks = 0;
  QWidget* focusAtClick = nullptr;
};

TEST_F(BitButtonTest, ClickTakesTheFocusAndReachesTheParent) {
  ClickParent parentWnd;
  ASSERT_TRUE(parentWnd.SubclassWindow(&parent_));
  parent_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&parent_));
  face_->setFocusPolicy(Qt::NoFocus);  // a click alone would not move the focus
  other_->setFocus();

  QTest::mouseClick(face_, Qt::LeftButton, Qt::NoModifier, QPoint(13, 13));
  EXPECT_EQ(parentWnd.clicks, 1);
  EXPECT_EQ(parentWnd.focusAtClick, face_);
  parentWnd.UnsubclassWindow();
}

TEST_F(BitButtonTest, CursorOfItsOwnIsShownOverTheButton) {
  button_.m_cursor = platform::CreateCursorFromQt(Qt::PointingHandCursor);
  Move(QPoint(5, 5), false);
  EXPECT_EQ(face_->cursor().shape(), Qt::PointingHandCursor);
}

// ---- caption ----------------------------------------------------------------------------

TEST(BitButtonCaption, PlacementMovesTheTextBoxInsideTheCaptionRectangle) {
  struct Case {
    BYTE align;
    int boxWidth;
    int dx;
    int dy;
  };
  const Case cases[] = {
      {2, 100, 5, 9},  {0, 100, 2, 9},   {1, 100, 8, 9},   // room to spare
      {2, 117, -3, 9}, {0, 117, -1, 9},  {1, 117, -5, 9},  // truncated toward zero
      {3, 100, 0, 0},  {255, 117, 0, 0},                   // unknown placement: stays put
  };
  const CRect area(10, 20, 120, 60);  // 110 x 40
  for (const Case& c : cases) {
    CRect box(10, 20, 10 + c.boxWidth, 40);
    CBitButtonNL::PlaceCaptionBox(c.align, area, &box);
    EXPECT_EQ(box, CRect(10 + c.dx, 20 + c.dy, 10 + c.boxWidth + c.dx, 40 + c.dy))
        << "align " << int(c.align) << " width " << c.boxWidth;
  }
}

TEST_F(BitButtonTest, CaptionIsDrawnOnlyWhenShownAndNotEmpty) {
  button_.SetFontPointSize(14, FALSE).SetFontBold(TRUE, FALSE);
  struct Case {
    BOOL shown;
    const char16_t* text;
    bool drawn;
  };
  for (const Case& c :
       {Case{FALSE, u"Go", false}, Case{TRUE, u"", false}, Case{TRUE, u"Go", true}}) {
    button_.SetCaptionVisible(c.shown, FALSE);
    button_.SetWindowTextW(QString::fromUtf16(c.text));
    const QImage image = Render(button_, 0, QSize(60, 30));
    EXPECT_EQ(HasPixel(image, Qt::black), c.drawn)
        << "shown " << c.shown << " text '" << QString::fromUtf16(c.text).toStdString() << "'";
  }
}

TEST_F(BitButtonTest, CaptionColourFollowsTheState) {
  button_.SetFontPointSize(16, FALSE).SetFontBold(TRUE, FALSE).SetCaptionVisible(TRUE, FALSE);
  button_.SetWindowTextW(QStringLiteral("Hi"));
  struct Case {
    const char* name;
    bool hover;
    UINT state;
    QColor ink;
  };
  const QColor shadow = platform::ToQColor(platform::GetSysColor(COLOR_BTNSHADOW));
  const Case cases[] = {
      {"normal", false, 0, QColor(0, 0, 0)},
      {"hover", true, 0, QColor(0x16, 0x66, 0xD2)},
      {"pressed", true, ODS_SELECTED, QColor(0x10, 0x33, 0x6E)},
      {"disabled, embossed", true, ODS_DISABLED, shadow},
  };
  for (const Case& c : cases) {
    button_.m_hover = c.hover ? TRUE : FALSE;
    const QImage image = Render(button_, c.state, QSize(60, 30));
    EXPECT_TRUE(HasPixel(image, c.ink)) << c.name;
  }
  // The shadow goes under the normal caption in its own colour.
  button_.m_hover = FALSE;
  button_.SetShadowColor(RGB(0xFF, 0x00, 0xFF), FALSE).SetCaptionShadow(TRUE, 3, 2, FALSE);
  EXPECT_TRUE(HasPixel(Render(button_, 0, QSize(60, 30)), QColor(0xFF, 0x00, 0xFF)));
}

TEST_F(BitButtonTest, CaptionPaintingRestoresTheDeviceContext) {
  button_.SetCaptionVisible(TRUE, FALSE);
  LOGFONTW lf;
  lf.lfHeight = -9;
  platform::CFont own;
  own.CreateFontIndirect(&lf);
  QImage canvas(60, 30, QImage::Format_RGB32);
  QPainter painter(&canvas);
  CDC dc(&painter);
  dc.SelectObject(static_cast<platform::HFONT>(own));
  dc.SetBkMode(OPAQUE);
  dc.SetTextColor(RGB(1, 2, 3));
  dc.SetBkColor(RGB(4, 5, 6));

  CRect caption(0, 0, 60, 30);
  button_.PaintCaption(&dc, QStringLiteral("Go"), CRect(0, 0, 60, 30), &caption, FALSE, FALSE);
  EXPECT_EQ(dc.GetBkMode(), OPAQUE);
  EXPECT_EQ(dc.GetTextColor(), RGB(1, 2, 3));
  EXPECT_EQ(dc.GetBkColor(), RGB(4, 5, 6));
  EXPECT_EQ(dc.GetCurrentFont(), static_cast<platform::HFONT>(own));
  // The caption rectangle became the placed text box.
  EXPECT_LT(caption.Width(), 60);
  EXPECT_GT(caption.left, 0);
  painter.end();
}

// ---- setters ----------------------------------------------------------------------------

TEST_F(BitButtonTest, PointSizeIsRoundedAtScreenResolution) {
  if (CDC().GetDeviceCaps(LOGPIXELSY) != 96) {
    GTEST_SKIP() << "screen is not 96 pixels per inch";
  }
  button_.m_logFont.lfWidth = 7;
  button_.SetFontPointSize(11, FALSE);
  EXPECT_EQ(button_.m_logFont.lfHeight, -15);
  EXPECT_EQ(button_.m_logFont.lfWidth, 0);
  button_.SetFontPointSize(9, FALSE);
  EXPECT_EQ(button_.m_logFont.lfHeight, -12);
}

TEST_F(BitButtonTest, SettersChainRepaintOnRequestAndRebuildTheFont) {
  platform::HFONT before = button_.m_font;
  invalidations_.clear();
  CBitButtonNL& chained = button_.SetFontBold(TRUE, FALSE)
                              .SetFontItalic(TRUE, FALSE)
                              .SetFontUnderline(0x101, FALSE)
                              .SetCaptionVisible(TRUE, FALSE)
                              .SetDisabledEmboss(FALSE, FALSE);
  EXPECT_EQ(&chained, &button_);
  EXPECT_TRUE(invalidations_.empty());
  EXPECT_FALSE(platform::IsGdiObjectAlive(before));  // replaced fonts are deleted

  LOGFONTW built;
  ASSERT_GT(button_.m_font.GetLogFont(&built), 0);
  EXPECT_EQ(built.lfWeight, FW_BOLD);
  EXPECT_EQ(built.lfItalic, 1);
  EXPECT_EQ(built.lfUnderline, 1);  // low byte of the argument

  button_.SetFontBold(FALSE).SetShadowColor(RGB(1, 1, 1));
  EXPECT_EQ(invalidations_.size(), 2u);
  EXPECT_EQ(button_.m_logFont.lfWeight, FW_NORMAL);

  // Face names keep 31 units, never half of a surrogate pair.
  button_.SetFontFace(QString(40, QChar('a')), 134, FALSE);
  EXPECT_EQ(platform::FaceName(button_.m_logFont).size(), 31);
  EXPECT_EQ(button_.m_logFont.lfCharSet, 134);
  QString pairAtEnd = QString(30, QChar('b')) + QString::fromUtf16(u"\U0001F600") + "c";
  button_.SetFontFace(pairAtEnd, 0, FALSE);
  EXPECT_EQ(platform::FaceName(button_.m_logFont), QString(30, QChar('b')));
}

// ---- skin -------------------------------------------------------------------------------

TEST(SkinResources, BitmapsAndIconHaveTheirSizesAndDepths) {
  InitSkinResources();
  struct Case {
    int id;
    int width;
    int height;
    bool alpha;
  };
  const Case cases[] = {{141, 528, 613, false}, {142, 26, 26, false}, {143, 26, 26, false},
                        {144, 26, 26, false},   {150, 26, 26, false}, {151, 26, 26, false},
                        {152, 26, 26, false},   {153, 48, 48, true}};
  for (const Case& c : cases) {
    const QImage image(QStringLiteral(":/res/%1.png").arg(c.id));
    ASSERT_FALSE(image.isNull()) << c.id;
    EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.id;
    EXPECT_EQ(image.hasAlphaChannel(), c.alpha) << c.id;
  }
  HBITMAP b = platform::LoadBitmapResource(144);
  BITMAP info;
  ASSERT_GT(platform::GetObjectW(b, sizeof(info), &info), 0);
  EXPECT_EQ(info.bmWidth, 26);
  platform::DeleteObject(b);
}

// A window loads its background at every paint: the image is decoded once and each handle
// shares its pixels, and drawing into one handle's bitmap leaves the others as they were.
TEST(SkinResources, ResourceBitmapIsDecodedOnceAndCopiedOnWrite) {
  InitSkinResources();
  HBITMAP first = platform::LoadBitmapResource(141);
  HBITMAP second = platform::LoadBitmapResource(141);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  QImage* a = platform::BitmapImage(first);
  const QImage* b = platform::BitmapImage(second);
  EXPECT_EQ(a->constBits(), b->constBits());
  const QRgb before = b->pixel(0, 0);
  a->setPixel(0, 0, ~before | 0xFF000000u);
  EXPECT_EQ(b->pixel(0, 0), before);
  platform::DeleteObject(second);
  HBITMAP third = platform::LoadBitmapResource(141);
  EXPECT_EQ(platform::BitmapImage(third)->pixel(0, 0), before);
  platform::DeleteObject(first);
  platform::DeleteObject(third);
}

}  // namespace
