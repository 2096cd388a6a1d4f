#pragma once
// The modify request and the checks that guard it, shared by every front end.
#include <cstdint>
#include <optional>
#include <string>

#include "core/discovery/Datagrams.h"

inline constexpr char kInvalidIpAddressText[] = "Invalid IP address";
inline constexpr char kGatewaySegmentQuestion[] =
    "IP address and gate way are not in the same network segment! are you sure modify?";

// A fourth octet of 0 or 255 is a network or broadcast address, never a device's.
bool IsAcceptableNewIp(std::uint32_t newIp);
// The gateway proposed for an address: its first three octets and 1.
std::uint32_t DefaultGateway(std::uint32_t address);
// Whether the gateway lies in the new address's network under the subnet mask: a device
// reaches its gateway only there.
bool InSameSegment(std::uint32_t gateway, std::uint32_t newIp, std::uint32_t subnetMask);

// The checks of Modify IP, in their order: the fourth octet of the new address; a blank
// gateway (nothing) completed to .1; when the addresses are sent (not DHCP), whether a device
// can use them at all (UsableAddress.h), so a gateway given as 0.0.0.0 is refused; then the
// gateway, given or completed, questioned when it lies outside the new address's network
// under the mask. Every front end takes its decisions from here.
enum class ModifyVerdict { Send, InvalidNewIp, Unusable, AskSegment };
struct ModifyDecision {
  ModifyVerdict verdict = ModifyVerdict::Send;
  bool gatewayCompleted = false;
  std::uint32_t gateway = 0;  // the gateway to send (completed or as given)
  std::string reason;         // InvalidNewIp and Unusable: which rule, one line
};
ModifyDecision CheckModify(std::uint32_t newIp, std::uint32_t subnetMask,
                           std::optional<std::uint32_t> gateway, bool addressesSent);

// The 256-byte request. With addressesEnabled false (DHCP chosen) the three address fields
// stay zero; the DHCP flag is written in every case.
discovery::ModifyRequest BuildModifyRequest(std::uint32_t oldIp, std::uint32_t newIp,
                                            std::uint32_t subnetMask, std::uint32_t gateway,
                                            int useDhcp, bool addressesEnabled);
