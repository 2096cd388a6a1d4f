#include "x11/RealInput.h"

#include <xcb/xtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

template <class T>
struct Freed {
  T* p;
  explicit Freed(T* reply) : p(reply) {}
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  Freed<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

QString Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, bool* present) {
  *present = false;
  Freed<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return {};
  *present = true;
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.p)),
                           xcb_get_property_value_length(r.p));
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t parent) {
  Freed<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  if (!r) return {};
  const xcb_window_t* data = xcb_query_tree_children(r.p);
  return {data, data + xcb_query_tree_children_length(r.p)};
}

bool Viewable(xcb_connection_t* c, xcb_window_t w) {
  Freed<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

RealInput::RealInput() {
  int screenNumber = 0;
  m_connection = xcb_connect(nullptr, &screenNumber);
  if (m_connection == nullptr || xcb_connection_has_error(m_connection) != 0) {
    m_why = QStringLiteral("no X display");
    return;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
  for (int i = 0; i < screenNumber && roots.rem != 0; ++i) xcb_screen_next(&roots);
  m_root = roots.data->root;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    m_why = QStringLiteral("the X server has no XTest extension");
    return;
  }
  Freed<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
  if (pointer) m_pointer = QPoint(pointer->root_x, pointer->root_y);
  m_ok = true;
}

RealInput::~RealInput() {
  if (m_connection != nullptr) xcb_disconnect(m_connection);
}

void RealInput::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool RealInput::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds step) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() >= timeout.count()) return false;
    Sleep(step);
  }
  return true;
}

QRect RealInput::SettledClientArea(std::uint32_t window) {
  QRect last;
  int still = 0;
  WaitUntil(
      [&] {
        const QRect now = ClientArea(window);
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 8;
      },
      std::chrono::milliseconds(6250), std::chrono::milliseconds(25));
  return last;
}

void RealInput::Fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
  xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, m_root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  xcb_flush(m_connection);
}

void RealInput::MoveTo(QPoint target) {
  const QPoint from = m_pointer;
  const double distance = std::hypot(target.x() - from.x(), target.y() - from.y());
  const int steps = std::max(1, static_cast<int>(distance / 12.0));
  for (int i = 1; i <= steps; ++i) {
    const QPoint p = from + (target - from) * i / steps;
    Fake(XCB_MOTION_NOTIFY, 0, p.x(), p.y());
    Sleep(6ms);
  }
  m_pointer = target;
}

void RealInput::Press(int button) { Fake(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button)); }

void RealInput::Release(int button) {
  Fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
}

void RealInput::Click(QPoint screen) {
  MoveTo(screen);
  Sleep(30ms);
  Press();
  Sleep(hold);
  Release();
  Sleep(pauseAfterClick);
}

void RealInput::DoubleClick(QPoint screen) {
  MoveTo(screen);
  Sleep(30ms);
  Press();
  Sleep(hold);
  Release();
  Sleep(90ms);
  Press();
  Sleep(hold);
  Release();
  Sleep(pauseAfterClick);
}

std::uint8_t RealInput::Keycode(std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(m_connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Freed<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
      m_connection,
      xcb_get_keyboard_mapping(m_connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  if (!r) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.p);
  const int per = r->keysyms_per_keycode;
  for (int k = 0; k < count; ++k) {
    if (syms[k * per] == keysym) return static_cast<std::uint8_t>(setup->min_keycode + k);
  }
  return 0;
}

void RealInput::Key(std::uint32_t keysym) {
  const std::uint8_t code = Keycode(keysym);
  if (code == 0) return;
  Fake(XCB_KEY_PRESS, code);
  Sleep(35ms);
  Fake(XCB_KEY_RELEASE, code);
}

void RealInput::Chord(std::uint32_t modifier, std::uint32_t keysym) {
  const std::uint8_t held = Keycode(modifier);
  if (held == 0) return;
  Fake(XCB_KEY_PRESS, held);
  Sleep(60ms);
  Key(keysym);
  Sleep(60ms);
  Fake(XCB_KEY_RELEASE, held);
}

void RealInput::Type(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    Key(static_cast<unsigned char>(*p));
    Sleep(60ms);
  }
}

std::uint32_t RealInput::FindWindow(const QString& title) {
  const xcb_atom_t netWmName = Intern(m_connection, "_NET_WM_NAME");
  // Top-level windows, and one or two levels into the frames of a window manager.
  std::vector<std::pair<xcb_window_t, int>> todo;
  for (xcb_window_t w : Children(m_connection, m_root)) todo.emplace_back(w, 1);
  while (!todo.empty()) {
    const auto [w, depth] = todo.back();
    todo.pop_back();
    bool present = false;
    QString name = Property(m_connection, w, netWmName, &present);
    if (!present) name = Property(m_connection, w, XCB_ATOM_WM_NAME, &present);
    if (present) {
      if (name == title && Viewable(m_connection, w)) return w;
      continue;
    }
    if (depth < 3) {
      for (xcb_window_t child : Children(m_connection, w)) todo.emplace_back(child, depth + 1);
    }
  }
  return 0;
}

std::uint32_t RealInput::WaitForWindow(const QString& title, std::chrono::milliseconds timeout) {
  std::uint32_t found = 0;
  WaitUntil([&] { return (found = FindWindow(title)) != 0; }, timeout);
  return found;
}

QRect RealInput::ClientArea(std::uint32_t window) {
  Freed<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
  Freed<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
      m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
  if (!g || !t) return {};
  return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

QRect RealInput::OuterArea(std::uint32_t window) {
  Freed<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
  const QRect inside = ClientArea(window);
  if (!g || inside.isEmpty()) return {};
  return inside.adjusted(-g->border_width, -g->border_width, g->border_width, g->border_width);
}

QString RealInput::Title(std::uint32_t window) {
  bool present = false;
  const QString name = Property(m_connection, window, Intern(m_connection, "_NET_WM_NAME"),
                                &present);
  return present ? name : Property(m_connection, window, XCB_ATOM_WM_NAME, &present);
}

bool RealInput::Exists(std::uint32_t window) {
  Freed<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
  return static_cast<bool>(g);
}

QColor RealInput::Pixel(QPoint screen) {
  Freed<xcb_get_image_reply_t> image(xcb_get_image_reply(
      m_connection,
      xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                    static_cast<std::int16_t>(screen.x()), static_cast<std::int16_t>(screen.y()),
                    1, 1, ~0u),
      nullptr));
  if (!image || xcb_get_image_data_length(image.p) < 4) return {};
  const std::uint8_t* d = xcb_get_image_data(image.p);  // 24-bit depth: B, G, R, pad
  return QColor(d[2], d[1], d[0]);
}

bool RealInput::WaitForWindowManager(std::chrono::milliseconds timeout) {
  const xcb_atom_t check = Intern(m_connection, "_NET_SUPPORTING_WM_CHECK");
  return WaitUntil(
      [&] {
        Freed<xcb_get_property_reply_t> r(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, check, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        return r && r->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(r.p) == 4;
      },
      timeout);
}

void RealInput::DestroyWindow(std::uint32_t window) {
  xcb_destroy_window(m_connection, window);
  xcb_flush(m_connection);
}

}  // namespace testsupport
