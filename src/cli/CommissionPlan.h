#pragma once
// modify --plan: many devices re-addressed from a plan. Every row is judged before anything is
// sent, gets one decision (send, or skip with a reason), and a sent row counts only when its
// device itself answers at the new address (ChangeVerifier).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/search/ChangeVerifier.h"
#include "cli/CliOptions.h"
#include "core/search/DeviceSearch.h"
#include "cli/Progress.h"
#include "cli/PlanFile.h"
#include "core/search/ReplySightings.h"
#include "core/config/ProbeAddress.h"
#include "core/discovery/Datagrams.h"
#include "core/onvif/Secret.h"
#include "core/onvif/WsDiscoveryEngine.h"

namespace cli {

// The CLI is the searches, sightings and verdicts of the core, given options and output.
using namespace search;

enum class PlanReason {
  None,
  InvalidNewIp,     // the fourth octet, or an address no device can use (the rule in detail)
  GatewaySegment,   // the window's question, unanswered (no --yes)
  OldTwice,         // two requests for one device would contradict each other
  NewTwice,         // two devices would end up at one address
  Swap,             // NEW is another row's OLD: that device is still there
  OldNotAnswering,  // no device at OLD
  OldSeveralMacs,   // the request names only an address, so it would reach them all
  MacElsewhere,     // the MAC at OLD also answers at NEW or at another address
  NewInUse,         // another device answers at NEW in the search
  NewAnswersEcho,   // a host answers an ICMP echo at NEW
  NewUnprobed,      // the echo to NEW could not be sent or no reply awaited: nothing known
  MacMismatch,      // the row's MAC is not the device's at OLD
};

// The reason as scripts see it ("old-several-macs"); "" for None.
const char* PlanReasonCode(PlanReason reason);

// What became of a sent row. Unverifiable: it changes only the gateway, which no reply
// carries, so no reply can tell it was taken.
enum class Verification { None, Verified, NotVerified, Unverifiable };
// As scripts see it ("not-verified"); "" for None.
const char* VerificationCode(Verification verification);

struct PlanDecision {
  PlanRow row;
  bool send = false;
  PlanReason reason = PlanReason::None;
  std::string detail;         // the reason for people, one line
  std::uint32_t gateway = 0;  // what is sent: completed when blank
  std::optional<MacValue> mac;  // the one MAC at OLD, when there is one
  QString deviceName;           // the Device Name its reply at OLD gave, likewise
  Verification verification = Verification::None;  // Unverifiable already when judged
  discovery::ModifyRequest request{};
  // An ONVIF device at OLD (and no native one): changed through its device service.
  std::optional<onvif::Sighting> onvif;
};

// The echo verdict of each address, in the order given. Called once, with the NEW addresses
// of the rows that pass every other check.
using EchoProbe = std::function<std::vector<ProbeResult>(const std::vector<std::uint32_t>&)>;

// The addresses whose devices the search before sending must count: every OLD and NEW.
std::vector<std::uint32_t> TrackedAddresses(const std::vector<PlanRow>& rows);

// What each of `onvifFound` lists as its interfaces' MACs; nothing where it was not read.
using OnvifMacs = std::vector<std::optional<std::vector<MacValue>>>;

// The decision of every row, in plan order; `yes` answers the gateway question. A row whose OLD
// no native device answers at is an ONVIF row when one of `onvifFound` is there. A row keyed by
// MAC takes as OLD the address of the one device of `onvifFound` whose `onvifMacs` hold it.
std::vector<PlanDecision> JudgePlan(const std::vector<PlanRow>& rows, bool yes,
                                    const SiteSurvey& site, const EchoProbe& probe,
                                    const std::vector<onvif::Sighting>& onvifFound = {},
                                    const OnvifMacs& onvifMacs = {});

// Reads the interfaces of `onvifFound` (at most `threads` at once, each with the credentials
// `credentialsFor` gives the rows) until every MAC the rows key by, and the MAC of every
// ONVIF device at the OLD of a row that names one, is read.
OnvifMacs ReadOnvifMacs(const std::vector<PlanRow>& rows,
                        const std::vector<onvif::Sighting>& onvifFound,
                        const std::function<const onvif::Credentials*(const PlanRow&)>& credentialsFor,
                        std::size_t threads);

// Why the one MAC at `oldIp` must not be sent a request: it also answers at other addresses
// (or that cannot be ruled out). Empty when nothing speaks against it.
std::string ElsewhereDetail(const SiteSurvey& site, MacValue mac, std::uint32_t oldIp,
                            std::uint32_t newIp);

// A change of NEW == OLD to a mask the device already has changes only the gateway.
bool OnlyGatewayChanges(std::uint32_t oldIp, std::uint32_t newIp, std::uint32_t newMask,
                        const std::optional<std::uint32_t>& maskAtOld);

// The records, one per row: table, json or csv.
std::string FormatPlan(const std::vector<PlanDecision>& decisions,
                       const std::vector<std::uint32_t>& interfaces, bool dryRun, Format format);

// The search before sending: who answers at the tracked addresses and where their MACs
// answer. `interfaces` gets the addresses searched from (empty: none, nothing was sent).
SiteSurvey SurveySite(const SearchLimits& limits, const discovery::SocketSettings& sockets,
                      const std::vector<std::uint32_t>& tracked, Progress& progress,
                      std::vector<std::uint32_t>* interfaces);

// Sends the requests, `rate` a second, and then searches about once a second for
// `verifyWait` (less only when every target is refuted: see search::SendAndVerify).
// `interfaces` gets the addresses sent from (empty: none, nothing was sent).
void SendAndVerify(const std::vector<discovery::ModifyRequest>& requests, unsigned rate,
                   std::chrono::milliseconds verifyWait, const discovery::SocketSettings& sockets,
                   ChangeVerifier& verifier, Progress& progress,
                   std::vector<std::uint32_t>* interfaces);

// "2.5 s".
std::string Seconds(std::chrono::milliseconds wait);

// Why target `target` of a check that waited `verifyWait` is not verified, for people: one
// line ("the device 02:00:5E:10:00:00 does not answer at 10.20.0.11 within 30 s").
std::string NotVerifiedDetail(const ChangeVerifier& verifier, std::size_t target,
                              const ChangeTarget& change, std::chrono::milliseconds verifyWait);

// The whole command: the exit status, output to `out`, one error line to `err` when it fails.
int RunPlan(const ModifyOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
