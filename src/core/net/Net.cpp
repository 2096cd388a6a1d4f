#include "core/net/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

int Fd(SOCKET socket) { return static_cast<int>(socket); }

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

bool SetIntOption(SOCKET socket, int level, int name, int value) {
  return ::setsockopt(Fd(socket), level, name, &value, sizeof value) == 0;
}

// What one received message says: stored length, truncation, source, arrival interface.
ReceiveResult Decode(const msghdr& msg, std::size_t received, std::size_t bufferSize) {
  ReceiveResult result;
  result.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  result.length = static_cast<int>(std::min(received, bufferSize));
  const auto* from = static_cast<const sockaddr_in*>(msg.msg_name);
  if (msg.msg_namelen >= sizeof *from && from->sin_family == AF_INET) {
    result.fromAddress = ntohl(from->sin_addr.s_addr);
    result.fromPort = ntohs(from->sin_port);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      result.arrivalInterface = info.ipi_ifindex;
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
               c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      result.arrivalNs = static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    }
  }
  return result;
}

constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec));

ReceiveResult Receive(SOCKET socket, std::span<std::uint8_t> buffer, int flags) {
  sockaddr_in from{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[kControlSize];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(Fd(socket), &msg, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    ReceiveResult result;
    result.length = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : SOCKET_ERROR;
    return result;
  }
  return Decode(msg, static_cast<std::size_t>(n), buffer.size());
}

}  // namespace

SOCKET OpenUdpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

void closesocket(SOCKET socket) {
  if (socket != INVALID_SOCKET) ::close(Fd(socket));
}

bool EnableBroadcast(SOCKET socket) { return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1); }

bool EnableReuseAddress(SOCKET socket) { return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

bool EnableReusePort(SOCKET socket) { return SetIntOption(socket, SOL_SOCKET, SO_REUSEPORT, 1); }

bool EnablePacketInfo(SOCKET socket) { return SetIntOption(socket, IPPROTO_IP, IP_PKTINFO, 1); }

bool EnableReceiveTimestamps(SOCKET socket) {
  return SetIntOption(socket, SOL_SOCKET, SO_TIMESTAMPNS, 1);
}

bool RequestReceiveBuffer(SOCKET socket, int bytes) {
  return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool ForceReceiveBuffer(SOCKET socket, int bytes) {
  if (SetIntOption(socket, SOL_SOCKET, SO_RCVBUFFORCE, bytes)) return true;
  RequestReceiveBuffer(socket, bytes);
  return false;
}

int ReceiveBufferSize(SOCKET socket) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) return -1;
  return value;
}

bool Bind(SOCKET socket, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

BindError BindWithReason(SOCKET socket, std::uint32_t address, std::uint16_t port) {
  if (Bind(socket, address, port)) return BindError::None;
  switch (errno) {
    case EADDRINUSE:
      return BindError::InUse;
    case EACCES:
    case EPERM:
      return BindError::Denied;
    default:
      return BindError::Other;
  }
}

bool GetLocalAddress(SOCKET socket, std::uint32_t* address, std::uint16_t* port) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&sa), &length) != 0 ||
      length < sizeof sa || sa.sin_family != AF_INET) {
    return false;
  }
  if (address != nullptr) *address = ntohl(sa.sin_addr.s_addr);
  if (port != nullptr) *port = ntohs(sa.sin_port);
  return true;
}

