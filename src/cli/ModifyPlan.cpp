#include "cli/ModifyPlan.h"

#include "core/config/ModifyRequest.h"
#include "core/config/DottedQuad.h"

namespace cli {

namespace {
// The Subnet Mask field's value before anything fills it; a DHCP request does not carry it.
constexpr std::uint32_t kInitialSubnetMask = 0xFFFFFF00u;
}  // namespace

ModifyPlan PlanModify(const ModifyOptions& options) {
  ModifyPlan plan;
  plan.newIp = options.dhcp ? options.oldIp : options.newIp;
  const std::uint32_t mask = options.dhcp ? kInitialSubnetMask : options.subnetMask;
  plan.gateway = options.dhcp ? 0 : options.gateway;

  const ModifyDecision decision = CheckModify(plan.newIp, mask, plan.gateway, !options.dhcp);
  if (decision.verdict == ModifyVerdict::InvalidNewIp) {
    plan.refused = true;
    plan.refusal =
        FormatDottedQuad(plan.newIp) + " is not a device address: its last part must be 1 to 254";
    return plan;
  }
  plan.gateway = decision.gateway;
  plan.gatewayCompleted = decision.gatewayCompleted;
  if (decision.verdict == ModifyVerdict::Unusable) {
    plan.refused = true;
    plan.refusal = decision.unusable;
    return plan;
  }
  if (decision.verdict == ModifyVerdict::AskSegment) {
    plan.askedSegment = true;
    if (!options.yes) {
      plan.refused = true;
      plan.refusal = "the gateway " + FormatDottedQuad(plan.gateway) +
                     " is not in the network segment of " + FormatDottedQuad(plan.newIp) +
                     " (their first three parts differ)";
      return plan;
    }
  }
  plan.request = BuildModifyRequest(options.oldIp, plan.newIp, mask, plan.gateway,
                                    options.dhcp ? 1 : 0, !options.dhcp);
  return plan;
}

}  // namespace cli
