#include "gui/platform/Wnd.h"
#include "gui/platform/WndSeam.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "gui/platform/ControlWidgets.h"
#include "gui/platform/WidgetProperties.h"

namespace platform {
namespace {

CPoint g_messagePoint;
QWidget* g_cursorTarget = nullptr;
InvalidateObserver g_invalidateObserver;

template <class T>
T* PointerProperty(const QObject* o, const char* name) {
  const QVariant v = o->property(name);
  return v.isValid() ? reinterpret_cast<T*>(v.value<quintptr>()) : nullptr;
}

void SetPointerProperty(QObject* o, const char* name, const void* p) {
  o->setProperty(name,
                 p != nullptr ? QVariant::fromValue(reinterpret_cast<quintptr>(p)) : QVariant());
}

UINT MouseFlags(const QMouseEvent* e) {
  UINT flags = 0;
  const Qt::MouseButtons b = e->buttons();
  if (b & Qt::LeftButton) flags |= MK_LBUTTON;
  if (b & Qt::RightButton) flags |= MK_RBUTTON;
  if (b & Qt::MiddleButton) flags |= MK_MBUTTON;
  const Qt::KeyboardModifiers m = e->modifiers();
  if (m & Qt::ShiftModifier) flags |= MK_SHIFT;
  if (m & Qt::ControlModifier) flags |= MK_CONTROL;
  return flags;
}

// A window with WS_BORDER draws a line of kBorderProperty's width outside its client area;
// its client coordinates start inside the line. 0 for every other window.
constexpr QRgb kBorderColour = 0x303030;

QPoint ClientOffset(const QWidget* widget) {
  const int border = widget != nullptr ? widget->property(kBorderProperty).toInt() : 0;
  return QPoint(border, border);
}

CPoint ClientPoint(const QWidget* widget, const QMouseEvent* e) {
  return CPoint(e->position().toPoint() - ClientOffset(widget));
}

// A widget's client origin on the screen, from the widgets' own geometry: the top-level's
// position plus the widget's offset in it. The toolkit's mapToGlobal goes through its native
// window's geometry instead, which a reparenting window manager can leave at 0, 0 while the
// window sits elsewhere; a click's screen point (from the X server) would then hit-test off
// the rows and a drag would jump.
QPoint ScreenOrigin(const QWidget* widget) {
  const QWidget* top = widget->window();
  return top->geometry().topLeft() + widget->mapTo(top, QPoint(0, 0)) + ClientOffset(widget);
}

}  // namespace

// ---- attachment -------------------------------------------------------------------------

CWnd::CWnd() = default;

CWnd::~CWnd() {
  if (m_widget != nullptr) {
    if (m_subclassed) {
      UnsubclassWindow();
    } else {
      QObject::disconnect(m_destroyedConnection);
      m_widget = nullptr;
    }
  }
  m_messageWindow.SetTarget(nullptr);
}

CWnd* CWnd::FromWidget(QWidget* widget) {
  if (widget == nullptr) {
    return nullptr;
  }
  if (CWnd* attached = PointerProperty<CWnd>(widget, kAttachedProperty)) {
    return attached;
  }
  if (CWnd* wrapper = PointerProperty<CWnd>(widget, kWrapperProperty)) {
    return wrapper;
  }
  auto* wrapper = new CWnd;
  wrapper->setParent(widget);  // deleted with the widget
  wrapper->AttachPlain(widget);
  SetPointerProperty(widget, kWrapperProperty, wrapper);
  return wrapper;
}

CWnd* CWnd::AttachedTo(const QWidget* widget) {
  return widget != nullptr ? PointerProperty<CWnd>(widget, kAttachedProperty) : nullptr;
}

CWnd* CWnd::GetFocus() { return FromWidget(QApplication::focusWidget()); }

void CWnd::AttachPlain(QWidget* widget) {
  m_widget = widget;
  m_destroyNotified = false;
  m_messageWindow.SetTarget(this);
  m_destroyedConnection =
      QObject::connect(widget, &QObject::destroyed, this, [this] { OnWidgetDestroyed(); });
}

void CWnd::OnWidgetDestroyed() {
  m_widget = nullptr;
  m_subclassed = false;
  m_messageWindow.SetTarget(nullptr);
  if (!m_destroyNotified) {
    m_destroyNotified = true;
    OnDestroy();
  }
}

HWND CWnd::GetSafeHwnd() { return m_widget != nullptr ? &m_messageWindow : nullptr; }

BOOL CWnd::SubclassWindow(QWidget* widget) {
  if (widget == nullptr || m_widget != nullptr ||
      PointerProperty<CWnd>(widget, kAttachedProperty) != nullptr) {
    return FALSE;
  }
  AttachPlain(widget);
  m_subclassed = true;
  SetPointerProperty(widget, kAttachedProperty, this);
  widget->installEventFilter(this);
  widget->setMouseTracking(true);
  PreSubclassWindow();
  return TRUE;
}

QWidget* CWnd::UnsubclassWindow() {
  QWidget* widget = m_widget;
  if (widget == nullptr || !m_subclassed) {
    return nullptr;
  }
  widget->removeEventFilter(this);
  SetPointerProperty(widget, kAttachedProperty, nullptr);
  QObject::disconnect(m_destroyedConnection);
  m_messageWindow.SetTarget(nullptr);
  m_widget = nullptr;
  m_subclassed = false;
  return widget;
}

BOOL CWnd::Attach(QWidget* widget) {
  if (widget == nullptr || m_widget != nullptr) {
    return FALSE;
  }
  AttachPlain(widget);
  return TRUE;
}

QWidget* CWnd::Detach() {
  if (m_subclassed) {
    return UnsubclassWindow();
  }
  QWidget* widget = std::exchange(m_widget, nullptr);
  QObject::disconnect(m_destroyedConnection);
  m_messageWindow.SetTarget(nullptr);
  return widget;
}

void CWnd::PreSubclassWindow() {}

BOOL CWnd::DestroyWindow() {
  QWidget* widget = m_widget;
  if (widget == nullptr) {
    return FALSE;
  }
  NotifyDestroying();
  delete widget;  // OnWidgetDestroyed clears the attachment
  return TRUE;
}

void CWnd::NotifyDestroying() {
  if (!m_destroyNotified) {
    m_destroyNotified = true;
    OnDestroy();
  }
}

// ---- identity, text, font ---------------------------------------------------------------

int CWnd::GetDlgCtrlID() const {
  return m_widget != nullptr ? m_widget->property(kIdProperty).toInt() : 0;
}

CWnd* CWnd::GetDlgItem(int id) const {
  if (m_widget == nullptr) {
    return nullptr;
  }
  for (QObject* child : m_widget->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w != nullptr && w->property(kIdProperty).isValid() &&
        w->property(kIdProperty).toInt() == id) {
      return FromWidget(w);
    }
  }
  return nullptr;
}

