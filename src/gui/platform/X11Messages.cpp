#include "gui/platform/X11Messages.h"

#include "gui/platform/X11Connection.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Frames of reparenting window managers nest the client a level or two down.
constexpr int MAX_FRAME_DEPTH = 4;
// Titles longer than this (in 32-bit units: 8 KiB) cannot be one the callers look for.
constexpr std::uint32_t MAX_TITLE_UNITS = 2048;

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// A connection of our own to $DISPLAY, for a window that runs natively on Wayland: programs
// on X11 still find it there by its title. Opened on first use on the user-interface thread;
// its events are read when its socket is readable, and after each of our own requests (which
// may have read them off the socket already).
class OwnConnection : public QObject {
 public:
  static OwnConnection* Get() {
    static bool tried = false;
    static OwnConnection* own = nullptr;
    if (!tried) {
      tried = true;
      xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
      if (connection != nullptr && xcb_connection_has_error(connection) == 0) {
        own = new OwnConnection(connection);
      } else {
        if (connection != nullptr) xcb_disconnect(connection);
        std::fprintf(stderr,
                     "telvio: no X display (DISPLAY): messages from other programs cannot "
                     "reach this window, and it posts none\n");
      }
    }
    return own;
  }

  xcb_connection_t* connection() const { return m_connection; }
  void Add(X11MessageReceiver* receiver) { m_receivers.push_back(receiver); }
  void Remove(X11MessageReceiver* receiver) {
    m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver),
                      m_receivers.end());
  }
  void ReadLater() {
    QMetaObject::invokeMethod(this, [this] { Read(); }, Qt::QueuedConnection);
  }

 private:
  explicit OwnConnection(xcb_connection_t* connection)
      : QObject(QCoreApplication::instance()), m_connection(connection) {
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(connection),
                                     QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Read(); });
  }

  void Read() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
      const std::vector<X11MessageReceiver*> receivers = m_receivers;
      for (X11MessageReceiver* receiver : receivers) {
        if (receiver->nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), event,
                                        nullptr)) {
          break;
        }
      }
      std::free(event);
    }
  }

  xcb_connection_t* m_connection;
  QSocketNotifier* m_notifier = nullptr;
  std::vector<X11MessageReceiver*> m_receivers;
};

// The toolkit's X11 connection, or on Wayland our own; nullptr where there is none.
xcb_connection_t* Connection() {
  if (xcb_connection_t* toolkit = ToolkitConnection()) {
    return toolkit;
  }
  if (!OnWayland()) {
    return nullptr;
  }
  OwnConnection* own = OwnConnection::Get();
  if (own == nullptr) {
    return nullptr;
  }
  own->ReadLater();
  return own->connection();
}

struct Atoms {
  xcb_atom_t message = XCB_ATOM_NONE;
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t netClientList = XCB_ATOM_NONE;
};

// Atoms belong to the server, so one set serves the process's one connection.
Atoms GetAtoms(xcb_connection_t* connection) {
  static std::mutex lock;
  static xcb_connection_t* owner = nullptr;
  static Atoms atoms;
  std::lock_guard<std::mutex> guard(lock);
  if (owner != connection || atoms.message == XCB_ATOM_NONE) {
    atoms.message = InternAtom(connection, WINDOW_MESSAGE_ATOM);
    atoms.netWmName = InternAtom(connection, "_NET_WM_NAME");
    atoms.utf8String = InternAtom(connection, "UTF8_STRING");
    atoms.netClientList = InternAtom(connection, "_NET_CLIENT_LIST");
    owner = connection;
  }
  return atoms;
}

enum class TitleMatch { Yes, No, Untitled };

class TitleSearch {
 public:
  TitleSearch(xcb_connection_t* connection, const Atoms& atoms, const QString& title)
      : m_connection(connection), m_atoms(atoms), m_utf8(title.toUtf8()), m_title(title) {}

  TitleMatch Check(xcb_window_t window) {
    if (auto match = CheckProperty(window, m_atoms.netWmName, m_atoms.utf8String)) {
      return *match;
    }
    if (auto match = CheckProperty(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY)) {
      return *match;
    }
    return TitleMatch::Untitled;
  }

