#pragma once
// modify --plan: many devices re-addressed from a plan. Every row is judged before anything is
// sent, gets one decision (send, or skip with a reason), and a sent row counts only when its
// device's MAC answers at the new address.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/PlanFile.h"
#include "core/config/ProbeAddress.h"
#include "core/discovery/Datagrams.h"

namespace cli {

enum class PlanReason {
  None,
  InvalidNewIp,     // the fourth octet, or an address no device can use (the rule in detail)
  GatewaySegment,   // the window's question, unanswered (no --yes)
  OldTwice,         // two requests for one device would contradict each other
  NewTwice,         // two devices would end up at one address
  Swap,             // NEW is another row's OLD: that device is still there
  OldNotAnswering,  // no device at OLD
  OldSeveralMacs,   // the request names only an address, so it would reach them all
  NewInUse,         // another device answers at NEW in the search
  NewAnswersEcho,   // a host answers an ICMP echo at NEW
  NewUnprobed,      // the echo to NEW could not be sent or no reply awaited: nothing known
};

// The reason as scripts see it ("old-several-macs"); "" for None.
const char* PlanReasonCode(PlanReason reason);

struct PlanDecision {
  PlanRow row;
  bool send = false;
  PlanReason reason = PlanReason::None;
  std::string detail;         // the reason for people, one line
  std::uint32_t gateway = 0;  // what is sent: completed when blank
  QString mac;                // the one MAC at OLD, when there is one
  bool verified = false;
  discovery::ModifyRequest request{};
};

// What one search before sending saw: the MACs at each address text.
struct SiteView {
  std::map<QString, std::vector<QString>> macsAt;
};

// The echo verdict of each address, in the order given. Called once, with the NEW addresses
// of the rows that pass every other check.
using EchoProbe = std::function<std::vector<ProbeResult>(const std::vector<std::uint32_t>&)>;

// The decision of every row, in plan order; `yes` answers the gateway question.
std::vector<PlanDecision> JudgePlan(const std::vector<PlanRow>& rows, bool yes,
                                    const SiteView& site, const EchoProbe& probe);

// The records, one per row: table, json or csv.
std::string FormatPlan(const std::vector<PlanDecision>& decisions,
                       const std::vector<std::uint32_t>& interfaces, bool dryRun, Format format);

// The whole command: the exit status, output to `out`, one error line to `err` when it fails.
int RunPlan(const ModifyOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
