#pragma once
// Which addresses ping may probe. A broadcast or multicast address is no host: the system
// refuses the echo request, and "available" would be a wrong answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The directed broadcast address of every local IPv4 network that is up.
std::vector<std::uint32_t> LocalBroadcastAddresses();

// Why ADDRESS cannot be probed (one line), or nothing when it can.
std::optional<std::string> PingRefusal(std::uint32_t address,
                                       const std::vector<std::uint32_t>& localBroadcasts);

}  // namespace cli
