#include "core/config/UsableAddress.h"

#include <bit>

#include "core/config/DottedQuad.h"

namespace {

constexpr char kUnusable[] = "; a device cannot use it";

std::optional<AddressRule> RangeRule(std::uint32_t address) {
  switch (address >> 24) {
    case 0:
      return AddressRule::ThisNetwork;
    case 127:
      return AddressRule::Loopback;
    default:
      break;
  }
  if ((address >> 28) == 0xE) return AddressRule::Multicast;
  if ((address >> 28) == 0xF) return AddressRule::Reserved;
  return std::nullopt;
}

std::string RangeText(AddressRule rule) {
  switch (rule) {
    case AddressRule::ThisNetwork:
      return "is in 0.0.0.0/8 (this network)";
    case AddressRule::Loopback:
      return "is a loopback address";
    case AddressRule::Multicast:
      return "is a multicast address";
    default:
      return "is a reserved address (240.0.0.0/4)";
  }
}

bool IsContiguous(std::uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// NEW's network and broadcast address; nothing for a /31 or /32.
std::optional<AddressRefusal> EdgeOfNetwork(std::uint32_t address, const std::string& who,
                                            std::uint32_t newIp, std::uint32_t mask) {
  if (~mask <= 1u) return std::nullopt;
  const std::uint32_t network = newIp & mask;
  const std::string name = FormatDottedQuad(network) + "/" + std::to_string(std::popcount(mask));
  if (address == network) {
    return AddressRefusal{AddressRule::NetworkAddress,
                          who + " is the network address of " + name + kUnusable};
  }
  if (address == (network | ~mask)) {
    return AddressRefusal{AddressRule::BroadcastAddress,
                          who + " is the broadcast address of " + name + kUnusable};
  }
  return std::nullopt;
}

}  // namespace

std::optional<AddressRefusal> CheckUsableAddresses(std::uint32_t newIp, std::uint32_t subnetMask,
                                                   std::uint32_t gateway) {
  const std::string newText = FormatDottedQuad(newIp);
  const std::string gatewayText = "gateway " + FormatDottedQuad(gateway);
  if (const auto rule = RangeRule(newIp)) {
    return AddressRefusal{*rule, newText + " " + RangeText(*rule) + kUnusable};
  }
  if (subnetMask == 0) {
    return AddressRefusal{AddressRule::MaskZero,
                          "subnet mask 0.0.0.0 is no mask" + std::string(kUnusable)};
  }
  if (!IsContiguous(subnetMask)) {
    return AddressRefusal{AddressRule::MaskNotContiguous,
                          "subnet mask " + FormatDottedQuad(subnetMask) +
                              " is not ones followed by zeros" + kUnusable};
  }
  if (auto edge = EdgeOfNetwork(newIp, newText, newIp, subnetMask)) return edge;
  if (const auto rule = RangeRule(gateway)) {
    return AddressRefusal{*rule, gatewayText + " " + RangeText(*rule) + kUnusable};
  }
  return EdgeOfNetwork(gateway, gatewayText, newIp, subnetMask);
}
