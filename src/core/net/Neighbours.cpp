#include "core/net/Neighbours.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

// One datagram of the kernel's: what another process sends to this socket is dropped. Its
// length; 0 or less when the socket failed or closed.
ssize_t ReceiveFromKernel(int fd, char* buffer, std::size_t size) {
  for (;;) {
    sockaddr_nl from{};
    socklen_t length = sizeof from;
    const ssize_t got =
        recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0 && (length != sizeof from || from.nl_pid != 0)) continue;
    return got;
  }
}

// The next whole message at `at` of the `left` bytes of a datagram, and past it; null at the end
// or at a message that does not fit (NLMSG_OK's test, in unsigned lengths).
nlmsghdr* NextMessage(char*& at, std::size_t& left) {
  if (left < sizeof(nlmsghdr)) return nullptr;
  auto* message = reinterpret_cast<nlmsghdr*>(at);
  if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > left) return nullptr;
  const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(message->nlmsg_len), left);
  at += step;
  left -= step;
  return message;
}

constexpr int STOCK_NEIGHBOUR_LIMIT = 1024;

// Attributes of one message: calls `take(type, data, length)` for each.
template <typename Take>
void ForEachAttribute(const rtattr* attribute, int length, Take take) {
  for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    take(attribute->rta_type, RTA_DATA(attribute), RTA_PAYLOAD(attribute));
  }
}

std::uint32_t AddressAt(const void* data, std::size_t length) {
  if (length != 4) return 0;
  std::uint32_t value = 0;
  std::memcpy(&value, data, 4);
  return ntohl(value);
}

}  // namespace

bool AnsweredResolution(std::uint16_t state) {
  return (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT |
                   NUD_NOARP)) != 0;
}

bool Resolving(std::uint16_t state) { return (state & NUD_INCOMPLETE) != 0; }

bool ResolutionFailed(std::uint16_t state) { return (state & NUD_FAILED) != 0; }

RouteTable::RouteTable() {
  m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (m_fd < 0) return;
  // The kernel answers while the request is sent; the bound only guards against a reply that
  // never comes.
  timeval bound{1, 0};
  setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(m_fd);
    m_fd = -1;
  }
}

RouteTable::~RouteTable() {
  if (m_fd >= 0) close(m_fd);
}

bool RouteTable::Request(const void* message, std::size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  iovec part{const_cast<void*>(message), size};
  msghdr header{};
  header.msg_name = &kernel;
  header.msg_namelen = sizeof kernel;
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  for (;;) {
    if (sendmsg(m_fd, &header, 0) == static_cast<ssize_t>(size)) return true;
    if (errno != EINTR) return false;
  }
}

Route RouteTable::Lookup(std::uint32_t address) {
  Route route;
  if (m_fd < 0) return route;
  struct {
    nlmsghdr header;
    rtmsg message;
    char attributes[RTA_SPACE(4)];
  } request{};
  const std::uint32_t sequence = ++m_sequence;
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(4);
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.message.rtm_family = AF_INET;
  request.message.rtm_dst_len = 32;
  auto* destination = reinterpret_cast<rtattr*>(request.attributes);
  destination->rta_type = RTA_DST;
  destination->rta_len = RTA_LENGTH(4);
  const std::uint32_t wire = htonl(address);
  std::memcpy(RTA_DATA(destination), &wire, 4);
  if (!Request(&request, request.header.nlmsg_len)) return route;

  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t got = ReceiveFromKernel(m_fd, buffer, sizeof buffer);
    if (got <= 0) return route;
    char* at = buffer;
    std::size_t left = static_cast<std::size_t>(got);
    while (nlmsghdr* message = NextMessage(at, left)) {
      if (message->nlmsg_seq != sequence) continue;  // a late answer to an earlier request
      if (message->nlmsg_type == NLMSG_ERROR) {
        route.kind = RouteKind::Other;  // no route, or one the kernel will refuse to use
        return route;
      }
      if (message->nlmsg_type != RTM_NEWROUTE ||
          message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        continue;
      }
      const auto* found = static_cast<const rtmsg*>(NLMSG_DATA(message));
      bool gateway = false;
      ForEachAttribute(RTM_RTA(found), static_cast<int>(RTM_PAYLOAD(message)),
                       [&](unsigned short type, const void* data, std::size_t length) {
                         if (type == RTA_GATEWAY) gateway = true;
                         if (type == RTA_OIF && length == sizeof(int)) {
                           std::memcpy(&route.ifindex, data, sizeof(int));
                         }
                       });
      if (found->rtm_type == RTN_LOCAL) {
        route.kind = RouteKind::Local;
      } else if (found->rtm_type == RTN_UNICAST) {
        route.kind = gateway ? RouteKind::ViaGateway : RouteKind::OnLink;
      } else {
        route.kind = RouteKind::Other;
      }
      return route;
    }
  }
}

bool RouteTable::Neighbours(std::vector<Neighbour>* entries) {
  entries->clear();
  if (m_fd < 0) return false;
  struct {
    nlmsghdr header;
    ndmsg message;
  } request{};
  const std::uint32_t sequence = ++m_sequence;
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  request.header.nlmsg_type = RTM_GETNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.message.ndm_family = AF_INET;
  if (!Request(&request, request.header.nlmsg_len)) return false;

  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t got = ReceiveFromKernel(m_fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    char* at = buffer;
    std::size_t left = static_cast<std::size_t>(got);
    while (nlmsghdr* message = NextMessage(at, left)) {
      if (message->nlmsg_seq != sequence) continue;
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) return false;
      if (message->nlmsg_type != RTM_NEWNEIGH ||
          message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
        continue;
      }
      const auto* found = static_cast<const ndmsg*>(NLMSG_DATA(message));
      if (found->ndm_family != AF_INET) continue;
      Neighbour entry;
      entry.ifindex = found->ndm_ifindex;
      entry.state = found->ndm_state;
      const auto* first = reinterpret_cast<const rtattr*>(
          reinterpret_cast<const char*>(found) + NLMSG_ALIGN(sizeof(ndmsg)));
      const int length =
          static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
      bool named = false;
      ForEachAttribute(first, length, [&](unsigned short type, const void* data, std::size_t size) {
        if (type == NDA_DST && size == 4) {
          entry.address = AddressAt(data, size);
          named = true;
        }
      });
      if (named) entries->push_back(entry);
    }
  }
}

int NeighbourTableLimit() {
  std::ifstream in("/proc/sys/net/ipv4/neigh/default/gc_thresh3");
  int limit = 0;
  if (in >> limit && limit > 0) return limit;
  return STOCK_NEIGHBOUR_LIMIT;
}

}  // namespace platform