int SendTo(SOCKET socket, std::span<const std::uint8_t> datagram, std::uint32_t address,
           std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  ssize_t n;
  do {
    n = ::sendto(Fd(socket), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

ReceiveResult ReceiveDatagram(SOCKET socket, std::span<std::uint8_t> buffer) {
  return Receive(socket, buffer, MSG_DONTWAIT | MSG_TRUNC);
}

ReceiveResult ReceiveDatagramWait(SOCKET socket, std::span<std::uint8_t> buffer, int timeoutMs) {
  pollfd pfd{Fd(socket), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return ReceiveResult{SOCKET_ERROR};
  if (ready == 0) return ReceiveResult{};
  return ReceiveDatagram(socket, buffer);
}

struct ReceiveBatch::Headers {
  struct Control {
    alignas(cmsghdr) char bytes[kControlSize];
  };
  std::vector<mmsghdr> messages;
  std::vector<iovec> iovs;
  std::vector<sockaddr_in> sources;
  std::vector<Control> controls;
};

ReceiveBatch::ReceiveBatch(std::size_t datagramSize, std::size_t capacity)
    : m_size(datagramSize),
      m_buffers(datagramSize * std::max<std::size_t>(capacity, 1)),
      m_results(std::max<std::size_t>(capacity, 1)),
      m_headers(std::make_unique<Headers>()) {
  const std::size_t n = m_results.size();
  m_headers->messages.resize(n);
  m_headers->iovs.resize(n);
  m_headers->sources.resize(n);
  m_headers->controls.resize(n);
}

ReceiveBatch::~ReceiveBatch() = default;

int ReceiveBatch::Receive(SOCKET socket) {
  Headers& h = *m_headers;
  const std::size_t n = m_results.size();
  for (std::size_t i = 0; i < n; ++i) {
    h.iovs[i] = iovec{m_buffers.data() + i * m_size, m_size};
    msghdr& msg = h.messages[i].msg_hdr;
    msg = msghdr{};
    msg.msg_name = &h.sources[i];
    msg.msg_namelen = sizeof h.sources[i];
    msg.msg_iov = &h.iovs[i];
    msg.msg_iovlen = 1;
    msg.msg_control = h.controls[i].bytes;
    msg.msg_controllen = kControlSize;
    h.messages[i].msg_len = 0;
  }
  int got;
  do {
    got =
        ::recvmmsg(Fd(socket), h.messages.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : SOCKET_ERROR;
  for (int i = 0; i < got; ++i) {
    const auto k = static_cast<std::size_t>(i);
    m_results[k] = Decode(h.messages[k].msg_hdr, h.messages[k].msg_len, m_size);
  }
  return got;
}

void ReadSet::Clear() {
  for (const pollfd& entry : m_polled) m_member[static_cast<std::size_t>(entry.fd)] = 0;
  m_polled.clear();
}

bool ReadSet::Add(SOCKET socket) {
  if (socket == INVALID_SOCKET || Contains(socket)) return false;
  const auto index = static_cast<std::size_t>(socket);
  if (index >= m_member.size()) m_member.resize(index + 1, 0);
  m_polled.push_back(pollfd{Fd(socket), POLLIN, 0});
  m_member[index] = 1;
  return true;
}

bool ReadSet::Contains(SOCKET socket) const {
  const auto index = static_cast<std::size_t>(socket);
  return index < m_member.size() && m_member[index] != 0;
}

bool ReadSet::IsReadable(SOCKET socket) const {
  const auto index = static_cast<std::size_t>(socket);
  return index < m_member.size() && m_member[index] == 2;
}

int Select(ReadSet& set, int timeoutMs) {
  std::vector<pollfd>& fds = set.m_polled;
  if (fds.empty()) return SOCKET_ERROR;
  for (pollfd& entry : fds) {
    entry.revents = 0;
    set.m_member[static_cast<std::size_t>(entry.fd)] = 1;
  }
  const int ready =
      ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs < 0 ? -1 : timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : SOCKET_ERROR;
  int count = 0;
  for (const pollfd& entry : fds) {
    // An error or invalid handle counts as readable: the receive then reports the failure.
    if ((entry.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) {
      set.m_member[static_cast<std::size_t>(entry.fd)] = 2;
      ++count;
    }
  }
  return count;
}

WakeEvent::WakeEvent() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd >= 0) m_handle = static_cast<SOCKET>(fd);
}

WakeEvent::~WakeEvent() { closesocket(m_handle); }

void WakeEvent::Signal() {
  if (m_handle == INVALID_SOCKET) return;
  const std::uint64_t one = 1;
  // A full counter is still readable, which is all a waiter needs.
  [[maybe_unused]] const ssize_t n = ::write(Fd(m_handle), &one, sizeof one);
}

void WakeEvent::Reset() {
  if (m_handle == INVALID_SOCKET) return;
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(Fd(m_handle), &value, sizeof value);
}

}  // namespace platform