CWnd* CWnd::GetParent() const {
  return m_widget != nullptr ? FromWidget(m_widget->parentWidget()) : nullptr;
}

void CWnd::StoreWidgetText(QWidget* widget, const QString& text) {
  if (widget == nullptr) {
    return;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (widget->isWindow()) {
    widget->setWindowTitle(text);
  } else {
    const bool changed = widget->property(kTextProperty).toString() != text;
    widget->setProperty(kTextProperty, text);
    widget->update();
    // A static's text is its accessible name: a screen reader hears a status that changes.
    if (changed) {
      QAccessibleEvent event(widget, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&event);
    }
  }
}

QString CWnd::WidgetText(QWidget* widget) {
  if (widget == nullptr) {
    return {};
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    return button->text();
  }
  if (widget->isWindow()) {
    return widget->windowTitle();
  }
  return widget->property(kTextProperty).toString();
}

void CWnd::SetWindowTextW(const QString& text) {
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.utf16()));
}

QString CWnd::GetWindowTextW() const { return WidgetText(m_widget); }

void CWnd::SetFont(HFONT font, BOOL redraw) {
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? 1 : 0);
}

HFONT CWnd::GetFont() const {
  return m_widget != nullptr ? PointerProperty<HFONT__>(m_widget, kFontProperty) : nullptr;
}

LRESULT CWnd::OnSetText(const QString& text) {
  StoreWidgetText(m_widget, text);
  return TRUE;
}

LRESULT CWnd::OnSetFont(HFONT font, BOOL redraw) {
  if (m_widget == nullptr) {
    return 0;
  }
  SetPointerProperty(m_widget, kFontProperty, font);
  if (const QFont* f = FontOf(font)) {
    m_widget->setFont(*f);
  }
  if (redraw) {
    m_widget->update();
  }
  return 0;
}

// ---- painting and geometry --------------------------------------------------------------

void CWnd::Invalidate(BOOL erase) { InvalidateRect(nullptr, erase); }

