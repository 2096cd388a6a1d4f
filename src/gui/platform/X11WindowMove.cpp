#include "gui/platform/X11WindowMove.h"

#include "gui/platform/X11Connection.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The first 32-bit value of a property, or none.
bool FirstWindowValue(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                      xcb_window_t* value) {
  const auto cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  const bool found =
      reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
  if (found) *value = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return found;
}

// A window manager runs and lists the move request: its check window names itself (a
// manager that has gone leaves its root properties behind, but not its window), and the
// request is among the supported hints.
bool ManagerOffersMove(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t moveResize) {
  const xcb_atom_t check = InternAtom(connection, "_NET_SUPPORTING_WM_CHECK", true);
  const xcb_atom_t supported = InternAtom(connection, "_NET_SUPPORTED", true);
  xcb_window_t manager = XCB_WINDOW_NONE;
  xcb_window_t self = XCB_WINDOW_NONE;
  if (check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE ||
      !FirstWindowValue(connection, root, check, &manager) ||
      !FirstWindowValue(connection, manager, check, &self) || self != manager) {
    return false;
  }
  const auto cookie = xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 1 << 12);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  bool offered = false;
  if (reply != nullptr && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count && !offered; ++i) offered = atoms[i] == moveResize;
  }
  std::free(reply);
  return offered;
}

}  // namespace

bool StartWindowManagerMove(std::uint32_t window, QPoint rootPoint) {
  xcb_connection_t* connection = ToolkitConnection();
  if (connection == nullptr || window == XCB_WINDOW_NONE) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_atom_t moveResize = InternAtom(connection, "_NET_WM_MOVERESIZE", true);
  if (screen == nullptr || moveResize == XCB_ATOM_NONE ||
      !ManagerOffersMove(connection, screen->root, moveResize)) {
    return false;
  }
  constexpr std::uint32_t kMove = 8;    // _NET_WM_MOVERESIZE_MOVE
  constexpr std::uint32_t kButton = 1;  // the left button
  constexpr std::uint32_t kFromAnApplication = 1;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = moveResize;
  event.data.data32[0] = static_cast<std::uint32_t>(rootPoint.x());
  event.data.data32[1] = static_cast<std::uint32_t>(rootPoint.y());
  event.data.data32[2] = kMove;
  event.data.data32[3] = kButton;
  event.data.data32[4] = kFromAnApplication;
  // The press gave us the pointer; the manager can take it only once we let go.
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  return true;
}

}  // namespace platform
