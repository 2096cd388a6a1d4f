// x11msg: posts window messages to a program's window by title, or stands in for such a
// window and prints what it receives. Speaks the layout of platform/X11Messages.h with
// plain xcb, so it also shows what a client program has to read.
//
//   x11msg send TITLE MESSAGE WPARAM LPARAM   (numbers decimal or 0x hex)
//   x11msg listen TITLE [COUNT]               prints "ready" and then one line per message:
//                                             "message=0x4c8 wparam=0xc0a80140 lparam=0x5"
// Exit status: 0 done, 1 no X server or no such window, 2 bad arguments.
#include <xcb/xcb.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char MESSAGE_ATOM[] = "_TELVIO_WINDOW_MESSAGE";

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// 1 when the window's title is title, 0 when it has another, -1 when it has none.
int TitleIs(xcb_connection_t* c, xcb_window_t w, const std::string& title, xcb_atom_t netWmName) {
  for (const xcb_atom_t property : {netWmName, xcb_atom_t{XCB_ATOM_WM_NAME}}) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 2048), nullptr);
    if (reply == nullptr) {
      return -1;
    }
    const bool present = reply->type != XCB_ATOM_NONE && reply->format == 8;
    const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    const bool complete = reply->bytes_after == 0;
    std::free(reply);
    if (present) {
      return complete && value == title ? 1 : 0;
    }
  }
  return -1;
}

xcb_window_t Search(xcb_connection_t* c, xcb_window_t parent, const std::string& title,
                    xcb_atom_t netWmName, int depth) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
  if (tree == nullptr) {
    return XCB_WINDOW_NONE;
  }
  const xcb_window_t* data = xcb_query_tree_children(tree);
  const std::vector<xcb_window_t> children(data, data + xcb_query_tree_children_length(tree));
  std::free(tree);
  std::vector<xcb_window_t> frames;
  for (const xcb_window_t child : children) {
    const int match = TitleIs(c, child, title, netWmName);
    if (match == 1) return child;
    if (match < 0) frames.push_back(child);
  }
  if (depth < 4) {
    for (const xcb_window_t frame : frames) {
      if (const xcb_window_t found = Search(c, frame, title, netWmName, depth + 1)) return found;
    }
  }
  return XCB_WINDOW_NONE;
}

xcb_window_t Find(xcb_connection_t* c, xcb_window_t root, const std::string& title) {
  const xcb_atom_t netWmName = Intern(c, "_NET_WM_NAME");
  const xcb_atom_t clientList = Intern(c, "_NET_CLIENT_LIST");
  auto* list = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
  if (list != nullptr && list->type == XCB_ATOM_WINDOW && list->format == 32) {
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
    for (int i = 0; i < xcb_get_property_value_length(list) / 4; ++i) {
      if (TitleIs(c, windows[i], title, netWmName) == 1) {
        const xcb_window_t found = windows[i];
        std::free(list);
        return found;
      }
    }
  }
  std::free(list);
  return Search(c, root, title, netWmName, 1);
}

bool ParseNumber(const char* text, std::uint32_t* value) {
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || parsed < INT32_MIN || parsed > UINT32_MAX) {
    return false;
  }
  *value = static_cast<std::uint32_t>(parsed);
  return true;
}

int Send(xcb_connection_t* c, xcb_window_t root, char** argv) {
  std::uint32_t numbers[3];
  for (int i = 0; i < 3; ++i) {
    if (!ParseNumber(argv[3 + i], &numbers[i])) {
      std::fprintf(stderr, "x11msg: not a 32-bit number: %s\n", argv[3 + i]);
      return 2;
    }
  }
  const xcb_window_t window = Find(c, root, argv[2]);
  if (window == XCB_WINDOW_NONE) {
    std::fprintf(stderr, "x11msg: no window titled \"%s\"\n", argv[2]);
    return 1;
  }
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = Intern(c, MESSAGE_ATOM);
  event.data.data32[0] = numbers[0];
  event.data.data32[1] = numbers[1];
  event.data.data32[2] = numbers[2];
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                  reinterpret_cast<const char*>(&event)));
  std::free(error);
  return error == nullptr ? 0 : 1;
}

int Listen(xcb_connection_t* c, xcb_screen_t* screen, const std::string& title, long count) {
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const auto length = static_cast<std::uint32_t>(title.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Intern(c, "_NET_WM_NAME"),
                      Intern(c, "UTF8_STRING"), 8, length, title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      length, title.data());
  xcb_map_window(c, window);
  const xcb_atom_t atom = Intern(c, MESSAGE_ATOM);  // a round trip: the window exists now
  std::printf("ready\n");
  std::fflush(stdout);
  for (long received = 0; count <= 0 || received < count;) {
    xcb_generic_event_t* event = xcb_wait_for_event(c);
    if (event == nullptr) {
      return 1;  // the X server went away
    }
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->window == window && message->type == atom && message->format == 32) {
        std::printf("message=0x%" PRIx32 " wparam=0x%" PRIx32 " lparam=0x%" PRIx32 "\n",
                    message->data.data32[0], message->data.data32[1], message->data.data32[2]);
        std::fflush(stdout);
        ++received;
      }
    }
    std::free(event);
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: x11msg send TITLE MESSAGE WPARAM LPARAM\n"
               "       x11msg listen TITLE [COUNT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool send = argc == 6 && std::strcmp(argv[1], "send") == 0;
  const bool listen = (argc == 3 || argc == 4) && std::strcmp(argv[1], "listen") == 0;
  if (!send && !listen) {
    return Usage();
  }
  long count = 0;
  if (listen && argc == 4) {
    char* end = nullptr;
    count = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || count < 0) {
      return Usage();
    }
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "x11msg: cannot connect to the X server\n");
    xcb_disconnect(c);
    return 1;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 1; ++i) xcb_screen_next(&screens);
  const int status =
      send ? Send(c, screens.data->root, argv) : Listen(c, screens.data, argv[2], count);
  xcb_disconnect(c);
  return status;
}