void CWnd::InvalidateRect(const CRect* rect, BOOL erase) {
  if (m_widget == nullptr) {
    return;
  }
  CRect r;
  if (rect != nullptr) {
    r = *rect;
  } else {
    GetClientRect(&r);
  }
  if (g_invalidateObserver) {
    g_invalidateObserver(m_widget, r, erase);
  }
  m_widget->update(r.ToQRect().translated(ClientOffset(m_widget)));
}

BOOL CWnd::EnableWindow(BOOL enable) {
  if (m_widget == nullptr) {
    return FALSE;
  }
  const BOOL wasDisabled = m_widget->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
  m_widget->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  return m_widget != nullptr && !m_widget->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int command) {
  if (m_widget == nullptr) {
    return FALSE;
  }
  const BOOL wasVisible = m_widget->isHidden() ? FALSE : TRUE;
  switch (command) {
    case SW_HIDE:
      m_widget->hide();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      if (m_widget->isWindow()) {
        m_widget->showMinimized();
      } else {
        m_widget->show();
      }
      break;
    case SW_RESTORE:
      if (m_widget->isWindow()) {
        m_widget->showNormal();
      } else {
        m_widget->show();
      }
      break;
    default:
      m_widget->show();
      break;
  }
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
  return m_widget != nullptr && m_widget->isVisible() ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
  return m_widget != nullptr && m_widget->isWindow() && m_widget->isMinimized() ? TRUE : FALSE;
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  if (m_widget == nullptr) {
    return;
  }
  // A child's position is in its parent's client coordinates.
  const QPoint offset = m_widget->isWindow() ? QPoint() : ClientOffset(m_widget->parentWidget());
  m_widget->setGeometry(x + offset.x(), y + offset.y(), std::max(0, width), std::max(0, height));
  if (repaint) {
    m_widget->update();
  }
}

void CWnd::GetWindowRect(CRect* rect) const {
  if (rect == nullptr) {
    return;
  }
  if (m_widget == nullptr) {
    *rect = CRect();
    return;
  }
  *rect = CRect(QRect(ScreenOrigin(m_widget), m_widget->size()));
}

void CWnd::GetClientRect(CRect* rect) const {
  if (rect == nullptr) {
    return;
  }
  if (m_widget == nullptr) {
    *rect = CRect();
    return;
  }
  const int border = ClientOffset(m_widget).x();
  *rect = CRect(0, 0, std::max(0, m_widget->width() - 2 * border),
                std::max(0, m_widget->height() - 2 * border));
}

void CWnd::ScreenToClient(CPoint* point) const {
  if (point != nullptr && m_widget != nullptr) {
    *point = CPoint(point->ToQPoint() - ScreenOrigin(m_widget));
  }
}

void CWnd::ScreenToClient(CRect* rect) const {
  if (rect == nullptr || m_widget == nullptr) {
    return;
  }
  const QPoint offset = -ScreenOrigin(m_widget);
  rect->OffsetRect(offset.x(), offset.y());
}

void CWnd::ClientToScreen(CPoint* point) const {
  if (point != nullptr && m_widget != nullptr) {
    *point = CPoint(point->ToQPoint() + ScreenOrigin(m_widget));
  }
}

CWnd* CWnd::SetFocus() {
  CWnd* previous = GetFocus();
  if (m_widget != nullptr) {
    m_widget->setFocus(Qt::OtherFocusReason);
  }
  return previous;
}

DWORD CWnd::GetStyle() const {
  if (m_widget == nullptr) {
    return 0;
  }
  DWORD style = m_widget->property(kStyleProperty).toUInt();
  style &= ~(WS_VISIBLE | WS_DISABLED);
  if (!m_widget->isHidden()) style |= WS_VISIBLE;
  if (m_widget->testAttribute(Qt::WA_ForceDisabled)) style |= WS_DISABLED;
  return style;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  if (m_widget == nullptr) {
    return FALSE;
  }
  const DWORD before = GetStyle();
  const DWORD after = (before & ~remove) | add;
  m_widget->setProperty(kStyleProperty, static_cast<uint>(after));
  if ((before ^ after) & WS_VISIBLE) {
    m_widget->setVisible((after & WS_VISIBLE) != 0);
  }
  if ((before ^ after) & WS_DISABLED) {
    m_widget->setEnabled((after & WS_DISABLED) == 0);
  }
  if (auto* push = qobject_cast<QPushButton*>(m_widget)) {
    push->setFlat((after & 0x8000u) != 0);  // BS_FLAT
  }
  if (flags & SWP_FRAMECHANGED) {
    m_widget->update();
  }
  return before != after ? TRUE : FALSE;
}

