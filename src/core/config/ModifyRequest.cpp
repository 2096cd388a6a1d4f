#include "core/config/ModifyRequest.h"

#include <algorithm>

#include "core/config/DottedQuad.h"
#include "core/config/UsableAddress.h"

bool IsAcceptableNewIp(std::uint32_t newIp) {
  const std::uint32_t fourth = newIp & 0xFFu;
  return fourth != 0 && fourth != 255;
}

std::uint32_t DefaultGateway(std::uint32_t address) { return (address & 0xFFFFFF00u) | 1u; }

bool InSameSegment(std::uint32_t gateway, std::uint32_t newIp, std::uint32_t subnetMask) {
  return (gateway & subnetMask) == (newIp & subnetMask);
}

ModifyDecision CheckModify(std::uint32_t newIp, std::uint32_t subnetMask,
                           std::optional<std::uint32_t> gateway, bool addressesSent) {
  ModifyDecision decision;
  decision.gateway = gateway.value_or(0);
  if (!IsAcceptableNewIp(newIp)) {
    decision.verdict = ModifyVerdict::InvalidNewIp;
    decision.reason =
        FormatDottedQuad(newIp) + " is not a device address: its last part must be 1 to 254";
    return decision;
  }
  if (!gateway) {
    decision.gateway = DefaultGateway(newIp);
    decision.gatewayCompleted = true;
  }
  if (addressesSent) {
    if (auto refusal = CheckUsableAddresses(newIp, subnetMask, decision.gateway)) {
      decision.verdict = ModifyVerdict::Unusable;
      decision.reason = std::move(refusal->text);
      return decision;
    }
  }
  // A completed gateway that a DHCP request does not carry is nobody's question.
  const bool questioned = addressesSent || !decision.gatewayCompleted;
  if (questioned && !InSameSegment(decision.gateway, newIp, subnetMask)) {
    decision.verdict = ModifyVerdict::AskSegment;
  }
  return decision;
}

discovery::ModifyRequest BuildModifyRequest(std::uint32_t oldIp, std::uint32_t newIp,
                                            std::uint32_t subnetMask, std::uint32_t gateway,
                                            int useDhcp, bool addressesEnabled) {
  using namespace discovery;
  ModifyRequest request{};
  std::copy(MAGIC.begin(), MAGIC.end(), request.begin());
  request[TYPE_OFFSET] = TYPE_MODIFY_REQUEST;
  WriteAddressField(request, modify::OLD_IP, oldIp);
  if (addressesEnabled) {
    WriteAddressField(request, modify::NEW_IP, newIp);
    WriteAddressField(request, modify::SUBNET_MASK, subnetMask);
    WriteAddressField(request, modify::GATEWAY, gateway);
  }
  request[modify::USE_DHCP] = static_cast<std::uint8_t>(useDhcp & 0xFF);
  return request;
}
