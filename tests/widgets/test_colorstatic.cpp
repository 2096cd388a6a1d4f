// CColorStatic on real widgets (offscreen): colours, the parent repaint before text and font
// changes, and the brush's lifetime.
#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <vector>

#include "gui/controls/ColorStatic.h"
#include "gui/platform/ControlWidgets.h"
#include "gui/platform/Gdi.h"
#include "gui/platform/GdiSeam.h"
#include "gui/platform/Static.h"
#include "gui/platform/Wnd.h"
#include "gui/platform/WndSeam.h"

namespace {

using platform::CRect;

const QColor kSkin(0x30, 0x60, 0x90);

class ProbeStatic : public CColorStatic {
 public:
  using CColorStatic::m_backBrush;
  using CColorStatic::m_backColor;
  using CColorStatic::m_textColor;
  using CColorStatic::m_transparent;
};

// Stands in for a skinned parent: paints one colour all over.
class SkinWidget : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* /*event*/) override { QPainter(this).fillRect(rect(), kSkin); }
};

struct Invalidation {
  QWidget* widget;
  CRect rect;
  BOOL erase;
  QString labelText;  // the label's text when the invalidation happened
};

bool HasPixel(const QImage& image, const QRect& area, const QColor& color) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y) == color) {
        return true;
      }
    }
  }
  return false;
}

class ColorStaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(220, 120);
    container_ = new SkinWidget(&window_);
    container_->setGeometry(15, 10, 190, 90);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    ASSERT_TRUE(label_.Create(QStringLiteral("Old"), SS_LEFT | WS_VISIBLE, CRect(30, 20, 130, 40),
                              platform::CWnd::FromWidget(container_), 1012));
    platform::SetInvalidateObserver([this](QWidget* w, const CRect& r, BOOL erase) {
      invalidations_.push_back({w, r, erase, label_.GetWindowTextW()});
    });
  }
  void TearDown() override { platform::SetInvalidateObserver(nullptr); }

  QImage LabelArea() {
    const QImage all = window_.grab().toImage();
    return all.copy(QRect(container_->mapTo(&window_, QPoint(30, 20)), QSize(100, 20)));
  }

  QWidget window_;
  SkinWidget* container_ = nullptr;
  ProbeStatic label_;
  std::vector<Invalidation> invalidations_;
};