void CWnd::SetAccessibleLabel(int labelId) {
  if (m_widget != nullptr) m_widget->setProperty(kLabelIdProperty, labelId);
}

void CWnd::SetAccessibleName(const QString& name) {
  if (m_widget == nullptr) {
    return;
  }
  m_widget->setAccessibleName(name);
  if (auto* address = qobject_cast<IpAddressWidget*>(m_widget)) {
    for (int i = 0; i < 4; ++i) {
      address->Field(i)->setAccessibleName(
          QStringLiteral("%1, field %2 of 4").arg(name).arg(i + 1));
    }
  }
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  if (m_widget == nullptr) {
    return nullptr;
  }
  const char* name = big ? kIconBigProperty : kIconSmallProperty;
  HICON previous = PointerProperty<HICON__>(m_widget, name);
  SetPointerProperty(m_widget, name, icon);
  if (m_widget->isWindow()) {
    QIcon qicon;
    for (HICON h : {GetIcon(TRUE), GetIcon(FALSE)}) {
      if (const QImage* image = IconImage(h)) {
        qicon.addPixmap(QPixmap::fromImage(*image));
      }
      if (const QImage* detail = IconDetail(h)) {  // for a desktop at a scale of 2
        qicon.addPixmap(QPixmap::fromImage(*detail));
      }
    }
    m_widget->setWindowIcon(qicon);
  }
  return previous;
}

HICON CWnd::GetIcon(BOOL big) const {
  return m_widget != nullptr
             ? PointerProperty<HICON__>(m_widget, big ? kIconBigProperty : kIconSmallProperty)
             : nullptr;
}

// ---- messages ---------------------------------------------------------------------------

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_widget != nullptr && m_messageWindow.Post(message, wParam, lParam) ? TRUE : FALSE;
}

BOOL CWnd::TrackMouseLeave() {
  if (m_widget == nullptr) {
    return FALSE;
  }
  m_trackLeave = true;
  if (!m_widget->underMouse()) {
    PostMessage(WM_MOUSELEAVE);
  }
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      return OnSetText(text != nullptr ? QString::fromUtf16(text) : QString());
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lParam);
      if (buffer == nullptr || wParam == 0) {
        return 0;
      }
      const QString text = GetWindowTextW();
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(text.size()), wParam - 1);
      std::copy_n(text.utf16(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SETFONT:
      return OnSetFont(reinterpret_cast<HFONT>(wParam), LOWORD(lParam) != 0);
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(GetFont());
    case WM_SETICON:
      return reinterpret_cast<LRESULT>(
          SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG ? TRUE : FALSE));
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      NotifyDestroying();
      return 0;
    case WM_MOUSELEAVE:
      if (m_trackLeave) {
        m_trackLeave = false;
        return OnMouseLeave();
      }
      return 0;
    case WM_SETREDRAW:
      if (auto* list = qobject_cast<ListViewWidget*>(m_widget)) {
        list->SetRedraw(wParam != 0);  // the list's own switch, which knows what changed
      } else if (m_widget != nullptr) {
        m_widget->setUpdatesEnabled(wParam != 0);
      }
      return 0;
    case WM_COMMAND: {
      LRESULT result = 0;
      OnCmdMsg(HIWORD(wParam), LOWORD(wParam), nullptr, &result);
      return result;
    }
    default:
      return 0;
  }
}

const MessageMap* CWnd::GetMessageMap() const {
  static const MessageMap empty;
  return &empty;
}

BOOL CWnd::OnCmdMsg(UINT code, int id, NMHDR* nm, LRESULT* result) {
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
    for (const MessageMapEntry& e : map->entries) {
      if ((e.kind == MapKind::Command || e.kind == MapKind::Notify) && e.code == code &&
          e.id == id) {
        return e.handler(*this, nm, result);
      }
    }
  }
  return FALSE;
}

BOOL CWnd::OnChildNotify(UINT code, NMHDR* nm, LRESULT* result) {
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
    for (const MessageMapEntry& e : map->entries) {
      if (e.kind == MapKind::NotifyReflect && e.code == code) {
        return e.handler(*this, nm, result);
      }
    }
  }
  return FALSE;
}

HBRUSH CWnd::OnCtlColor(CDC& dc, CWnd* wnd, UINT ctlColor) {
  if (wnd != nullptr) {
    if (HBRUSH reflected = wnd->CtlColor(dc, ctlColor)) {
      return reflected;
    }
  }
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
  return GetSysColorBrush(COLOR_BTNFACE);
}

