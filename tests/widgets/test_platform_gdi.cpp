// Drawing handles, device contexts, window basics, owner-draw buttons and message boxes on
// real widgets (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "gui/platform/Button.h"
#include "gui/platform/Gdi.h"
#include "gui/platform/GdiSeam.h"
#include "gui/platform/MessageBoxSeam.h"
#include "gui/platform/Static.h"
#include "gui/platform/Wnd.h"

namespace {

using namespace platform;

TEST(PlatformGdi, MulDivRoundsHalvesAwayFromZeroAndFailsOnZeroOrOverflow) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {96, 110, 720, 15}, {96, 90, 720, 12},      {331, 6, 4, 497},
      {-7, 1, 2, -4},     {7, -1, 2, -4},         {-7, -1, 2, 4},
      {5, 1, 0, -1},      {0x7FFFFFFF, 4, 2, -1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(PlatformGdi, HandlesAreOwnedAndStaleOnesAreRefused) {
  const std::size_t baseline = GdiObjectCount();
  HBITMAP bitmap = CreateBitmap(26, 20);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 26);
  EXPECT_EQ(bm.bmHeight, 20);
  EXPECT_EQ(GetObjectW(bitmap, sizeof bm - 1, &bm), 0);
  EXPECT_EQ(GdiObjectCount(), baseline + 1);
  {
    CDC memory;
    ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
    HBITMAP previous = memory.SelectObject(bitmap);
    ASSERT_NE(previous, nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));  // still selected
    memory.SelectObject(previous);
  }
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(GetObjectW(bitmap, sizeof bm, &bm), 0);
  EXPECT_EQ(BitmapImage(bitmap), nullptr);
  EXPECT_EQ(GdiObjectCount(), baseline);
  EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(std::uintptr_t{0x1234}), sizeof bm, &bm), 0);
  HGDIOBJ hollow = GetStockObject(NULL_BRUSH);
  EXPECT_TRUE(DeleteObject(hollow));  // stock: left alone
  EXPECT_TRUE(IsGdiObjectAlive(hollow));
  EXPECT_EQ(LoadBitmapResource(987654), nullptr);
  EXPECT_EQ(LoadIconResource(987654), nullptr);
}

TEST(PlatformGdi, FontDescriptionMapsToQtFontAndFaceIsBounded) {
  LOGFONTW lf;
  lf.lfHeight = -15;
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = 1;
  SetFaceName(lf, QString(40, QLatin1Char('F')));
  EXPECT_EQ(FaceName(lf).size(), 31);
  EXPECT_EQ(lf.lfFaceName[31], 0);
  CFont font;
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  const QFont* q = FontOf(font);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->pixelSize(), 15);
  EXPECT_EQ(q->weight(), QFont::Bold);
  EXPECT_TRUE(q->italic());
  LOGFONTW back;
  EXPECT_EQ(font.GetLogFont(&back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.lfHeight, -15);
  EXPECT_EQ(CDC().GetDeviceCaps(LOGPIXELSY), 96);
}

