#include "wayland/WaylandSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace testsupport {

namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Depth first through nodes and floating nodes.
QJsonObject FindNode(const QJsonObject& node, const QString& title) {
  if (node.value("name").toString() == title &&
      (node.value("type") == "con" || node.value("type") == "floating_con") &&
      node.contains("pid")) {
    return node;
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    for (const QJsonValue& child : node.value(key).toArray()) {
      const QJsonObject found = FindNode(child.toObject(), title);
      if (!found.isEmpty()) return found;
    }
  }
  return {};
}

}  // namespace

WaylandSession::WaylandSession() {
  const int port = qEnvironmentVariableIntValue("TELVIO_VNC_PORT");
  if (port == 0 || qEnvironmentVariableIsEmpty("SWAYSOCK")) {
    m_why = QStringLiteral("no compositor: run under netns-run --wayland");
    return;
  }
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    m_why = QStringLiteral("cannot connect to the VNC server: %1").arg(std::strerror(errno));
    if (s >= 0) ::close(s);
    return;
  }
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  m_socket = s;
  // RFB 3.8: version, security type None, shared session; the server's init is read and
  // nothing else is asked of it (no frame updates).
  char version[12];
  std::uint8_t count = 0;
  if (!ReadAll(version, sizeof version) || std::memcmp(version, "RFB 003.", 8) != 0 ||
      !SendAll("RFB 003.008\n", 12) || !ReadAll(&count, 1) || count == 0) {
    m_why = QStringLiteral("no RFB handshake");
  } else {
    std::uint8_t types[255];
    std::uint8_t none = 1;
    std::uint8_t result[4];
    std::uint8_t shared = 1;
    std::uint8_t init[24];
    if (!ReadAll(types, count) || std::memchr(types, 1, count) == nullptr || !SendAll(&none, 1) ||
        !ReadAll(result, 4) || GetU32(result) != 0 || !SendAll(&shared, 1) ||
        !ReadAll(init, sizeof init)) {
      m_why = QStringLiteral("the VNC server wants authentication or refused the session");
    } else {
      std::vector<std::uint8_t> name(GetU32(init + 20));
      if (ReadAll(name.data(), name.size())) {
        m_scale = Scale();
        return;
      }
      m_why = QStringLiteral("no RFB server init");
    }
  }
  ::close(m_socket);
  m_socket = -1;
}

WaylandSession::~WaylandSession() {
  if (m_socket >= 0) ::close(m_socket);
}

bool WaylandSession::SendAll(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(m_socket, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WaylandSession::ReadAll(void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(m_socket, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

QByteArray WaylandSession::SwayMsg(const QStringList& arguments) {
  QProcess swaymsg;
  swaymsg.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-r")} + arguments);
  if (!swaymsg.waitForFinished(5000)) return {};
  return swaymsg.readAllStandardOutput();
}

double WaylandSession::Scale() {
  const QJsonArray outputs =
      QJsonDocument::fromJson(SwayMsg({QStringLiteral("-t"), QStringLiteral("get_outputs")}))
          .array();
  return outputs.isEmpty() ? 1.0 : outputs.first().toObject().value("scale").toDouble(1.0);
}

QRect WaylandSession::Output() {
  const QJsonArray outputs =
      QJsonDocument::fromJson(SwayMsg({QStringLiteral("-t"), QStringLiteral("get_outputs")}))
          .array();
  return outputs.isEmpty() ? QRect() : Rect(outputs.first().toObject());
}

bool WaylandSession::SetScale(double scale) {
  Command(QStringLiteral("output * scale %1").arg(scale));
  m_scale = Scale();
  return std::abs(m_scale - scale) < 1e-6;
}

QJsonObject WaylandSession::Command(const QString& command) {
  const QJsonArray answers = QJsonDocument::fromJson(SwayMsg({command})).array();
  return answers.isEmpty() ? QJsonObject() : answers.first().toObject();
}

void WaylandSession::Pointer() {
  std::uint8_t event[6] = {5, m_buttons};
  const QPoint device(static_cast<int>(std::lround(m_pointer.x() * m_scale)),
                      static_cast<int>(std::lround(m_pointer.y() * m_scale)));
  PutU16(event + 2, static_cast<std::uint16_t>(std::max(0, device.x())));
  PutU16(event + 4, static_cast<std::uint16_t>(std::max(0, device.y())));
  SendAll(event, sizeof event);
}

void WaylandSession::MoveTo(QPoint layout) {
  const QPoint from = m_pointer;
  const QPoint delta = layout - from;
  const int steps = std::max(1, static_cast<int>(std::hypot(delta.x(), delta.y()) / 12));
  for (int i = 1; i <= steps; ++i) {
    m_pointer = from + delta * i / steps;
    Pointer();
    Sleep(6ms);
  }
}

void WaylandSession::Press() {
  m_buttons |= 1;
  Pointer();
}

void WaylandSession::Release() {
  m_buttons &= static_cast<std::uint8_t>(~1);
  Pointer();
}

void WaylandSession::Click(QPoint layout) {
  MoveTo(layout);
  Sleep(30ms);
  Press();
  Sleep(hold);
  Release();
  Sleep(pauseAfterClick);
}

void WaylandSession::DoubleClick(QPoint layout) {
  MoveTo(layout);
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

void WaylandSession::Key(std::uint32_t keysym) {
  std::uint8_t event[8] = {4, 1, 0, 0};
  PutU32(event + 4, keysym);
  SendAll(event, sizeof event);
  Sleep(35ms);
  event[1] = 0;
  SendAll(event, sizeof event);
}

void WaylandSession::Chord(std::uint32_t modifier, std::uint32_t keysym) {
  std::uint8_t event[8] = {4, 1, 0, 0};
  PutU32(event + 4, modifier);
  SendAll(event, sizeof event);
  Sleep(60ms);
  Key(keysym);
  Sleep(60ms);
  event[1] = 0;
  SendAll(event, sizeof event);
}

void WaylandSession::Type(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    Key(static_cast<unsigned char>(*p));
    Sleep(60ms);
  }
}

QJsonObject WaylandSession::Tree() {
  return QJsonDocument::fromJson(SwayMsg({QStringLiteral("-t"), QStringLiteral("get_tree")}))
      .object();
}

QJsonObject WaylandSession::FindWindow(const QString& title) { return FindNode(Tree(), title); }

QRect WaylandSession::Rect(const QJsonObject& window) {
  const QJsonObject r = window.value("rect").toObject();
  return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
               r.value("height").toInt());
}

QRect WaylandSession::WaitForWindow(const QString& title, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  do {
    const QJsonObject window = FindWindow(title);
    if (!window.isEmpty() && window.value("visible").toBool()) return Rect(window);
    Sleep(20ms);
  } while (timer.elapsed() < timeout.count());
  return {};
}

QRect WaylandSession::SettledRect(const QString& title) {
  QRect last;
  for (int still = 0, i = 0; still < 6 && i < 200; ++i) {
    const QRect now = Rect(FindWindow(title));
    still = now == last && !now.isEmpty() ? still + 1 : 0;
    last = now;
    Sleep(25ms);
  }
  return last;
}

QImage WaylandSession::Screenshot() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("shot.png"));
  QProcess grim;
  grim.start(QStringLiteral("grim"), {file});
  if (!grim.waitForFinished(5000) || grim.exitCode() != 0) return {};
  return QImage(file);
}

void WaylandSession::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace testsupport