HBRUSH CWnd::CtlColor(CDC& /*dc*/, UINT /*ctlColor*/) { return nullptr; }

// ---- default handlers -------------------------------------------------------------------

void CWnd::OnPaint(CDC& /*dc*/) { m_defaultPaint = true; }
BOOL CWnd::OnEraseBkgnd(CDC& /*dc*/) { return FALSE; }
void CWnd::OnMouseMove(UINT /*flags*/, CPoint /*point*/) {}
LRESULT CWnd::OnMouseLeave() { return 0; }
void CWnd::OnLButtonDown(UINT /*flags*/, CPoint /*point*/) {}
void CWnd::OnKillFocus(CWnd* /*newWnd*/) {}
BOOL CWnd::OnSetCursor(CWnd* /*wnd*/, UINT /*hitTest*/, UINT /*message*/) { return FALSE; }
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::OnDestroy() {}

// ---- event translation ------------------------------------------------------------------

namespace {

// Posted window messages are handled in slices: a burst of thousands (one per device reply)
// would otherwise be worked off back to back, with no input, paint or timer in between (the
// event loop serves posted events before anything else while any are pending). Past a slice,
// messages wait in order in the window's own queue, which a short timer drains, so the other
// sources of the event loop run in between. A slice is the handlers' share of one round of
// the event loop: a fresh one starts when the loop comes round again (it is about to wait, or
// has looked for events), however long the last round took, so that a reply that finds the
// thread idle is handled at once.
constexpr qint64 kMessageSliceMs = 6;  // a round also paints: the two fit in a frame
constexpr int kDrainDelayMs = 1;

QElapsedTimer& MessageSlice() {
  static QElapsedTimer slice;
  return slice;
}

// Rounds of the event loop so far (on the user-interface thread), and the round the current
// slice belongs to.
std::uint64_t g_loopRounds = 0;
std::uint64_t g_sliceRound = 0;
bool g_roundsCounted = false;

void CountLoopRounds() {
  if (g_roundsCounted) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr || QCoreApplication::instance() == nullptr ||
      dispatcher->thread() != QCoreApplication::instance()->thread()) {
    return;
  }
  g_roundsCounted = true;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { ++g_loopRounds; });
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { ++g_loopRounds; });
}

bool SliceExhausted() {
  CountLoopRounds();
  QElapsedTimer& slice = MessageSlice();
  if (!slice.isValid() || g_sliceRound != g_loopRounds) {
    slice.start();
    g_sliceRound = g_loopRounds;
  }
  return slice.elapsed() >= kMessageSliceMs;
}

}  // namespace

void CWnd::ArmDeferredMessages() {
  if (m_drainArmed) return;
  m_drainArmed = true;
  QTimer::singleShot(kDrainDelayMs, this, [this] {
    m_drainArmed = false;
    bool handled = false;
    while (!m_deferredMessages.empty() && m_widget != nullptr && !SliceExhausted()) {
      const DeferredMessage m = m_deferredMessages.front();
      m_deferredMessages.pop_front();
      WindowProc(m.message, m.wParam, m.lParam);
      handled = true;
    }
    // Once behind, messages go through this timer until it finds nothing to do: the timers
    // run before it in its round, while messages posted meanwhile, handled as they come,
    // would take a second slice at the start of the next round, before the timers.
    if (m_widget == nullptr) {
      m_deferredMessages.clear();
    } else if (!m_deferredMessages.empty() || handled) {
      ArmDeferredMessages();
    }
  });
}

bool CWnd::event(QEvent* e) {
  m_messageWindow.SyncWithPosters();  // before the first read of a posted event
  if (e->type() == WindowMessageEvent::EventType()) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    if (m_widget != nullptr) {
      if (!m_deferredMessages.empty() || m_drainArmed || SliceExhausted()) {
        m_deferredMessages.push_back({m->message, m->wParam, m->lParam});
        ArmDeferredMessages();
        return true;
      }
      WindowProc(m->message, m->wParam, m->lParam);
    }
    return true;
  }
  return QObject::event(e);
}

