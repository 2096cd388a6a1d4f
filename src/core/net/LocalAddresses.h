#pragma once
// The computer's local IPv4 addresses, standing in for the host-name lookup.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct LocalAddress {
  std::uint32_t address = 0;  // first octet in the most significant byte
  int interfaceIndex = 0;
  std::string interfaceName;
  // The addresses the kernel takes as this address's subnet broadcast: the all-ones host part
  // of its prefix (below /31), and the interface's configured broadcast where it differs.
  // Empty for /31, /32 and a point-to-point peer without one.
  std::vector<std::uint32_t> broadcasts;
};

// Every IPv4 address of an interface that is up and not loopback, each once, in the order
// the system lists them (stable between calls while nothing changes). Empty when the list
// cannot be read. An address on two interfaces is listed once, with the first.
std::vector<LocalAddress> LocalIPv4Interfaces();
// The same into *out; false (and *out empty) when the list cannot be read, so that a caller
// can tell a failed look-up from a computer without addresses.
bool ReadLocalIPv4Interfaces(std::vector<LocalAddress>* out);

// Why the interface of this name has no address in LocalIPv4Interfaces.
enum class UnlistedInterface { Missing, Loopback, Down, NoIPv4Address };
UnlistedInterface WhyUnlisted(const std::string& name);

// The addresses of LocalIPv4Interfaces, in the same order.
std::vector<std::uint32_t> LocalIPv4Addresses();

}  // namespace platform
