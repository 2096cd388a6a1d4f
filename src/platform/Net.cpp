#include "platform/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

ReceiveResult Receive(SOCKET socket, std::span<std::uint8_t> buffer, int flags) {
  ReceiveResult result;
  sockaddr_in from{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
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
    result.length = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : SOCKET_ERROR;
    return result;
  }
  result.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  result.length =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size()));
  if (msg.msg_namelen >= sizeof from && from.sin_family == AF_INET) {
    result.fromAddress = ntohl(from.sin_addr.s_addr);
    result.fromPort = ntohs(from.sin_port);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      result.arrivalInterface = info.ipi_ifindex;
    }
  }
  return result;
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

bool ReadSet::Add(SOCKET socket) {
  if (Full() || Contains(socket)) return false;
  m_handles[m_count] = socket;
  m_ready[m_count] = false;
  ++m_count;
  return true;
}

bool ReadSet::Contains(SOCKET socket) const {
  return std::find(m_handles.begin(), m_handles.begin() + m_count, socket) !=
         m_handles.begin() + m_count;
}

bool ReadSet::IsReadable(SOCKET socket) const {
  for (std::size_t i = 0; i < m_count; ++i) {
    if (m_handles[i] == socket) return m_ready[i];
  }
  return false;
}

int Select(ReadSet& set, int timeoutMs) {
  if (set.m_count == 0) return SOCKET_ERROR;
  std::array<pollfd, WAIT_SET_SIZE> fds{};
  for (std::size_t i = 0; i < set.m_count; ++i) {
    fds[i] = pollfd{Fd(set.m_handles[i]), POLLIN, 0};
    set.m_ready[i] = false;
  }
  const int ready = ::poll(fds.data(), static_cast<nfds_t>(set.m_count), timeoutMs);
  if (ready < 0) return SOCKET_ERROR;
  int count = 0;
  for (std::size_t i = 0; i < set.m_count; ++i) {
    // An error or invalid handle counts as readable: the receive then reports the failure.
    if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) {
      set.m_ready[i] = true;
      ++count;
    }
  }
  return count;
}

}  // namespace platform