bool CWnd::eventFilter(QObject* watched, QEvent* e) {
  if (watched != m_widget || m_widget == nullptr) {
    return false;
  }
  QWidget* const widget = m_widget;
  switch (e->type()) {
    case QEvent::Paint: {
      m_defaultPaint = false;
      bool handled = false;
      PaintClientArea(widget, [&](CDC& dc) {
        OnPaint(dc);
        handled = !m_defaultPaint;
      });
      return handled;
    }
    case QEvent::Enter: {
      QWidget* previous = std::exchange(g_cursorTarget, widget);
      OnSetCursor(this, HTCLIENT, WM_MOUSEMOVE);
      g_cursorTarget = previous;
      return false;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      SetMessagePoint(MessagePointOf(widget, me->position()));
      QWidget* previous = std::exchange(g_cursorTarget, widget);
      OnSetCursor(this, HTCLIENT, WM_MOUSEMOVE);
      g_cursorTarget = previous;
      if (m_widget != nullptr) {
        OnMouseMove(MouseFlags(me), ClientPoint(widget, me));
      }
      return false;
    }
    case QEvent::Leave:
      if (m_trackLeave) {
        m_trackLeave = false;
        OnMouseLeave();
      }
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) {
        return false;
      }
      SetMessagePoint(MessagePointOf(widget, me->position()));
      if (e->type() == QEvent::MouseButtonPress) {
        OnLButtonDown(MouseFlags(me) | MK_LBUTTON, ClientPoint(widget, me));
      }
      return false;
    }
    case QEvent::FocusOut:
      OnKillFocus(FromWidget(QApplication::focusWidget()));
      return false;
    default:
      return false;
  }
}

// ---- free functions ---------------------------------------------------------------------

LRESULT SendNotification(QWidget* from, UINT code, NMHDR* nm) {
  if (from == nullptr) {
    return 0;
  }
  NMHDR local;
  NMHDR* header = nm != nullptr ? nm : &local;
  header->idFrom = static_cast<std::uintptr_t>(from->property(kIdProperty).toInt());
  header->code = code;
  LRESULT result = 0;
  if (CWnd* self = PointerProperty<CWnd>(from, kAttachedProperty)) {
    if (self->OnChildNotify(code, header, &result)) {
      return result;
    }
  }
  if (CWnd* parent = CWnd::FromWidget(from->parentWidget())) {
    parent->OnCmdMsg(code, static_cast<int>(header->idFrom), header, &result);
  }
  return result;
}

CWnd* WindowFromPoint(CPoint screenPoint) {
  const QPoint p = screenPoint.ToQPoint();
  // A shown top-level that holds the point (a modal one first, it lies above the others),
  // then its child there.
  QWidgetList tops = QApplication::topLevelWidgets();
  if (QWidget* modal = QApplication::activeModalWidget()) tops.prepend(modal);
  for (QWidget* top : tops) {
    if (!top->isVisible() || !top->geometry().contains(p)) continue;
    QWidget* child = top->childAt(p - top->geometry().topLeft());
    return CWnd::FromWidget(child != nullptr ? child : top);
  }
  return nullptr;
}

CPoint GetMessagePoint() { return g_messagePoint; }

CPoint MessagePointOf(const QWidget* widget, QPointF local) {
  return CPoint(ScreenOrigin(widget) - ClientOffset(widget) + local.toPoint());
}

void SetMessagePoint(CPoint screenPoint) { g_messagePoint = screenPoint; }

HCURSOR SetCursor(HCURSOR cursor) {
  static HCURSOR current = nullptr;
  HCURSOR previous = std::exchange(current, cursor);
  if (g_cursorTarget != nullptr) {
    if (const QCursor* c = CursorOf(cursor)) {
      g_cursorTarget->setCursor(*c);
    } else {
      g_cursorTarget->unsetCursor();
    }
  }
  return previous;
}

void SetWindowBorder(QWidget* window, int width) {
  if (window != nullptr) window->setProperty(kBorderProperty, width);
}

void PaintClientArea(QWidget* widget, const std::function<void(CDC&)>& paint) {
  const QPoint offset = ClientOffset(widget);
  if (offset.isNull()) {
    CDC dc(widget);
    paint(dc);
    return;
  }
  QPainter painter(widget);
  painter.setPen(QColor::fromRgb(kBorderColour));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(QPoint(0, 0), widget->size()).adjusted(0, 0, -1, -1));
  const QRect client(offset, widget->size() - QSize(2 * offset.x(), 2 * offset.y()));
  painter.setClipRect(client);
  painter.translate(offset);
  CDC dc(&painter);
  paint(dc);
}

void SetInvalidateObserver(InvalidateObserver observer) {
  g_invalidateObserver = std::move(observer);
}

}  // namespace platform
