#include "core/net/LocalAddresses.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// The list is read from one route-netlink dump of the IPv4 addresses alone, and each of their
// interfaces' flags by ioctl: getifaddrs dumps every link with its statistics and every
// address of every family, and this runs at each search.

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

struct InterfaceState {
  bool listed = false;  // up and not loopback
  std::string name;
};

// Whether interface `index` is up and not loopback, and its name; not listed when it has
// gone meanwhile.
InterfaceState StateOf(int fd, int index) {
  InterfaceState state;
  ifreq request{};
  request.ifr_ifindex = index;
  if (::ioctl(fd, SIOCGIFNAME, &request) != 0) return state;
  request.ifr_name[IFNAMSIZ - 1] = '\0';
  state.name = request.ifr_name;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return state;
  state.listed = (request.ifr_flags & IFF_UP) != 0 && (request.ifr_flags & IFF_LOOPBACK) == 0;
  return state;
}

enum class Dump { Done, Failed, Interrupted };

// One RTM_NEWADDR message: its IPv4 address (the local one of a point-to-point pair) and label.
void ReadAddress(const nlmsghdr* message, int fd, std::map<int, InterfaceState>& interfaces,
                 std::vector<LocalAddress>& addresses) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
  if (info->ifa_family != AF_INET) return;
  std::optional<std::uint32_t> local;
  std::optional<std::uint32_t> address;
  std::optional<std::uint32_t> broadcast;
  std::string label;
  int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
  for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    const auto payload = static_cast<std::size_t>(RTA_PAYLOAD(attribute));
    const auto* data = static_cast<const char*>(RTA_DATA(attribute));
    std::uint32_t value = 0;
    switch (attribute->rta_type) {
      case IFA_LOCAL:
      case IFA_ADDRESS:
      case IFA_BROADCAST:
        if (payload != sizeof value) break;
        std::memcpy(&value, data, sizeof value);
        (attribute->rta_type == IFA_LOCAL     ? local
         : attribute->rta_type == IFA_ADDRESS ? address
                                              : broadcast) = ntohl(value);
        break;
      case IFA_LABEL:
        label.assign(data, strnlen(data, payload));
        break;
      default:
        break;
    }
  }
  const std::optional<std::uint32_t> chosen = local ? local : address;
  if (!chosen) return;
  const int index = static_cast<int>(info->ifa_index);
  auto known = interfaces.find(index);
  if (known == interfaces.end()) known = interfaces.emplace(index, StateOf(fd, index)).first;
  if (!known->second.listed) return;
  const bool seen = std::any_of(addresses.begin(), addresses.end(),
                                [&](const LocalAddress& a) { return a.address == *chosen; });
  if (seen) return;
  // The kernel routes the all-ones host of every prefix shorter than /31 as a broadcast,
  // whether or not the address was given one (IFA_ADDRESS is the peer's on a point-to-point
  // link, and the prefix is the peer's).
  std::vector<std::uint32_t> broadcasts;
  const unsigned prefix = info->ifa_prefixlen;
  if (prefix < 31) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    broadcasts.push_back(((address ? *address : *chosen) & mask) | ~mask);
  }
  if (broadcast && *broadcast != 0 &&
      std::find(broadcasts.begin(), broadcasts.end(), *broadcast) == broadcasts.end()) {
    broadcasts.push_back(*broadcast);
  }
  addresses.push_back(
      {*chosen, index, label.empty() ? known->second.name : label, std::move(broadcasts)});
}

Dump DumpAddresses(int fd, std::uint32_t sequence, std::vector<LocalAddress>& addresses) {
  addresses.clear();
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.ifa_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return Dump::Failed;
  }
  std::map<int, InterfaceState> interfaces;
  bool interrupted = false;
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    sockaddr_nl from{};
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &header, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return Dump::Failed;
    }
    if ((header.msg_flags & MSG_TRUNC) != 0) return Dump::Failed;
    // Only the kernel's answer counts.
    if (header.msg_namelen != sizeof from || from.nl_pid != 0) continue;
    // Whole messages only (NLMSG_OK's test, in unsigned lengths).
    std::size_t left = static_cast<std::size_t>(received);
    for (const char* at = buffer.data(); left >= sizeof(nlmsghdr);) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(at);
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > left) break;
      if (message->nlmsg_seq == sequence) {
        if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
        switch (message->nlmsg_type) {
          case NLMSG_DONE:
            return interrupted ? Dump::Interrupted : Dump::Done;
          case NLMSG_ERROR:
            return Dump::Failed;
          case RTM_NEWADDR:
            ReadAddress(message, fd, interfaces, addresses);
            break;
          default:
            break;
        }
      }
      const std::size_t step = NLMSG_ALIGN(message->nlmsg_len);
      if (step >= left) break;
      at += step;
      left -= step;
    }
  }
}

}  // namespace

bool ReadLocalIPv4Interfaces(std::vector<LocalAddress>* out) {
  std::vector<LocalAddress>& addresses = *out;
  addresses.clear();
  const Descriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return false;
  // An address added or removed during the dump makes the kernel mark it: read it again, a
  // few times at most, then take the last one as it is.
  for (std::uint32_t attempt = 1;; ++attempt) {
    const Dump dump = DumpAddresses(fd.get(), attempt, addresses);
    if (dump == Dump::Failed) {
      addresses.clear();
      return false;
    }
    if (dump == Dump::Done || attempt == 3) return true;
  }
}

std::vector<LocalAddress> LocalIPv4Interfaces() {
  std::vector<LocalAddress> addresses;
  ReadLocalIPv4Interfaces(&addresses);
  return addresses;
}

UnlistedInterface WhyUnlisted(const std::string& name) {
  ifreq request{};
  if (name.empty() || name.size() >= sizeof request.ifr_name) return UnlistedInterface::Missing;
  std::memcpy(request.ifr_name, name.data(), name.size());
  const Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
    return UnlistedInterface::Missing;
  }
  if ((request.ifr_flags & IFF_LOOPBACK) != 0) return UnlistedInterface::Loopback;
  if ((request.ifr_flags & IFF_UP) == 0) return UnlistedInterface::Down;
  return UnlistedInterface::NoIPv4Address;
}

std::vector<std::uint32_t> LocalIPv4Addresses() {
  std::vector<std::uint32_t> addresses;
  for (const LocalAddress& entry : LocalIPv4Interfaces()) addresses.push_back(entry.address);
  return addresses;
}

}  // namespace platform
