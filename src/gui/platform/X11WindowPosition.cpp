#include "gui/platform/X11WindowPosition.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QWindow>
#include <cmath>
#include <cstdlib>

#include "gui/platform/X11Connection.h"

namespace platform {

std::unique_ptr<X11PositionKeeper> X11PositionKeeper::ForWindow(QWidget* topLevel) {
  if (topLevel == nullptr || ToolkitConnection() == nullptr) return nullptr;
  std::unique_ptr<X11PositionKeeper> keeper(new X11PositionKeeper(topLevel));
  QCoreApplication::instance()->installNativeEventFilter(keeper.get());
  return keeper;
}

X11PositionKeeper::X11PositionKeeper(QWidget* topLevel) : m_topLevel(topLevel) {}

X11PositionKeeper::~X11PositionKeeper() {
  if (QCoreApplication* application = QCoreApplication::instance()) {
    application->removeNativeEventFilter(this);
  }
}

bool X11PositionKeeper::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || m_topLevel == nullptr) return false;
  QWindow* window = m_topLevel->windowHandle();
  if (window == nullptr || window->handle() == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The window manager's own synthetic ConfigureNotify (and ours) already says the truth.
  if ((event->response_type & 0x80) != 0) return false;
  bool ours = false;
  switch (event->response_type & 0x7F) {
    case XCB_MAP_NOTIFY:
      ours = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == id;
      break;
    case XCB_REPARENT_NOTIFY:
      ours = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == id;
      break;
    case XCB_CONFIGURE_NOTIFY:
      ours = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == id;
      break;
    default:
      break;
  }
  // After the toolkit has seen the event itself, so that its own reading does not follow ours.
  if (ours) QMetaObject::invokeMethod(m_topLevel, [this] { Correct(); }, Qt::QueuedConnection);
  return false;
}

void X11PositionKeeper::Correct() {
  if (m_topLevel == nullptr) return;
  QWindow* window = m_topLevel->windowHandle();
  xcb_connection_t* connection = ToolkitConnection();
  if (window == nullptr || window->handle() == nullptr || connection == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
  if (geometry == nullptr) return;
  const xcb_window_t root = geometry->root;
  const std::uint16_t width = geometry->width;
  const std::uint16_t height = geometry->height;
  const std::uint16_t border = geometry->border_width;
  std::free(geometry);
  xcb_translate_coordinates_reply_t* where = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
  if (where == nullptr) return;
  const int x = where->dst_x;
  const int y = where->dst_y;
  std::free(where);
  const qreal ratio = window->devicePixelRatio();
  const QPoint known = window->position();
  if (std::lround(known.x() * ratio) == x && std::lround(known.y() * ratio) == y) return;
  // What a window manager sends after moving a frame: the client's position on the root.
  xcb_configure_notify_event_t notify{};
  notify.response_type = XCB_CONFIGURE_NOTIFY;
  notify.event = id;
  notify.window = id;
  notify.above_sibling = XCB_WINDOW_NONE;
  notify.x = static_cast<std::int16_t>(x);
  notify.y = static_cast<std::int16_t>(y);
  notify.width = width;
  notify.height = height;
  notify.border_width = border;
  notify.override_redirect = 0;
  xcb_send_event(connection, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection);
}

}  // namespace platform