TEST_F(ColorStaticTest, TextOrFontChangeFirstInvalidatesTheParentUnderTheControl) {
  LOGFONTW lf;
  lf.lfHeight = -14;
  platform::CFont font;
  font.CreateFontIndirect(&lf);
  struct Case {
    const char* name;
    std::function<void()> change;
    QString textAfter;
  };
  const Case cases[] = {
      {"text", [&] { label_.SetWindowTextW(QStringLiteral("New")); }, QStringLiteral("New")},
      {"font", [&] { label_.SetFont(font, TRUE); }, QStringLiteral("New")},
      {"text by message",
       [&] { label_.SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Third")); },
       QStringLiteral("Third")},
  };
  for (const Case& c : cases) {
    const QString before = label_.GetWindowTextW();
    invalidations_.clear();
    c.change();
    ASSERT_EQ(invalidations_.size(), 1u) << c.name;
    EXPECT_EQ(invalidations_[0].widget, container_) << c.name;
    EXPECT_EQ(invalidations_[0].rect, CRect(30, 20, 130, 40)) << c.name;
    EXPECT_EQ(invalidations_[0].erase, TRUE) << c.name;
    EXPECT_EQ(invalidations_[0].labelText, before) << c.name << ": invalidated after the change";
    EXPECT_EQ(label_.GetWindowTextW(), c.textAfter) << c.name;
  }
  EXPECT_EQ(label_.GetFont(), static_cast<platform::HFONT>(font));
}

TEST_F(ColorStaticTest, TransparentTextLiesOnTheParentsBackground) {
  label_.SetForeColor(RGB(255, 255, 255));
  const QImage area = LabelArea();
  EXPECT_TRUE(HasPixel(area, area.rect(), Qt::white));  // the text, in its colour
  EXPECT_EQ(area.pixelColor(area.width() - 2, area.height() - 2), kSkin);  // no box behind it
  EXPECT_FALSE(HasPixel(area, area.rect(), platform::ToQColor(label_.m_backColor)));
}

TEST_F(ColorStaticTest, SetForeColorRepaintsOnlyTheControlAndKeepsItTransparent) {
  invalidations_.clear();
  label_.SetForeColor(RGB(0xFF, 0x20, 0x20));
  ASSERT_EQ(invalidations_.size(), 1u);
  EXPECT_EQ(invalidations_[0].widget, label_.GetWidget());
  EXPECT_EQ(invalidations_[0].rect, CRect(0, 0, 100, 20));
  EXPECT_EQ(invalidations_[0].erase, TRUE);
  EXPECT_EQ(label_.m_textColor, RGB(0xFF, 0x20, 0x20));
  EXPECT_TRUE(label_.m_transparent);
  const QImage area = LabelArea();
  EXPECT_TRUE(HasPixel(area, area.rect(), QColor(0xFF, 0x20, 0x20)));
  EXPECT_EQ(area.pixelColor(area.width() - 2, area.height() - 2), kSkin);
}

TEST_F(ColorStaticTest, OpaqueControlLeavesTheParentAloneAndPaintsItsOwnBackground) {
  label_.m_transparent = FALSE;
  LOGFONTW lf;
  lf.lfHeight = -12;
  platform::CFont font;
  font.CreateFontIndirect(&lf);
  invalidations_.clear();
  label_.SetWindowTextW(QStringLiteral("New"));
  label_.SetFont(font, TRUE);
  for (const Invalidation& i : invalidations_) {
    EXPECT_NE(i.widget, container_);
  }
  EXPECT_EQ(label_.GetWindowTextW(), QStringLiteral("New"));
  const QImage area = LabelArea();
  EXPECT_EQ(area.pixelColor(area.width() - 2, area.height() - 2),
            platform::ToQColor(platform::GetSysColor(COLOR_BTNFACE)));
}

TEST_F(ColorStaticTest, ColourRequestAnswersByTransparency) {
  struct Case {
    BYTE transparent;
    int bkMode;
    COLORREF bkColor;
    bool hollowBrush;
  };
  const COLORREF face = platform::GetSysColor(COLOR_BTNFACE);
  for (const Case& c :
       {Case{TRUE, TRANSPARENT, RGB(9, 9, 9), true}, Case{FALSE, OPAQUE, face, false}}) {
    label_.m_transparent = c.transparent;
    label_.SetForeColor(RGB(1, 2, 3));
    platform::CDC dc;
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(RGB(9, 9, 9));
    const platform::HBRUSH brush = label_.CtlColor(dc, CTLCOLOR_STATIC);
    EXPECT_EQ(dc.GetTextColor(), RGB(1, 2, 3));
    EXPECT_EQ(dc.GetBkMode(), c.bkMode);
    EXPECT_EQ(dc.GetBkColor(), c.bkColor);
    if (c.hollowBrush) {
      EXPECT_EQ(brush, platform::GetStockObject(NULL_BRUSH));
    } else {
      EXPECT_EQ(brush, static_cast<platform::HBRUSH>(label_.m_backBrush));
      COLORREF color = 0;
      bool hollow = true;
      ASSERT_TRUE(platform::BrushColor(brush, &color, &hollow));
      EXPECT_EQ(color, face);
      EXPECT_FALSE(hollow);
    }
  }
}

TEST(ColorStaticAlone, WithoutAParentTheChangeIsStillMade) {
  std::vector<QWidget*> touched;
  platform::SetInvalidateObserver([&](QWidget* w, const CRect&, BOOL) { touched.push_back(w); });
  std::unique_ptr<QWidget> widget(platform::CreateControlWidget(
      platform::ControlClass::Static, 1012, QStringLiteral("Old"), WS_VISIBLE, 0, nullptr));
  CColorStatic label;
  ASSERT_TRUE(label.SubclassWindow(widget.get()));
  label.SetWindowTextW(QStringLiteral("New"));
  EXPECT_EQ(label.GetWindowTextW(), QStringLiteral("New"));
  EXPECT_TRUE(touched.empty());
  label.UnsubclassWindow();
  platform::SetInvalidateObserver(nullptr);
}

TEST(ColorStaticLifetime, StartsWithSystemColoursAndDeletesItsBrush) {
  QWidget parent;
  auto label = std::make_unique<ProbeStatic>();
  EXPECT_EQ(label->m_textColor, platform::GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(label->m_backColor, platform::GetSysColor(COLOR_BTNFACE));
  EXPECT_TRUE(label->m_transparent);
  const platform::HBRUSH brush = label->m_backBrush;
  ASSERT_TRUE(platform::IsGdiObjectAlive(brush));

  // Destroying the window deletes the brush.
  ASSERT_TRUE(label->Create(QStringLiteral("x"), WS_VISIBLE, CRect(0, 0, 10, 10),
                            platform::CWnd::FromWidget(&parent), 1012));
  label->DestroyWindow();
  EXPECT_FALSE(platform::IsGdiObjectAlive(brush));

  // An object that never had a window deletes it when destroyed.
  auto unattached = std::make_unique<ProbeStatic>();
  const platform::HBRUSH second = unattached->m_backBrush;
  unattached.reset();
  EXPECT_FALSE(platform::IsGdiObjectAlive(second));
}

}  // namespace
