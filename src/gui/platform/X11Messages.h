#pragma once
// Window messages between programs over X11: finding another program's top-level window by
// its title and posting it a (message, wParam, lParam) triple, and receiving such triples.
//
// A message travels as a ClientMessage event of format 32 sent to the window itself (no
// propagation, empty event mask), of type atom "_TELVIO_WINDOW_MESSAGE":
//   data.l[0] = message number, data.l[1] = wParam, data.l[2] = lParam (each its low 32
//   bits), data.l[3] = data.l[4] = 0.
// The receiver hands wParam on zero-extended and lParam sign-extended, as 32-bit values.
// On X11 this is the toolkit's own connection. A window that runs natively on Wayland uses a
// connection of its own to the X display named by DISPLAY, when there is one (a Wayland
// session's X server), and says once on standard error when there is none. Everywhere else
// (no display platform at all) everything here is a silent no-op.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/platform/Types.h"
#include "core/platform/WindowMessage.h"

namespace platform {

inline constexpr char WINDOW_MESSAGE_ATOM[] = "_TELVIO_WINDOW_MESSAGE";

// The first top-level window whose title (_NET_WM_NAME, else WM_NAME) is exactly title, of
// any class: the window manager's client list first, then the root's children, looking
// through untitled frame windows into their children. 0 when there is none.
std::uint32_t FindTopLevelWindowByTitle(const QString& title);

// Sends the message to window and waits for the X server's verdict (never for the receiving
// program). False when there is no X11 connection or the window does not exist.
bool PostWindowMessage(std::uint32_t window, UINT message, WPARAM wParam, LPARAM lParam);

// Another program's window, to be posted messages through PostMessageW.
class X11Window : public MessageWindow {
 public:
  explicit X11Window(std::uint32_t window) : m_window(window) {}
  bool Post(UINT message, WPARAM wParam, LPARAM lParam) override {
    return PostWindowMessage(m_window, message, wParam, lParam);
  }

 private:
  std::uint32_t m_window;
};

// FindTopLevelWindowByTitle as an owned window handle: empty when not found.
std::unique_ptr<MessageWindow> FindWindowW(const QString& windowName);

// Delivers the window messages addressed to one of this program's windows (for a widget: its
// winId()) to handler, on the user-interface thread, in order of arrival. Other event types
// and messages for other windows are left alone. Must be created and destroyed on the
// user-interface thread; messages still pending at destruction are dropped. When another
// client destroys the window itself, destroyed runs once (the toolkit does not notice that
// on its own and would go on with a window that is gone).
class X11MessageReceiver : public QObject, public QAbstractNativeEventFilter {
 public:
  using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

  X11MessageReceiver(std::uint32_t window, Handler handler,
                     std::function<void()> destroyed = {});
  // On Wayland, for a window of that title: a window of our own on the X display carries
  // the title, and the messages addressed to it are delivered.
  X11MessageReceiver(const QString& title, Handler handler, std::function<void()> destroyed = {});
  // For a top-level window (its X window id where the application runs on X11) of that title:
  // whichever of the two the platform calls for.
  static std::unique_ptr<X11MessageReceiver> ForWindow(std::uint32_t window,
                                                       const QString& title, Handler handler,
                                                       std::function<void()> destroyed = {});
  ~X11MessageReceiver() override;
  X11MessageReceiver(const X11MessageReceiver&) = delete;
  X11MessageReceiver& operator=(const X11MessageReceiver&) = delete;

  // False when there is no X11 connection: nothing will ever arrive.
  bool active() const { return m_installed; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::uint32_t m_window;
  std::uint32_t m_atom = 0;
  Handler m_handler;
  std::function<void()> m_destroyed;
  bool m_installed = false;
  bool m_own = false;  // m_window is ours, on our own connection
};

}  // namespace platform
