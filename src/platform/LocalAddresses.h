#pragma once
// The computer's local IPv4 addresses, standing in for the host-name lookup.
#include <cstdint>
#include <vector>

namespace platform {

// Every IPv4 address of an interface that is up and not loopback, each once, in the order
// the system lists them (stable between calls while nothing changes). Address values have the
// first octet in the most significant byte. Empty when the list cannot be read.
std::vector<std::uint32_t> LocalIPv4Addresses();

}  // namespace platform
