#pragma once
// Whether a device can use a static configuration at all: an address it cannot hold, a mask
// that is no mask, or a gateway it cannot reach would leave the device unreachable after it
// restarts, so such a request is never sent. One rule for the window, modify and a plan. A
// gateway equal to the new address is no such case: devices on an isolated network use it.
#include <cstdint>
#include <optional>
#include <string>

enum class AddressRule {
  ThisNetwork,       // 0.0.0.0/8
  Loopback,          // 127.0.0.0/8
  Multicast,         // 224.0.0.0/4
  Reserved,          // 240.0.0.0/4, the limited broadcast included
  NetworkAddress,    // the first address of NEW's network under the mask
  BroadcastAddress,  // the last address of NEW's network under the mask
  MaskZero,          // 0.0.0.0
  MaskNotContiguous,
};

struct AddressRefusal {
  AddressRule rule;
  // One line naming the address and the rule, e.g. "224.1.1.1 is a multicast address; a
  // device cannot use it".
  std::string text;
};

// Why a device cannot use NEW with this mask and gateway (address values), or nothing. NEW is
// checked first, then the mask, then the gateway. A /31 or /32 network has no network or
// broadcast address of its own.
std::optional<AddressRefusal> CheckUsableAddresses(std::uint32_t newIp, std::uint32_t subnetMask,
                                                   std::uint32_t gateway);
