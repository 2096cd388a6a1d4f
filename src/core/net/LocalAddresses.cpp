#include "core/net/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace platform {

bool ReadLocalIPv4Interfaces(std::vector<LocalAddress>* out) {
  std::vector<LocalAddress>& addresses = *out;
  addresses.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* sa = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const std::uint32_t address = ntohl(sa->sin_addr.s_addr);
    const bool known = std::any_of(addresses.begin(), addresses.end(),
                                   [&](const LocalAddress& a) { return a.address == address; });
    if (known) continue;
    const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    addresses.push_back({address, static_cast<int>(::if_nametoindex(name.c_str())), name});
  }
  ::freeifaddrs(list);
  return true;
}

std::vector<LocalAddress> LocalIPv4Interfaces() {
  std::vector<LocalAddress> addresses;
  ReadLocalIPv4Interfaces(&addresses);
  return addresses;
}

std::vector<std::uint32_t> LocalIPv4Addresses() {
  std::vector<std::uint32_t> addresses;
  for (const LocalAddress& entry : LocalIPv4Interfaces()) addresses.push_back(entry.address);
  return addresses;
}

}  // namespace platform
