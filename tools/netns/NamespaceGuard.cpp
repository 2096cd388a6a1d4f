#include "netns/NamespaceGuard.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// A route the kernel rejects sends nothing (the IPv6 table always holds such a null entry).
constexpr unsigned long kRouteReject = 0x0200;

bool Fail(std::string* why, const std::string& reason) {
  if (why != nullptr) {
    *why = reason;
  }
  return false;
}

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The text of a string attribute, bounded by its payload.
std::string AttributeText(const rtattr* attr) {
  const char* text = static_cast<const char*>(RTA_DATA(attr));
  return std::string(text, strnlen(text, RTA_PAYLOAD(attr)));
}

// The text of the first attribute of `type` among a link message's attributes; within
// IFLA_LINKINFO when nested is set.
std::string LinkAttribute(const ifinfomsg* info, std::size_t length, unsigned short type,
                          bool nested) {
  const std::size_t header = NLMSG_ALIGN(sizeof(ifinfomsg));
  if (length < header) {
    return {};
  }
  auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(info) + header);
  int remaining = static_cast<int>(length - header);
  for (; RTA_OK(attr, remaining); attr = RTA_NEXT(attr, remaining)) {
    const unsigned short attrType = attr->rta_type & NLA_TYPE_MASK;
    if (!nested && attrType == type) {
      return AttributeText(attr);
    }
    if (nested && attrType == IFLA_LINKINFO) {
      auto* inner = static_cast<const rtattr*>(RTA_DATA(attr));
      int innerLength = static_cast<int>(RTA_PAYLOAD(attr));
      for (; RTA_OK(inner, innerLength); inner = RTA_NEXT(inner, innerLength)) {
        if ((inner->rta_type & NLA_TYPE_MASK) == type) {
          return AttributeText(inner);
        }
      }
    }
  }
  return {};
}

// The kind of a link from its IFLA_LINKINFO attribute ("veth", "dummy", ...); empty when the
// link has none (physical devices, loopback).
std::string LinkKind(const ifinfomsg* info, std::size_t length) {
  return LinkAttribute(info, length, IFLA_INFO_KIND, true);
}

std::string LinkName(const ifinfomsg* info, std::size_t length) {
  return LinkAttribute(info, length, IFLA_IFNAME, false);
}

// Lists this namespace's links over netlink and rejects any that is neither loopback nor veth.
bool OnlyLoopbackAndVeth(std::string* why) {
  NetlinkSocket sock;
  if (sock.fd() < 0) {
    return Fail(why, std::string("cannot open a netlink socket: ") + std::strerror(errno));
  }
  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(sock.fd(), &request, request.header.nlmsg_len, 0,
             reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    return Fail(why, std::string("cannot ask for the links: ") + std::strerror(errno));
  }

  std::vector<char> buffer(64 * 1024);
  int links = 0;
  for (;;) {
    const ssize_t received = recv(sock.fd(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(why, std::string("cannot read the links: ") + std::strerror(errno));
    }
    if (received == 0) {
      return Fail(why, "netlink closed before the link list ended");
    }
    // The netlink macros want a signed length (NLMSG_NEXT may take it below 0, which ends the
    // walk) and compare it with the unsigned nlmsg_len; clang, unlike GCC, reports that
    // comparison inside a system header's macro.
    int remaining = static_cast<int>(received);
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#endif
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
         NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining)) {
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
      if (message->nlmsg_type == NLMSG_DONE) {
        if (links == 0) {
          return Fail(why, "netlink listed no links");
        }
        return true;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        return Fail(why, "netlink refused the link list");
      }
      if (message->nlmsg_type != RTM_NEWLINK) {
        continue;
      }
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return Fail(why, "netlink sent a short link message");
      }
      const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
      const std::size_t length = message->nlmsg_len - NLMSG_HDRLEN;
      ++links;
      if (info->ifi_type == ARPHRD_LOOPBACK && (info->ifi_flags & IFF_LOOPBACK) != 0) {
        continue;
      }
      const std::string kind = LinkKind(info, length);
      if (kind == "veth") {
        continue;
      }
      return Fail(why, "interface " + LinkName(info, length) + " (" +
                           (kind.empty() ? std::string("no link kind") : kind) +
                           ") is neither loopback nor veth");
    }
  }
}

bool NoDefaultRouteV4(std::string* why) {
  std::ifstream file("/proc/self/net/route");
  if (!file) {
    return Fail(why, "cannot read /proc/self/net/route");
  }
  std::string line;
  std::getline(file, line);  // column titles
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) {
      continue;
    }
    if (destination == "00000000" && mask == "00000000" &&
        (std::stoul(flags, nullptr, 16) & kRouteReject) == 0) {
      return Fail(why, "default IPv4 route via " + device);
    }
  }
  return true;
}

bool NoDefaultRouteV6(std::string* why) {
  std::ifstream file("/proc/self/net/ipv6_route");
  if (!file) {
    return true;  // IPv6 is off in this namespace: no IPv6 routes at all
  }
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags,
        device;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >>
          use >> flags >> device)) {
      continue;
    }
    if (prefix == "00" && (std::stoul(flags, nullptr, 16) & kRouteReject) == 0) {
      return Fail(why, "default IPv6 route via " + device);
    }
  }
  return true;
}

}  // namespace

bool IsPrivateTestNamespace(std::string* why) {
  try {
    return OnlyLoopbackAndVeth(why) && NoDefaultRouteV4(why) && NoDefaultRouteV6(why);
  } catch (const std::exception& error) {  // a malformed number in a route table
    return Fail(why, std::string("cannot read the route tables: ") + error.what());
  }
}

}  // namespace platform
