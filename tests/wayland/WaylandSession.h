#pragma once
// A person at the private headless Wayland compositor that the harness starts (netns-run
// --wayland): a pointer and a keyboard through the compositor's VNC server, driven over RFB
// with a person's timing (one persistent connection, so that a button stays down between
// moves), and what the person sees: windows and their places from the compositor's own tree,
// and pixels of a screenshot. Points are layout coordinates of the compositor (logical
// pixels); at an output scale the pointer and the screenshot work in the scaled pixels.
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstdint>

namespace testsupport {

using namespace std::chrono_literals;

class WaylandSession {
 public:
  WaylandSession();  // connects to the harness's compositor and VNC server
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  bool ok() const { return m_socket >= 0; }
  const QString& why() const { return m_why; }

  // The output's scale, as the compositor reports it.
  double Scale();
  bool SetScale(double scale);
  QRect Output();  // the output in layout coordinates

  std::chrono::milliseconds hold = 40ms;
  std::chrono::milliseconds pauseAfterClick = 250ms;

  void MoveTo(QPoint layout);  // glides in steps of about 12 pixels, 6 ms apart
  void Press();
  void Release();
  void Click(QPoint layout);
  void DoubleClick(QPoint layout);
  void Key(std::uint32_t keysym);  // X keysyms, as RFB carries them
  void Type(const char* text);
  void Chord(std::uint32_t modifier, std::uint32_t keysym);  // keysym while modifier is held

  // The first window whose title is exactly title, from the compositor's tree; an empty
  // object when there is none. Rect() of it: its content in layout coordinates.
  QJsonObject FindWindow(const QString& title);
  QJsonObject Tree();  // the compositor's whole tree
  QRect WaitForWindow(const QString& title, std::chrono::milliseconds timeout = 10s);
  // The window's place once it has kept it for a while (the compositor may still move it).
  QRect SettledRect(const QString& title);
  static QRect Rect(const QJsonObject& window);
  QJsonObject Command(const QString& command);  // swaymsg's answer to a command

  QImage Screenshot();  // the whole output, in its scaled pixels

  static void Sleep(std::chrono::milliseconds duration);

 private:
  void Pointer();
  bool SendAll(const void* data, std::size_t size);
  bool ReadAll(void* data, std::size_t size);
  QByteArray SwayMsg(const QStringList& arguments);

  int m_socket = -1;
  QString m_why;
  QPoint m_pointer;  // layout coordinates
  std::uint8_t m_buttons = 0;
  double m_scale = 1;
};

}  // namespace testsupport