  // The children of parent, and through untitled ones their children, down to depth.
  xcb_window_t SearchChildren(xcb_window_t parent, int depth) {
    const std::vector<xcb_window_t> children = Children(parent);
    std::vector<xcb_window_t> untitled;
    for (const xcb_window_t child : children) {
      const TitleMatch match = Check(child);
      if (match == TitleMatch::Yes) {
        return child;
      }
      if (match == TitleMatch::Untitled) {
        untitled.push_back(child);
      }
    }
    if (depth < MAX_FRAME_DEPTH) {
      for (const xcb_window_t frame : untitled) {
        if (const xcb_window_t found = SearchChildren(frame, depth + 1)) {
          return found;
        }
      }
    }
    return XCB_WINDOW_NONE;
  }

  std::vector<xcb_window_t> ClientList(xcb_window_t root) {
    std::vector<xcb_window_t> windows;
    if (m_atoms.netClientList == XCB_ATOM_NONE) {
      return windows;
    }
    const auto cookie =
        xcb_get_property(m_connection, 0, root, m_atoms.netClientList, XCB_ATOM_WINDOW, 0, 1 << 16);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (reply != nullptr && reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
      const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
      const int count = xcb_get_property_value_length(reply) / 4;
      windows.assign(data, data + count);
    }
    std::free(reply);
    return windows;
  }

 private:
  // Empty when the window lacks the property (or is gone).
  std::optional<TitleMatch> CheckProperty(xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) {  // type 0 is XCB_GET_PROPERTY_TYPE_ANY
      return std::nullopt;
    }
    const auto cookie =
        xcb_get_property(m_connection, 0, window, property, type, 0, MAX_TITLE_UNITS);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (reply == nullptr) {
      return std::nullopt;
    }
    std::optional<TitleMatch> match;
    if (reply->type != XCB_ATOM_NONE && reply->format == 8) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
      const int length = xcb_get_property_value_length(reply);
      bool equal = false;
      if (reply->bytes_after == 0) {
        if (reply->type == m_atoms.utf8String) {
          equal = QByteArray::fromRawData(data, length) == m_utf8;
        } else {
          // STRING is Latin-1; COMPOUND_TEXT is too, for the titles it can share with us.
          equal = QString::fromLatin1(data, length) == m_title;
        }
      }
      match = equal ? TitleMatch::Yes : TitleMatch::No;
    }
    std::free(reply);
    return match;
  }

  std::vector<xcb_window_t> Children(xcb_window_t parent) {
    std::vector<xcb_window_t> windows;
    const auto cookie = xcb_query_tree(m_connection, parent);
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(m_connection, cookie, nullptr);
    if (reply != nullptr) {
      const xcb_window_t* data = xcb_query_tree_children(reply);
      windows.assign(data, data + xcb_query_tree_children_length(reply));
    }
    std::free(reply);
    return windows;
  }

  xcb_connection_t* m_connection;
  Atoms m_atoms;
  QByteArray m_utf8;
  QString m_title;
};

}  // namespace

std::uint32_t FindTopLevelWindowByTitle(const QString& title) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr) {
    return 0;
  }
  TitleSearch search(connection, GetAtoms(connection), title);
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem != 0;
       xcb_screen_next(&screens)) {
    const xcb_window_t root = screens.data->root;
    for (const xcb_window_t client : search.ClientList(root)) {
      if (search.Check(client) == TitleMatch::Yes) {
        return client;
      }
    }
    if (const xcb_window_t found = search.SearchChildren(root, 1)) {
      return found;
    }
  }
  return 0;
}

bool PostWindowMessage(std::uint32_t window, UINT message, WPARAM wParam, LPARAM lParam) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr || window == XCB_WINDOW_NONE) {
    return false;
  }
  const xcb_atom_t type = GetAtoms(connection).message;
  if (type == XCB_ATOM_NONE) {
    return false;
  }
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = message;
  event.data.data32[1] = static_cast<std::uint32_t>(wParam & 0xFFFFFFFFu);
  event.data.data32[2] =
      static_cast<std::uint32_t>(static_cast<std::uintptr_t>(lParam) & 0xFFFFFFFFu);
  // Checked, so that a window that is gone answers false here instead of an error event
  // turning up in the toolkit's queue.
  const xcb_void_cookie_t cookie = xcb_send_event_checked(
      connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(connection, cookie);
  std::free(error);
  return error == nullptr;
}