TEST(PlatformGdi, DrawTextCalcRectFitsTheTextKeepingLeftAndTop) {
  LOGFONTW lf;
  lf.lfHeight = -12;
  CFont font;
  font.CreateFontIndirect(&lf);
  CDC dc;
  dc.SelectObject(static_cast<HFONT>(font));
  const QFontMetrics metrics(*FontOf(font));
  CRect one(10, 20, 400, 100);
  const int h = dc.DrawTextW("Search", &one, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  EXPECT_EQ(one.left, 10);
  EXPECT_EQ(one.top, 20);
  EXPECT_EQ(one.Width(), metrics.boundingRect(QRect(0, 0, 400, 100), 0, "Search").width());
  EXPECT_EQ(one.Height(), h);
  EXPECT_EQ(h, metrics.height());
  CRect narrow(0, 0, metrics.horizontalAdvance("Modify") + 2, 10);
  dc.DrawTextW("Modify IP address", &narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(narrow.Height(), 3 * metrics.height());  // wrapped onto three lines
  CRect empty(5, 5, 50, 50);
  EXPECT_EQ(dc.DrawTextW("", &empty, DT_CALCRECT), 0);
  EXPECT_EQ(empty, CRect(5, 5, 5, 5));
}

TEST(PlatformGdi, BlitsCopyPixelsAndDisabledStateIsEmbossed) {
  QImage source(4, 4, QImage::Format_RGB32);
  source.fill(Qt::white);
  source.setPixelColor(1, 1, QColor(200, 10, 10));
  HBITMAP src = CreateBitmapFromImage(source);
  HBITMAP dst = CreateBitmap(8, 8);
  {
    CDC from, to;
    from.CreateCompatibleDC(nullptr);
    to.CreateCompatibleDC(nullptr);
    HBITMAP oldFrom = from.SelectObject(src);
    HBITMAP oldTo = to.SelectObject(dst);
    EXPECT_TRUE(to.BitBlt(2, 2, 4, 4, &from, 0, 0, SRCCOPY));
    EXPECT_TRUE(to.StretchBlt(0, 0, 8, 8, &from, 1, 1, 1, 1, SRCCOPY) == TRUE);
    from.SelectObject(oldFrom);
    to.SelectObject(oldTo);
  }
  EXPECT_EQ(BitmapImage(dst)->pixelColor(7, 7), QColor(200, 10, 10));  // stretched last
  // Only copied from, the source still shares its pixels with the image it was made from.
  EXPECT_EQ(BitmapImage(src)->constBits(), source.constBits());
  QImage canvas(8, 8, QImage::Format_RGB32);
  canvas.fill(QColor(0, 128, 0));
  {
    QPainter p(&canvas);
    CDC dc(&p);
    EXPECT_TRUE(dc.DrawState(CPoint(0, 0), CSize(4, 4), src, DST_BITMAP | DSS_DISABLED));
  }
  // The red pixel becomes shadow at (1,1) and highlight at (2,2); white stays see-through.
  EXPECT_EQ(canvas.pixelColor(1, 1), ToQColor(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(canvas.pixelColor(2, 2), ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
  EXPECT_EQ(canvas.pixelColor(0, 0), QColor(0, 128, 0));
  DeleteObject(src);
  DeleteObject(dst);
}

// ---- windows and buttons ----------------------------------------------------------------

class OwnerDrawButton : public CButton {
 public:
  std::vector<UINT> states;
  QString textSeenBeforeChange;
  int leaves = 0;
  BOOL takeClick = FALSE;
  int clicks = 0;

  void PreSubclassWindow() override { ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, SWP_FRAMECHANGED); }
  void DrawItem(const DRAWITEMSTRUCT& dis) override {
    states.push_back(dis.itemState);
    dis.hDC->FillSolidRect(dis.rcItem, RGB(255, 0, 255));
  }
  LRESULT OnSetText(const QString& text) override {
    textSeenBeforeChange = GetWindowTextW();
    return CButton::OnSetText(text);
  }
  LRESULT OnMouseLeave() override {
    ++leaves;
    return 0;
  }
  BOOL OnClicked() override {
    ++clicks;
    return takeClick;
  }
};

class ButtonParent : public CWnd {
 public:
  int clicks = 0;
  void OnButton() { ++clicks; }
  const MessageMap* GetMessageMap() const override {
    static const MessageMap map{CWnd::GetMessageMap(),
                                {MapCommand(BN_CLICKED, 7, &ButtonParent::OnButton)}};
    return &map;
  }
};

class PlatformWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(200, 100);
    parent.SubclassWindow(window.get());
    ASSERT_TRUE(button.Create("old", WS_VISIBLE | WS_TABSTOP, CRect(20, 20, 46, 46), &parent, 7));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  std::unique_ptr<QWidget> window;
  ButtonParent parent;
  OwnerDrawButton button;
};

TEST_F(PlatformWindow, OwnerDrawPaintsCarryPressedFocusAndDisabledStates) {
  EXPECT_EQ(button.GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
  button.states.clear();
  button.SetFocus();
  button.GetWidget()->repaint();
  ASSERT_FALSE(button.states.empty());
  EXPECT_EQ(button.states.back(), ODS_FOCUS);
  QTest::mousePress(button.GetWidget(), Qt::LeftButton);
  button.GetWidget()->repaint();
  EXPECT_EQ(button.states.back() & ODS_SELECTED, ODS_SELECTED);
  QTest::mouseRelease(button.GetWidget(), Qt::LeftButton);
  button.EnableWindow(FALSE);
  button.GetWidget()->repaint();
  EXPECT_EQ(button.states.back() & (ODS_DISABLED | ODS_SELECTED), ODS_DISABLED);
  EXPECT_EQ(window->grab().toImage().pixelColor(30, 30), QColor(255, 0, 255));
}

TEST_F(PlatformWindow, ReflectedClickRunsFirstAndMayKeepItFromTheParent) {
  QTest::mouseClick(button.GetWidget(), Qt::LeftButton);
  EXPECT_EQ(button.clicks, 1);
  EXPECT_EQ(parent.clicks, 1);
  button.takeClick = TRUE;
  QTest::mouseClick(button.GetWidget(), Qt::LeftButton);
  EXPECT_EQ(button.clicks, 2);
  EXPECT_EQ(parent.clicks, 1);
}

TEST_F(PlatformWindow, TextHookGeometryHoverAndLeaveNotification) {
  button.SetWindowTextW("new");
  EXPECT_EQ(button.textSeenBeforeChange, "old");
  EXPECT_EQ(button.GetWindowTextW(), "new");
  CRect screen;
  button.GetWindowRect(&screen);
  parent.ScreenToClient(&screen);
  EXPECT_EQ(screen, CRect(20, 20, 46, 46));
  button.MoveWindow(100, 5, 26, 26);
  CPoint inside(110, 15);
  parent.ClientToScreen(&inside);
  EXPECT_EQ(WindowFromPoint(inside), &button);
  QTest::mouseMove(button.GetWidget(), QPoint(5, 5));
  button.TrackMouseLeave();
  QTest::mouseMove(window.get(), QPoint(10, 80));
  QTest::mouseMove(window.get(), QPoint(12, 82));
  EXPECT_EQ(button.leaves, 1);  // one-shot
  EXPECT_EQ(WindowFromPoint(CPoint(window->mapToGlobal(QPoint(10, 80)))), &parent);
}

// Statics draw with their own font through the parent's colour request.
TEST(PlatformStatic, TextChangesGoThroughTheHookAndFontIsKept) {
  QWidget window;
  CWnd parent;
  parent.SubclassWindow(&window);
  CStatic label;
  ASSERT_TRUE(label.Create("a", WS_VISIBLE, CRect(0, 0, 80, 20), &parent, 1014));
  LOGFONTW lf;
  lf.lfHeight = -14;
  HFONT font = CreateFontIndirectW(&lf);
  label.SetFont(font);
  EXPECT_EQ(label.GetFont(), font);
  EXPECT_EQ(label.SendMessage(WM_GETFONT), reinterpret_cast<LRESULT>(font));
  label.SetWindowTextW("GateWay:");
  EXPECT_EQ(label.GetWindowTextW(), "GateWay:");
  EXPECT_EQ(CWnd::FromWidget(label.GetWidget()), &label);
  EXPECT_EQ(parent.GetDlgItem(1014), &label);
  label.DestroyWindow();
  EXPECT_EQ(parent.GetDlgItem(1014), nullptr);
  DeleteObject(font);
}

TEST(PlatformMessageBox, RecorderAnswersInOrderAndRecordsEveryCall) {
  ScopedMessageBoxRecorder boxes({IDCANCEL});
  EXPECT_EQ(
      MessageBoxW(nullptr, "IP address and gate way?", "telvio", MB_OKCANCEL | MB_ICONWARNING),
      IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, "Invalid IP address", "telvio", MB_OK | MB_ICONWARNING), IDOK);
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].type, MB_OKCANCEL | MB_ICONWARNING);
  EXPECT_EQ(boxes.Calls()[1].text, "Invalid IP address");
  EXPECT_EQ(boxes.Calls()[1].caption, "telvio");
}

}  // namespace
