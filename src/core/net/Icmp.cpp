#include "core/net/Icmp.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

namespace platform {

namespace {

constexpr std::uint8_t ICMP_ECHO_REPLY_TYPE = 0;
constexpr std::uint8_t ICMP_ECHO_REQUEST_TYPE = 8;
constexpr std::size_t ICMP_HEADER_SIZE = 8;
constexpr std::size_t MAX_PAYLOAD = 65000;

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  }
  if (size % 2 != 0) {
    sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  }
  while (sum >> 16 != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint16_t ReadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Raw sockets see every ICMP packet of the host; a per-process, per-endpoint identifier keeps
// concurrent probes (and other programs' pings) apart.
std::uint16_t NextRawIdentifier() {
  static std::atomic<std::uint16_t> counter{0};
  const auto pid = static_cast<std::uint32_t>(getpid());
  return static_cast<std::uint16_t>((pid * 40503u) ^ counter.fetch_add(1u) * 0x9E37u);
}

// A raw socket is given a copy of every ICMP packet of the host, and its receive buffer holds
// only a few hundred: with many probes at once, other endpoints' requests and replies (and
// other programs' traffic) would fill it and push out this endpoint's own replies, which the
// probe would then call unanswered. The kernel keeps only echo replies to `identifier`.
void KeepOnlyOwnReplies(int fd, std::uint16_t identifier) {
  sock_filter program[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // X: IP header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),   // ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHO_REPLY_TYPE, 0, 3),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),  // identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // Without the filter the identifier test below still keeps other traffic out of the verdicts.
  setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

void AskForErrors(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
}

// Errors kept for the caller at most; past it the oldest go (their probes end unanswered).
constexpr std::size_t MOST_KEPT_ERRORS = 65536;

}  // namespace

IcmpEcho::~IcmpEcho() { Close(); }

bool IcmpEcho::Open() {
  Close();
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (m_fd >= 0) {
    m_kind = Kind::Datagram;
    AskForErrors(m_fd);
    m_lastError = 0;
    return true;
  }
  // EACCES: this group is outside net.ipv4.ping_group_range; the raw socket needs CAP_NET_RAW.
  m_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (m_fd >= 0) {
    m_kind = Kind::Raw;
    m_identifier = NextRawIdentifier();
    KeepOnlyOwnReplies(m_fd, m_identifier);
    AskForErrors(m_fd);
    m_lastError = 0;
    return true;
  }
  m_lastError = errno;
  m_kind = Kind::None;
  return false;
}

void IcmpEcho::Close() {
  if (m_fd >= 0) {
    close(m_fd);
  }
  m_fd = -1;
  m_kind = Kind::None;
  m_errors.clear();
}

std::uint16_t IcmpEcho::Identifier() const {
  if (m_kind != Kind::Datagram) return m_identifier;
  // The kernel numbers datagram echo endpoints by their local "port".
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    return ntohs(local.sin_port);
  }
  return m_identifier;
}

bool IcmpEcho::DrainErrors() {
  if (m_fd < 0) return false;
  bool any = false;
  const std::uint16_t identifier = Identifier();
  for (;;) {
    std::uint8_t data[576];
    alignas(cmsghdr) char control[512];
    sockaddr_in destination{};
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      return any;
    }
    any = true;
    const sock_extended_err* report = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR &&
          c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
        report = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
      }
    }
    if (report == nullptr) continue;
    // The offending request: its ICMP header, on some paths behind its IP header.
    const std::uint8_t* icmp = data;
    auto length = static_cast<std::size_t>(got);
    if (length >= 20 && icmp[0] >> 4 == 4) {
      const std::size_t header = static_cast<std::size_t>(icmp[0] & 0x0F) * 4;
      if (header < 20 || header > length) continue;
      icmp += header;
      length -= header;
    }
    if (length < ICMP_HEADER_SIZE || icmp[0] != ICMP_ECHO_REQUEST_TYPE ||
        ReadBe16(icmp + 4) != identifier) {
      continue;  // another endpoint's request (a raw socket hears those too)
    }
    EchoError error;
    error.destination = ntohl(destination.sin_addr.s_addr);
    error.sequence = ReadBe16(icmp + 6);
    error.error = static_cast<int>(report->ee_errno);
    if (report->ee_origin == SO_EE_ORIGIN_ICMP) {
      sockaddr_in reporter{};
      std::memcpy(&reporter, SO_EE_OFFENDER(report), sizeof reporter);
      if (reporter.sin_family == AF_INET) error.reporter = ntohl(reporter.sin_addr.s_addr);
    }
    if (m_errors.size() >= MOST_KEPT_ERRORS) m_errors.pop_front();
    m_errors.push_back(error);
  }
}