std::unique_ptr<MessageWindow> FindWindowW(const QString& windowName) {
  const std::uint32_t window = FindTopLevelWindowByTitle(windowName);
  if (window == 0) {
    return nullptr;
  }
  return std::make_unique<X11Window>(window);
}

X11MessageReceiver::X11MessageReceiver(std::uint32_t window, Handler handler,
                                       std::function<void()> destroyed)
    : m_window(window), m_handler(std::move(handler)), m_destroyed(std::move(destroyed)) {
  xcb_connection_t* connection = ToolkitConnection();
  if (connection == nullptr || window == XCB_WINDOW_NONE) {
    return;
  }
  m_atom = GetAtoms(connection).message;
  if (m_atom == XCB_ATOM_NONE) {
    return;
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
  m_installed = true;
}

X11MessageReceiver::X11MessageReceiver(const QString& title, Handler handler,
                                       std::function<void()> destroyed)
    : m_window(XCB_WINDOW_NONE), m_handler(std::move(handler)), m_destroyed(std::move(destroyed)) {
  OwnConnection* own = OnWayland() ? OwnConnection::Get() : nullptr;
  if (own == nullptr) {
    return;
  }
  xcb_connection_t* connection = own->connection();
  const Atoms atoms = GetAtoms(connection);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (atoms.message == XCB_ATOM_NONE || screen == nullptr) {
    return;
  }
  // A top-level window that only carries the title: input only, one pixel outside the screen,
  // not managed by a window manager (override-redirect), mapped so that searches for viewable
  // windows find it too.
  m_window = xcb_generate_id(connection);
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const QByteArray utf8 = title.toUtf8();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, atoms.netWmName,
                      atoms.utf8String, 8, static_cast<std::uint32_t>(utf8.size()), utf8.data());
  const QByteArray latin1 = title.toLatin1();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(latin1.size()),
                      latin1.data());
  xcb_map_window(connection, m_window);
  xcb_flush(connection);
  m_atom = atoms.message;
  m_own = true;
  own->Add(this);
  m_installed = true;
}

std::unique_ptr<X11MessageReceiver> X11MessageReceiver::ForWindow(
    std::uint32_t window, const QString& title, Handler handler,
    std::function<void()> destroyed) {
  if (ToolkitConnection() != nullptr) {
    return std::make_unique<X11MessageReceiver>(window, std::move(handler),
                                                std::move(destroyed));
  }
  return std::make_unique<X11MessageReceiver>(title, std::move(handler), std::move(destroyed));
}

X11MessageReceiver::~X11MessageReceiver() {
  if (m_own) {
    if (OwnConnection* own = OwnConnection::Get()) {
      own->Remove(this);
      xcb_destroy_window(own->connection(), m_window);
      xcb_flush(own->connection());
    }
    return;
  }
  if (m_installed && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool X11MessageReceiver::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* /*result*/) {
  if (message == nullptr || eventType != "xcb_generic_event_t") {
    return false;
  }
  const auto* generic = static_cast<const xcb_generic_event_t*>(message);
  if ((generic->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
    const auto* gone = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (gone->window == m_window && m_destroyed) {
      // Queued like the messages: the handler may end the dialog and destroy this receiver.
      std::function<void()> destroyed = std::exchange(m_destroyed, {});
      QMetaObject::invokeMethod(this, std::move(destroyed), Qt::QueuedConnection);
    }
    return false;
  }
  if ((generic->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
    return false;
  }
  const auto* event = static_cast<const xcb_client_message_event_t*>(message);
  if (event->window != m_window || event->type != m_atom || event->format != 32) {
    return false;
  }
  const UINT number = event->data.data32[0];
  const WPARAM wParam = event->data.data32[1];
  const LPARAM lParam = static_cast<std::int32_t>(event->data.data32[2]);
  // Queued, so that the handler runs outside the toolkit's event processing and may open
  // dialogs or destroy this receiver; calls still pending at destruction are dropped.
  QMetaObject::invokeMethod(
      this, [this, number, wParam, lParam] { m_handler(number, wParam, lParam); },
      Qt::QueuedConnection);
  return true;
}

}  // namespace platform
