#include "cli/PingTarget.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "core/config/DottedQuad.h"

namespace cli {

namespace {

std::uint32_t AddressOf(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

void AddOnce(std::vector<std::uint32_t>* addresses, std::uint32_t address) {
  if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) {
    addresses->push_back(address);
  }
}

}  // namespace

std::vector<std::uint32_t> LocalBroadcastAddresses() {
  std::vector<std::uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    const std::uint32_t own = AddressOf(entry->ifa_addr);
    const std::uint32_t mask = AddressOf(entry->ifa_netmask);
    // The kernel treats the top address of a network as its broadcast whether or not one was
    // configured; a /31 or /32 has none.
    if (~mask > 1u) AddOnce(&addresses, own | ~mask);
    if ((entry->ifa_flags & IFF_BROADCAST) != 0) {
      const std::uint32_t configured = AddressOf(entry->ifa_broadaddr);
      if (configured != 0 && configured != own) AddOnce(&addresses, configured);
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

std::optional<std::string> PingRefusal(std::uint32_t address,
                                       const std::vector<std::uint32_t>& localBroadcasts) {
  const std::string text = FormatDottedQuad(address);
  if (address == 0xFFFFFFFFu) return "ADDRESS: " + text + " is the broadcast address";
  if ((address >> 28) == 0xE) return "ADDRESS: " + text + " is a multicast address";
  if (std::find(localBroadcasts.begin(), localBroadcasts.end(), address) != localBroadcasts.end()) {
    return "ADDRESS: " + text + " is the broadcast address of a local network";
  }
  return std::nullopt;
}

}  // namespace cli