bool IcmpEcho::ReceiveError(EchoError* error) {
  DrainErrors();
  if (m_errors.empty()) return false;
  *error = m_errors.front();
  m_errors.pop_front();
  return true;
}

int IcmpEcho::SendRequest(std::uint32_t address, std::uint16_t sequence, const void* payload,
                          std::size_t size) {
  if (m_fd < 0) return EBADF;
  if (size > MAX_PAYLOAD || (payload == nullptr && size != 0)) return EINVAL;
  std::vector<std::uint8_t> packet(ICMP_HEADER_SIZE + size, 0);
  packet[0] = ICMP_ECHO_REQUEST_TYPE;
  packet[4] = static_cast<std::uint8_t>(m_identifier >> 8);
  packet[5] = static_cast<std::uint8_t>(m_identifier & 0xFF);
  packet[6] = static_cast<std::uint8_t>(sequence >> 8);
  packet[7] = static_cast<std::uint8_t>(sequence & 0xFF);
  if (size != 0) {
    std::memcpy(packet.data() + ICMP_HEADER_SIZE, payload, size);
  }
  // The datagram kind rewrites identifier and checksum itself; computing it does no harm.
  const std::uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum & 0xFF);

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(address);
  DrainErrors();
  bool retried = false;
  for (;;) {
    if (sendto(m_fd, packet.data(), packet.size(), MSG_DONTWAIT,
               reinterpret_cast<sockaddr*>(&destination), sizeof destination) >= 0) {
      return 0;
    }
    const int error = errno;
    if (error == EINTR) continue;
    // An error reported meanwhile for an earlier request fails this send once: the request
    // did not go out, and it goes out now.
    if (!retried && DrainErrors()) {
      retried = true;
      continue;
    }
    return error;
  }
}

bool IcmpEcho::ReceiveReply(std::uint32_t* from, std::uint16_t* sequence) {
  if (m_fd < 0) return false;
  const std::uint16_t identifier = Identifier();
  std::uint8_t buffer[1024];
  int reportedErrors = 0;
  for (;;) {
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      // A queued error is reported once by the next read; it is read from the error queue,
      // and the replies behind it are still there.
      if (++reportedErrors > 64) return false;
      continue;
    }
    const auto length = static_cast<std::size_t>(got);
    const std::uint8_t* icmp = buffer;
    std::size_t icmpLength = length;
    if (m_kind == Kind::Raw) {
      if (length < 20) continue;
      const std::size_t headerLength = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
      if (headerLength < 20 || headerLength > length) continue;
      icmp += headerLength;
      icmpLength -= headerLength;
    }
    if (icmpLength < ICMP_HEADER_SIZE || sourceLength < sizeof source) continue;
    if (icmp[0] == ICMP_ECHO_REPLY_TYPE && icmp[1] == 0 && ReadBe16(icmp + 4) == identifier) {
      *from = ntohl(source.sin_addr.s_addr);
      *sequence = ReadBe16(icmp + 6);
      return true;
    }
  }
}

int IcmpEcho::Send(std::uint32_t address, const void* payload, std::size_t size, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const std::uint16_t sequence = ++m_sequence;
  m_lastError = SendRequest(address, sequence, payload, size);
  if (m_lastError != 0) return 0;
  for (;;) {
    // The clock before the replies: a reply that had come by then is taken, however late this
    // thread got here.
    const auto now = Clock::now();
    std::uint32_t from = 0;
    std::uint16_t answered = 0;
    while (ReceiveReply(&from, &answered)) {
      if (from == address && answered == sequence) return 1;
    }
    EchoError error;
    while (ReceiveError(&error)) {
      if (error.destination == address && error.sequence == sequence) {
        m_lastError = error.error;
        return 0;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) return 0;
    pollfd waiter{m_fd, POLLIN, 0};
    if (poll(&waiter, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      m_lastError = errno;
      return 0;
    }
  }
}

}  // namespace platform
