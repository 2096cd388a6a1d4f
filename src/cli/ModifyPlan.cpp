#include "cli/ModifyPlan.h"

#include <bit>

#include "core/config/ModifyRequest.h"
#include "core/config/DottedQuad.h"

namespace cli {

namespace {
// The Subnet Mask field's value before anything fills it; a DHCP request does not carry it.
constexpr std::uint32_t kInitialSubnetMask = 0xFFFFFF00u;

// "10.20.0.0/16"; the mask is contiguous by now (a mask that is not was refused).
std::string NetworkName(std::uint32_t address, std::uint32_t mask) {
  return FormatDottedQuad(address & mask) + "/" + std::to_string(std::popcount(mask));
}
}  // namespace

ModifyPlan PlanModify(const ModifyOptions& options) {
  ModifyPlan plan;
  plan.newIp = options.dhcp ? options.oldIp : options.newIp;
  const std::uint32_t mask = options.dhcp ? kInitialSubnetMask : options.subnetMask;
  const std::optional<std::uint32_t> gateway =
      options.dhcp ? std::nullopt : options.gateway;

  const ModifyDecision decision = CheckModify(plan.newIp, mask, gateway, !options.dhcp);
  plan.gateway = decision.gateway;
  plan.gatewayCompleted = decision.gatewayCompleted;
  if (decision.verdict == ModifyVerdict::InvalidNewIp ||
      decision.verdict == ModifyVerdict::Unusable) {
    plan.refused = true;
    plan.refusal = decision.reason;
    // 0.0.0.0 is the window's blank field, which it completes; here the gateway is left out.
    if (gateway == 0u && decision.verdict == ModifyVerdict::Unusable) {
      plan.refusal += " (leave the gateway out for NEW with 1 as its last part)";
    }
    return plan;
  }
  if (decision.verdict == ModifyVerdict::AskSegment) {
    plan.askedSegment = true;
    if (!options.yes) {
      plan.refused = true;
      plan.refusal = "the gateway " + FormatDottedQuad(plan.gateway) +
                     (plan.gatewayCompleted ? " (filled in)" : "") + " is outside " +
                     NetworkName(plan.newIp, mask) + ", the network of " +
                     FormatDottedQuad(plan.newIp) + " under the mask";
      return plan;
    }
  }
  plan.request = BuildModifyRequest(options.oldIp, plan.newIp, mask, plan.gateway,
                                    options.dhcp ? 1 : 0, !options.dhcp);
  return plan;
}

}  // namespace cli
