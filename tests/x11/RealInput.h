#pragma once
// Input as a person produces it, through the X server's XTest extension, on a connection of
// its own: the pointer glides in small steps, buttons and keys are pressed and released with
// a human hold time, so every event passes through the server's queue, grabs and focus rules
// like a real mouse and keyboard. Also reads what a person sees of a top-level window: its
// title, its frame position and size, and pixels of the screen.
#include <xcb/xcb.h>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

namespace testsupport {

using namespace std::chrono_literals;

class RealInput {
 public:
  RealInput();  // connects to $DISPLAY
  ~RealInput();
  RealInput(const RealInput&) = delete;
  RealInput& operator=(const RealInput&) = delete;

  // False without a display or without XTest; why() says which.
  bool ok() const { return m_ok; }
  const QString& why() const { return m_why; }

  // Human timing: the hold of a click (press to release) and the pause after it.
  std::chrono::milliseconds hold = 40ms;
  std::chrono::milliseconds pauseAfterClick = 250ms;

  // Glides to a screen point in steps of about 12 pixels, 6 ms apart.
  void MoveTo(QPoint screen);
  void Press(int button = 1);
  void Release(int button = 1);
  // Glide, a short rest, press, hold, release, pause.
  void Click(QPoint screen);
  // Two clicks at the same point within the double-click interval.
  void DoubleClick(QPoint screen);
  // Press and release one key given by its keysym (XK_Return 0xff0d, '0'..'9' ...).
  void Key(std::uint32_t keysym);
  void Type(const char* text);  // keysyms of printable ASCII, 60 ms apart
  // A key pressed while a modifier is held (XK_Control_L 0xffe3 with XK_Down 0xff54 ...).
  void Chord(std::uint32_t modifier, std::uint32_t keysym);

  // The top-level window (not a frame) whose _NET_WM_NAME or WM_NAME is title, viewable;
  // 0 when there is none.
  std::uint32_t FindWindow(const QString& title);
  std::uint32_t WaitForWindow(const QString& title, std::chrono::milliseconds timeout = 10s);
  // The window's own area (its inside, without border or frame) in screen coordinates;
  // empty when it is gone.
  QRect ClientArea(std::uint32_t window);
  // The window's outer area including its X border (what the server draws for it).
  QRect OuterArea(std::uint32_t window);
  QString Title(std::uint32_t window);
  bool Exists(std::uint32_t window);
  // The colour of one screen pixel.
  QColor Pixel(QPoint screen);
  // Waits until a window manager announces itself on the root window.
  bool WaitForWindowManager(std::chrono::milliseconds timeout = 10s);
  // Destroys the window as another client would (XDestroyWindow).
  void DestroyWindow(std::uint32_t window);

  static void Sleep(std::chrono::milliseconds duration);
  // Looks at `done` every `step` until it holds or `timeout` has passed; whether it held.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds step = std::chrono::milliseconds(20));
  // The window's client area once it has held still for 8 looks 25 ms apart: a window
  // manager may still place a window after it is mapped.
  QRect SettledClientArea(std::uint32_t window);

 private:
  void Fake(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);
  std::uint8_t Keycode(std::uint32_t keysym);

  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = 0;
  bool m_ok = false;
  QString m_why;
  QPoint m_pointer;
};

}  // namespace testsupport
