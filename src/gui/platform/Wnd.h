#pragma once
// Windows as objects: CWnd wraps a QWidget and turns its events into the virtual handlers
// and messages that the tool's classes are written against. Attaching an object to an
// existing widget ("subclassing") installs an event filter on it; a widget without an
// attached object still has a plain wrapper (FromWidget) for the read and set calls.
#include <QObject>
#include <QPointF>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "gui/platform/Gdi.h"
#include "gui/platform/Geometry.h"
#include "core/platform/QtMessageWindow.h"
#include "core/platform/Types.h"
#include "core/platform/WindowMessage.h"

class QWidget;
class QEvent;

using WORD = std::uint16_t;
using INT_PTR = std::intptr_t;

// ---- messages ---------------------------------------------------------------------------
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;  // lParam: const char16_t*, NUL-terminated
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_SETFONT = 0x0030;  // wParam: HFONT, lParam: redraw
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_SETICON = 0x0080;        // wParam: ICON_BIG / ICON_SMALL, lParam: HICON
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;  // wParam: hit-test code
constexpr UINT WM_COMMAND = 0x0111;  // wParam: MAKEWPARAM(id, code)
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_MOUSELEAVE = 0x02A3;

constexpr UINT HTCLIENT = 1;
constexpr UINT HTCAPTION = 2;
constexpr WPARAM ICON_BIG = 1;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_CLOSE = 0xF060;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// Mouse key flags of mouse messages.
constexpr UINT MK_LBUTTON = 0x1;
constexpr UINT MK_RBUTTON = 0x2;
constexpr UINT MK_SHIFT = 0x4;
constexpr UINT MK_CONTROL = 0x8;
constexpr UINT MK_MBUTTON = 0x10;


constexpr UINT SWP_FRAMECHANGED = 0x20;

constexpr UINT CTLCOLOR_STATIC = 6;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
constexpr DWORD DS_SETFONT = 0x40u;

