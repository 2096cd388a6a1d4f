#pragma once
// The decisions of a modify command, taken as the window's Modify IP takes them and in the
// same order: the fourth octet, then the gateway (completed when left out, questioned when it
// lies outside the new address's network under the mask), then the datagram.
#include <cstdint>
#include <string>

#include "cli/CliOptions.h"
#include "core/discovery/Datagrams.h"

namespace cli {

struct ModifyPlan {
  bool refused = false;
  std::string refusal;        // why, when refused: the window's checks in the CLI's words
  bool askedSegment = false;  // the segment question came up (and --yes answered it)
  bool gatewayCompleted = false;
  std::uint32_t newIp = 0;
  std::uint32_t gateway = 0;
  discovery::ModifyRequest request{};
};

// With --dhcp the address fields hold what a click on the device's row puts there (New IP is
// the device's own address, the gateway blank until completed); the datagram carries none of
// them.
ModifyPlan PlanModify(const ModifyOptions& options);

}  // namespace cli
