#include "core/config/ModifyRequest.h"

#include <algorithm>

#include "core/config/UsableAddress.h"

bool IsAcceptableNewIp(std::uint32_t newIp) {
  const std::uint32_t fourth = newIp & 0xFFu;
  return fourth != 0 && fourth != 255;
}

std::uint32_t DefaultGateway(std::uint32_t address) { return (address & 0xFFFFFF00u) | 1u; }

bool InSameSegment(std::uint32_t gateway, std::uint32_t newIp) {
  return (gateway >> 8) == (newIp >> 8);
}

ModifyDecision CheckModify(std::uint32_t newIp, std::uint32_t subnetMask, std::uint32_t gateway,
                           bool addressesSent) {
  ModifyDecision decision;
  decision.gateway = gateway;
  if (!IsAcceptableNewIp(newIp)) {
    decision.verdict = ModifyVerdict::InvalidNewIp;
    return decision;
  }
  if (gateway == 0) {
    decision.gateway = DefaultGateway(newIp);
    decision.gatewayCompleted = true;
  }
  if (addressesSent) {
    if (auto refusal = CheckUsableAddresses(newIp, subnetMask, decision.gateway)) {
      decision.verdict = ModifyVerdict::Unusable;
      decision.unusable = std::move(refusal->text);
      return decision;
    }
  }
  if (!decision.gatewayCompleted && !InSameSegment(gateway, newIp)) {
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