// Notification codes (WM_COMMAND codes and WM_NOTIFY codes share one space here).
constexpr UINT BN_CLICKED = 0;
constexpr UINT NM_CLICK = 0u - 2u;
constexpr UINT NM_DBLCLK = 0u - 3u;
constexpr UINT LVN_ITEMCHANGED = 0u - 101u;
constexpr UINT LVN_COLUMNCLICK = 0u - 108u;
constexpr UINT LVN_KEYDOWN = 0u - 155u;

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
// Signed coordinates packed in the low and high 16 bits.
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<std::int16_t>(v & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

namespace platform {

class CWnd;

// Header of every control notification.
struct NMHDR {
  std::uintptr_t idFrom = 0;
  UINT code = 0;
};

// ---- message maps -----------------------------------------------------------------------
// One table per class from (notification, control id) to a member handler. A map names its
// base class's map; dispatch walks from the most derived table to the base.
enum class MapKind {
  Command,           // BN_CLICKED from a child: void (T::*)()
  Notify,            // NM_CLICK, NM_DBLCLK, LVN_* from a child: void (T::*)(NMHDR*, LRESULT*)
  NotifyReflect,     // own notification reflected back by the parent; parent does not see it
};

struct MessageMapEntry {
  MapKind kind;
  UINT code;
  int id;  // ignored for reflected entries
  std::function<BOOL(CWnd&, NMHDR*, LRESULT*)> handler;
};

struct MessageMap {
  const MessageMap* base = nullptr;
  std::vector<MessageMapEntry> entries;
};

template <class T>
MessageMapEntry MapCommand(UINT code, int id, void (T::*fn)()) {
  return {MapKind::Command, code, id, [fn](CWnd& w, NMHDR*, LRESULT*) {
            (static_cast<T&>(w).*fn)();
            return TRUE;
          }};
}
template <class T>
MessageMapEntry MapNotify(UINT code, int id, void (T::*fn)(NMHDR*, LRESULT*)) {
  return {MapKind::Notify, code, id, [fn](CWnd& w, NMHDR* nm, LRESULT* result) {
            (static_cast<T&>(w).*fn)(nm, result);
            return TRUE;
          }};
}
template <class T>
MessageMapEntry MapNotifyReflect(UINT code, void (T::*fn)(NMHDR*, LRESULT*)) {
  return {MapKind::NotifyReflect, code, 0, [fn](CWnd& w, NMHDR* nm, LRESULT* result) {
            (static_cast<T&>(w).*fn)(nm, result);
            return TRUE;
          }};
}

// ---- windows ----------------------------------------------------------------------------

class CWnd : public QObject {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The attached object of a widget, or else a plain wrapper owned by the widget.
  static CWnd* FromWidget(QWidget* widget);
  // Only the attached (subclassing) object, or nullptr.
  static CWnd* AttachedTo(const QWidget* widget);
  static CWnd* GetFocus();

  QWidget* GetWidget() const { return m_widget; }
  // The window as a message receiver (posting is thread-safe); nullptr without a window.
  HWND GetSafeHwnd();

  // Subclassing: attach this object to an existing widget. Calls PreSubclassWindow first.
  BOOL SubclassWindow(QWidget* widget);
  QWidget* UnsubclassWindow();
  // Attach without subclassing: the object operates the widget but sees none of its events.
  BOOL Attach(QWidget* widget);
  QWidget* Detach();
  virtual void PreSubclassWindow();
  // Runs OnDestroy (once) and deletes the widget.
  virtual BOOL DestroyWindow();

  int GetDlgCtrlID() const;
  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;

  void SetWindowTextW(const QString& text);  // goes through OnSetText (WM_SETTEXT)
  QString GetWindowTextW() const;
  void SetFont(HFONT font, BOOL redraw = TRUE);  // goes through OnSetFont (WM_SETFONT)
  HFONT GetFont() const;                         // WM_GETFONT; nullptr when none was set

  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const CRect* rect, BOOL erase = TRUE);  // nullptr: whole client area

  BOOL EnableWindow(BOOL enable = TRUE);  // answers nonzero when it was disabled before
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int command);  // answers nonzero when it was visible before
  BOOL IsWindowVisible() const;  // WS_VISIBLE of the window itself
  BOOL IsIconic() const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void GetWindowRect(CRect* rect) const;  // screen coordinates
  void GetClientRect(CRect* rect) const;
  void ScreenToClient(CPoint* point) const;
  void ScreenToClient(CRect* rect) const;
  void ClientToScreen(CPoint* point) const;
  CWnd* SetFocus();  // answers the window that had the focus

  DWORD GetStyle() const;
  // Changes the style bits; WS_VISIBLE, WS_DISABLED and the button type take effect.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);

  // What a screen reader calls the control (an address control's four fields too, by their
  // place); by default the toolkit's, from the control's text.
  void SetAccessibleName(const QString& name);
  // The static control (a sibling) that labels this one, for assistive technology: the two
  // carry the label and labelled-by relations.
  void SetAccessibleLabel(int labelId);

  HICON SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const;

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // One WM_MOUSELEAVE (OnMouseLeave) when the pointer next leaves the window.
  BOOL TrackMouseLeave();

  // Messages: the base dispatches the ones it knows to the handlers below, 0 for the rest.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual const MessageMap* GetMessageMap() const;
  // Runs this object's map for a child's notification; TRUE when an entry handled it.
  virtual BOOL OnCmdMsg(UINT code, int id, NMHDR* nm, LRESULT* result);
  // A notification of this control reflected back by its parent: the base runs this
  // object's reflect entries. TRUE keeps the parent's handler from running.
  virtual BOOL OnChildNotify(UINT code, NMHDR* nm, LRESULT* result);
  // Colour request of a child control: the base reflects it to the child's CtlColor and,
  // when that answers nullptr, gives the default colours and the button-face brush.
  virtual HBRUSH OnCtlColor(CDC& dc, CWnd* wnd, UINT ctlColor);
  virtual HBRUSH CtlColor(CDC& dc, UINT ctlColor);

  // Event handlers of an attached window. The base versions let the widget do its own.
  virtual void OnPaint(CDC& dc);
  virtual BOOL OnEraseBkgnd(CDC& dc);
  virtual void OnMouseMove(UINT flags, CPoint point);
  virtual LRESULT OnMouseLeave();
  virtual void OnLButtonDown(UINT flags, CPoint point);
  virtual void OnKillFocus(CWnd* newWnd);
  virtual BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  virtual void OnClose();
  virtual void OnDestroy();
  virtual LRESULT OnSetText(const QString& text);      // base stores the text
  virtual LRESULT OnSetFont(HFONT font, BOOL redraw);  // base takes the font

  // Called by the widget layer when the widget is going away; runs OnDestroy once.
  void NotifyDestroying();
  // The widget's own text storage and font, without the hooks.
  static void StoreWidgetText(QWidget* widget, const QString& text);
  static QString WidgetText(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class CDialog;
  void AttachPlain(QWidget* widget);
  void OnWidgetDestroyed();

  QWidget* m_widget = nullptr;
  bool m_subclassed = false;
  bool m_destroyNotified = false;
  bool m_trackLeave = false;
  bool m_defaultPaint = false;
  QtMessageWindow m_messageWindow;
  // Posted messages held back past a handling slice, in arrival order (see event()).
  struct DeferredMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::deque<DeferredMessage> m_deferredMessages;
  bool m_drainArmed = false;
  void ArmDeferredMessages();
  QMetaObject::Connection m_destroyedConnection;
};

// Delivers a control's notification: reflected to the control's object first, then to the
// parent window's message map. Answers the handler's result (0 when none ran).
LRESULT SendNotification(QWidget* from, UINT code, NMHDR* nm);

// The window under a screen point (nullptr when none): the attached object or a wrapper.
CWnd* WindowFromPoint(CPoint screenPoint);

// The position of the mouse event being handled (the "message position"), in screen
// coordinates.
CPoint GetMessagePoint();
void SetMessagePoint(CPoint screenPoint);  // set by the widget layer before a handler runs
// The screen point of a mouse event at local position `local` of widget, by the same window
// geometry that ScreenToClient and ClientToScreen use. The event's own global position is
// not: a Wayland client does not know where its window is, and a reparenting X11 window
// manager can leave the toolkit's idea of it behind.
CPoint MessagePointOf(const QWidget* widget, QPointF local);

// Cursor of the window whose event is being handled (WM_SETCURSOR handlers).
HCURSOR SetCursor(HCURSOR cursor);

// WS_BORDER of a top-level window: a dark line of this width outside the client area, which
// keeps its size and its coordinates (the window grows by the line on each side).
void SetWindowBorder(QWidget* window, int width);
// Paints a window: its border line, if any, then `paint` with a device context of the client
// area (origin at the client's top left, clipped to it).
void PaintClientArea(QWidget* widget, const std::function<void(CDC&)>& paint);

}  // namespace platform
