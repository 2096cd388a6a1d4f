#include "cli/ModifyPlan.h"

#include "config/ModifyRequest.h"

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

  if (!IsAcceptableNewIp(plan.newIp)) {
    plan.refused = true;
    plan.refusal = kInvalidIpAddressText;
    return plan;
  }
  if (plan.gateway == 0) {
    plan.gateway = DefaultGateway(plan.newIp);
    plan.gatewayCompleted = true;
  } else if (!InSameSegment(plan.gateway, plan.newIp)) {
    plan.askedSegment = true;
    if (!options.yes) {
      plan.refused = true;
      plan.refusal = kGatewaySegmentQuestion;
      return plan;
    }
  }
  plan.request = BuildModifyRequest(options.oldIp, plan.newIp, mask, plan.gateway,
                                    options.dhcp ? 1 : 0, !options.dhcp);
  return plan;
}

}  // namespace cli
