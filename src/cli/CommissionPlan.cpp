#include "cli/CommissionPlan.h"

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/search/ChangeCheck.h"
#include "core/search/ChangeVerifier.h"
#include "core/search/DeviceSearch.h"
#include "cli/ModifyPlan.h"
#include "cli/NetworkChoice.h"
#include "cli/OutputFormat.h"
#include "cli/Progress.h"
#include "core/config/DottedQuad.h"
#include "core/config/ProbeAddress.h"
#include "cli/Credentials.h"
#include "core/onvif/OnvifChange.h"
#include "core/onvif/OnvifRow.h"
#include "core/text/Printable.h"

namespace cli {
namespace {

constexpr char kPrefix[] = "telvio-cli: ";
// Device services read at once for the mac column.
constexpr std::size_t kMacReadThreads = 8;

std::string AddressList(const std::vector<std::uint32_t>& addresses) {
  std::string out;
  for (const std::uint32_t a : addresses) out += (out.empty() ? "" : ", ") + FormatDottedQuad(a);
  return out;
}

void Skip(PlanDecision* decision, PlanReason reason, std::string detail) {
  decision->send = false;
  decision->reason = reason;
  decision->detail = std::move(detail);
}

using RowsByAddress = std::unordered_map<std::uint32_t, std::vector<std::size_t>>;

// The line of a row other than `self` in `rows`, 0 when there is none.
std::size_t OtherLine(const RowsByAddress& index, std::uint32_t address, std::size_t self,
                      const std::vector<PlanRow>& rows) {
  const auto it = index.find(address);
  if (it == index.end()) return 0;
  for (const std::size_t i : it->second) {
    if (i != self) return rows[i].line;
  }
  return 0;
}

std::string EndpointText(const onvif::Sighting& sighting) {
  return Printable(sighting.endpoint.address.left(100).toStdString());
}

// The ONVIF endpoints at `address`, named for a reason.
std::vector<const onvif::Sighting*> OnvifAt(const std::vector<onvif::Sighting>& found,
                                            std::uint32_t address) {
  std::vector<const onvif::Sighting*> at;
  for (const onvif::Sighting& s : found) {
    if (onvif::SightingAt(s, address)) at.push_back(&s);
  }
  return at;
}

std::string EndpointList(const std::vector<const onvif::Sighting*>& list) {
  std::string text;
  for (const onvif::Sighting* s : list) text += (text.empty() ? "" : ", ") + EndpointText(*s);
  return text;
}

}  // namespace

const char* PlanReasonCode(PlanReason reason) {
  switch (reason) {
    case PlanReason::None:
      return "";
    case PlanReason::InvalidNewIp:
      return "invalid-ip";
    case PlanReason::GatewaySegment:
      return "gateway-segment";
    case PlanReason::OldTwice:
      return "old-twice";
    case PlanReason::NewTwice:
      return "new-twice";
    case PlanReason::Swap:
      return "swap";
    case PlanReason::OldNotAnswering:
      return "old-not-answering";
    case PlanReason::OldSeveralMacs:
      return "old-several-macs";
    case PlanReason::MacElsewhere:
      return "mac-elsewhere";
    case PlanReason::NewInUse:
      return "new-in-use";
    case PlanReason::NewAnswersEcho:
      return "new-answers-echo";
    case PlanReason::NewUnprobed:
      return "new-unprobed";
    case PlanReason::MacMismatch:
      return "mac-mismatch";
  }
  return "";
}

const char* VerificationCode(Verification verification) {
  switch (verification) {
    case Verification::None:
      return "";
    case Verification::Verified:
      return "verified";
    case Verification::NotVerified:
      return "not-verified";
    case Verification::Unverifiable:
      return "unverifiable";
  }
  return "";
}

std::vector<std::uint32_t> TrackedAddresses(const std::vector<PlanRow>& rows) {
  std::vector<std::uint32_t> tracked;
  tracked.reserve(rows.size() * 2);
  for (const PlanRow& row : rows) {
    if (!row.byMac) tracked.push_back(row.oldIp);
    tracked.push_back(row.newIp);
  }
  return tracked;
}

std::string ElsewhereDetail(const SiteSurvey& site, MacValue mac, std::uint32_t oldIp,
                            std::uint32_t newIp) {
  const SiteSurvey::Elsewhere elsewhere = site.AddressesBesides(mac, oldIp);
  const std::string who = MacText(mac) + " at " + FormatDottedQuad(oldIp);
  if (!elsewhere.addresses.empty()) {
    const bool atNew = std::find(elsewhere.addresses.begin(), elsewhere.addresses.end(),
                                 newIp) != elsewhere.addresses.end();
    return who + " also answers at " + AddressList(elsewhere.addresses) +
           (atNew ? " (the new address)" : "") + ": it is not one device at one address";
  }
  if (!elsewhere.complete) {
    return who + ": more than " + std::to_string(SiteSurvey::MOST_SURVEYED_MACS) +
           " devices answered, so that it cannot be ruled out that it answers elsewhere too";
  }
  return "";
}

std::string Seconds(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

std::string NotVerifiedDetail(const ChangeVerifier& verifier, std::size_t target,
                              const ChangeTarget& change, std::chrono::milliseconds verifyWait) {
  const std::string device = "the device " + MacText(change.mac);
  const std::string atNew = " at " + FormatDottedQuad(change.newIp);
  const std::vector<MacValue>& others = verifier.OthersAtNew(target);
  std::string list;
  for (const MacValue other : others) list += (list.empty() ? "" : ", ") + MacText(other);
  if (verifier.MoreOthersAtNew(target)) list += " and more";
  const bool several = others.size() > 1 || verifier.MoreOthersAtNew(target);
  const std::string notThere = device + " does not answer" + atNew + " within " +
                               Seconds(verifyWait);
  switch (VerdictOf(verifier, target)) {
    case ChangeVerdict::SharedNew:
      return device + " answers" + atNew + ", but so " + (several ? "do " : "does ") + list +
             ": the address is shared";
    case ChangeVerdict::OtherAtNew:
      return notThere + " (" + list + (several ? " answer" : " answers") + " there)";
    case ChangeVerdict::OldAfterNew:
      return device + " answers" + atNew + ", but its MAC answered at " +
             FormatDottedQuad(change.oldIp) +
             " too after that (a clone, or a device that never left and answers late)";
    case ChangeVerdict::StillAtOld:
      return notThere + " (it still answers at " + FormatDottedQuad(change.oldIp) + ")";
    default:
      break;
  }
  if (verifier.SeenNearNew(target)) {
    return notThere + " (a reply with its MAC named " + FormatDottedQuad(change.newIp) +
           " but did not come from there with the new mask)";
  }
  return notThere;
}

bool OnlyGatewayChanges(std::uint32_t oldIp, std::uint32_t newIp, std::uint32_t newMask,
                        const std::optional<std::uint32_t>& maskAtOld) {
  return oldIp == newIp && (!maskAtOld || *maskAtOld == newMask);
}

std::vector<PlanDecision> JudgePlan(const std::vector<PlanRow>& planRows, bool yes,
                                    const SiteSurvey& site, const EchoProbe& probe,
                                    const std::vector<onvif::Sighting>& onvifFound,
                                    const OnvifMacs& onvifMacs) {
  std::vector<PlanDecision> decisions(planRows.size());
  // A row keyed by MAC is judged at the address of the device found with it.
  std::vector<PlanRow> rows = planRows;
  std::vector<std::optional<std::pair<PlanReason, std::string>>> unresolved(rows.size());
  const auto macsOf = [&](std::size_t s) -> const std::vector<MacValue>* {
    return s < onvifMacs.size() && onvifMacs[s] ? &*onvifMacs[s] : nullptr;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].byMac) continue;
    std::vector<std::uint32_t> at;
    for (std::size_t s = 0; s < onvifFound.size(); ++s) {
      const std::vector<MacValue>* macs = macsOf(s);
      if (macs == nullptr || std::find(macs->begin(), macs->end(), *rows[i].mac) == macs->end()) {
        continue;
      }
      const auto service = onvif::FirstIpv4Service(onvifFound[s].endpoint.xaddrs);
      const std::uint32_t address = service ? service->address : onvifFound[s].sourceAddress;
      if (std::find(at.begin(), at.end(), address) == at.end()) at.push_back(address);
    }
    const std::string mac = MacText(*rows[i].mac);
    if (at.empty()) {
      unresolved[i] = {PlanReason::OldNotAnswering,
                       "no ONVIF device that was read lists the MAC " + mac};
    } else if (at.size() > 1) {
      unresolved[i] = {PlanReason::OldSeveralMacs, "ONVIF devices at " + AddressList(at) +
                                                       " all list the MAC " + mac +
                                                       ": which one to change is not known"};
    } else {
      rows[i].oldIp = at.front();
    }
  }
  RowsByAddress byOld, byNew;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!unresolved[i]) byOld[rows[i].oldIp].push_back(i);
    byNew[rows[i].newIp].push_back(i);
  }
  std::vector<std::size_t> probed;
  std::vector<std::uint32_t> probedAddresses;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlanRow& row = rows[i];
    PlanDecision& decision = decisions[i];
    decision.row = row;
    if (row.mac) decision.mac = *row.mac;
    const std::string oldText = FormatDottedQuad(row.oldIp);
    const std::string newText = FormatDottedQuad(row.newIp);

    // The window's checks first, in its order, from the one place that makes them.
    ModifyOptions single;
    single.oldIp = row.oldIp;
    single.newIp = row.newIp;
    single.subnetMask = row.subnetMask;
    single.gateway = row.gateway;
    single.yes = yes;
    const ModifyPlan plan = PlanModify(single);
    decision.gateway = plan.gateway;
    if (plan.refused) {
      Skip(&decision, plan.askedSegment ? PlanReason::GatewaySegment : PlanReason::InvalidNewIp,
           plan.refusal);
      continue;
    }
    decision.request = plan.request;

    if (unresolved[i]) {
      Skip(&decision, unresolved[i]->first, unresolved[i]->second);
      continue;
    }
    if (row.byMac) {
      if (const std::size_t other = OtherLine(byOld, row.oldIp, i, rows); other != 0) {
        Skip(&decision, PlanReason::MacElsewhere,
             "the ONVIF device with the MAC " + MacText(*row.mac) + " is at " + oldText +
                 ", the old address of line " + std::to_string(other) + " too");
        continue;
      }
    }
    if (const std::size_t other = OtherLine(byOld, row.oldIp, i, rows); other != 0) {
      Skip(&decision, PlanReason::OldTwice,
           "old address " + oldText + " is in line " + std::to_string(other) + " too");
      continue;
    }
    if (const std::size_t other = OtherLine(byNew, row.newIp, i, rows); other != 0) {
      Skip(&decision, PlanReason::NewTwice,
           "new address " + newText + " is in line " + std::to_string(other) + " too");
      continue;
    }
    if (const std::size_t other = OtherLine(byOld, row.newIp, i, rows); other != 0) {
      Skip(&decision, PlanReason::Swap,
           "new address " + newText + " is the old address of line " + std::to_string(other) +
               " (a swap or chain: do it in two plans)");
      continue;
    }
    const std::vector<SiteSurvey::MacAt>& atOld = site.MacsAt(row.oldIp);
    const std::vector<const onvif::Sighting*> onvifAtOld =
        atOld.empty() ? OnvifAt(onvifFound, row.oldIp) : std::vector<const onvif::Sighting*>{};
    if (atOld.empty() && onvifAtOld.empty()) {
      Skip(&decision, PlanReason::OldNotAnswering, "no device answers at " + oldText);
      continue;
    }
    if (!onvifAtOld.empty()) {
      if (onvifAtOld.size() > 1) {
        Skip(&decision, PlanReason::OldSeveralMacs,
             std::to_string(onvifAtOld.size()) + " ONVIF devices answer at " + oldText + " (" +
                 EndpointList(onvifAtOld) + "): which one to change is not known");
        continue;
      }
      if (!onvif::PrefixOfMask(row.subnetMask)) {
        Skip(&decision, PlanReason::InvalidNewIp,
             "the subnet mask " + FormatDottedQuad(row.subnetMask) +
                 " is not contiguous, and an ONVIF device takes a prefix length");
        continue;
      }
      if (row.mac && !row.byMac) {
        const std::vector<MacValue>* macs =
            macsOf(static_cast<std::size_t>(onvifAtOld.front() - onvifFound.data()));
        if (macs == nullptr || std::find(macs->begin(), macs->end(), *row.mac) == macs->end()) {
          std::string listed;
          for (const MacValue m : macs ? *macs : std::vector<MacValue>{}) {
            listed += (listed.empty() ? "" : ", ") + MacText(m);
          }
          Skip(&decision, PlanReason::MacMismatch,
               "the ONVIF device at " + oldText + " does not list the MAC " + MacText(*row.mac) +
                   (macs == nullptr ? std::string(" (its interfaces could not be read)")
                                    : " (it lists " + (listed.empty() ? "none" : listed) + ")"));
          continue;
        }
      }
      decision.onvif = *onvifAtOld.front();
      decision.deviceName =
          onvif::ScopeValue(decision.onvif->endpoint.scopes, u"name").value_or(QString());
      if (row.newIp != row.oldIp) {
        const std::vector<SiteSurvey::MacAt>& nativeAtNew = site.MacsAt(row.newIp);
        const std::vector<const onvif::Sighting*> onvifAtNew = OnvifAt(onvifFound, row.newIp);
        if (!nativeAtNew.empty() || !onvifAtNew.empty()) {
          std::string users = nativeAtNew.empty() ? "" : MacList(nativeAtNew);
          if (!onvifAtNew.empty()) {
            users += (users.empty() ? "the ONVIF device " : ", the ONVIF device ") +
                     EndpointList(onvifAtNew);
          }
          Skip(&decision, PlanReason::NewInUse, "new address " + newText + " is in use by " + users);
          continue;
        }
        probed.push_back(i);
        probedAddresses.push_back(row.newIp);
      }
      decision.send = true;
      continue;
    }
    if (atOld.size() > 1) {
      Skip(&decision, PlanReason::OldSeveralMacs,
           (site.Crowded(row.oldIp) ? "more than " : "") + std::to_string(atOld.size()) +
               " devices answer at " + oldText + " (" + MacList(atOld) +
               "): the request would reach them all");
      continue;
    }
    if (row.mac && *row.mac != atOld.front().mac) {
      Skip(&decision, PlanReason::MacMismatch,
           "the device at " + oldText + " is " + MacText(atOld.front().mac) + ", not " +
               MacText(*row.mac));
      continue;
    }
    decision.mac = atOld.front().mac;
    decision.deviceName = atOld.front().deviceName;
    if (std::string why = ElsewhereDetail(site, *decision.mac, row.oldIp, row.newIp);
        !why.empty()) {
      Skip(&decision, PlanReason::MacElsewhere, std::move(why));
      continue;
    }
    std::vector<SiteSurvey::MacAt> atNew = site.MacsAt(row.newIp);
    std::erase_if(atNew, [&](const SiteSurvey::MacAt& m) { return m.mac == *decision.mac; });
    if (!atNew.empty()) {
      Skip(&decision, PlanReason::NewInUse,
           "new address " + newText + " is in use by " + MacList(atNew));
      continue;
    }
    decision.send = true;
    if (OnlyGatewayChanges(row.oldIp, row.newIp, row.subnetMask, atOld.front().mask)) {
      decision.verification = Verification::Unverifiable;
      decision.detail = "only the gateway changes, and no reply carries it: it cannot be verified";
    }
    // The device itself holds its own address: only a new one is probed.
    if (row.newIp != row.oldIp) {
      probed.push_back(i);
      probedAddresses.push_back(row.newIp);
    }
  }
  if (!probed.empty()) {
    const std::vector<ProbeResult> results = probe(probedAddresses);
    for (std::size_t n = 0; n < probed.size(); ++n) {
      const std::string newText = "new address " + FormatDottedQuad(probedAddresses[n]);
      // A row whose probe gave no verdict is not known to be free.
      if (n >= results.size() || results[n].verdict == ProbeVerdict::Unprobed) {
        Skip(&decisions[probed[n]], PlanReason::NewUnprobed,
             newText + " could not be probed: " +
                 (n < results.size() ? results[n].reason : std::string("no result")));
      } else if (results[n].verdict == ProbeVerdict::Taken) {
        const ProbeEvidence evidence = results[n].evidence;
        Skip(&decisions[probed[n]], PlanReason::NewAnswersEcho,
             evidence == ProbeEvidence::EchoReply || evidence == ProbeEvidence::None
                 ? newText + " answers an ICMP echo"
                 : newText + " is taken: " + EvidenceText(evidence));
      }
    }
  }
  return decisions;
}

OnvifMacs ReadOnvifMacs(const std::vector<PlanRow>& rows,
                        const std::vector<onvif::Sighting>& onvifFound,
                        const std::function<const onvif::Credentials*(const PlanRow&)>& credentialsFor,
                        std::size_t threads) {
  OnvifMacs macs(onvifFound.size());
  std::vector<std::vector<const onvif::Credentials*>> tries(onvifFound.size());
  std::vector<std::size_t> order;
  std::vector<MacValue> wanted;
  std::vector<const onvif::Credentials*> byMacCredentials;
  for (const PlanRow& row : rows) {
    if (!row.mac) continue;
    if (row.byMac) {
      wanted.push_back(*row.mac);
      const onvif::Credentials* c = credentialsFor(row);
      if (std::find(byMacCredentials.begin(), byMacCredentials.end(), c) == byMacCredentials.end()) {
        byMacCredentials.push_back(c);
      }
      continue;
    }
    for (std::size_t s = 0; s < onvifFound.size(); ++s) {
      if (!onvif::SightingAt(onvifFound[s], row.oldIp)) continue;
      if (tries[s].empty()) order.push_back(s);
      tries[s].push_back(credentialsFor(row));
    }
  }
  const std::size_t atOld = order.size();
  if (!wanted.empty()) {
    for (std::size_t s = 0; s < onvifFound.size(); ++s) {
      if (tries[s].empty()) order.push_back(s);
      for (const onvif::Credentials* c : byMacCredentials) tries[s].push_back(c);
    }
  }
  const auto allFound = [&] {
    for (const MacValue mac : wanted) {
      bool found = false;
      for (const auto& listed : macs) {
        if (listed && std::find(listed->begin(), listed->end(), mac) != listed->end()) found = true;
      }
      if (!found) return false;
    }
    return true;
  };
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t next = 0; next < order.size();) {
    if (next >= atOld && allFound()) break;
    std::vector<std::thread> batch;
    for (; next < order.size() && batch.size() < threads; ++next) {
      const std::size_t s = order[next];
      batch.emplace_back([&onvifFound, &tries, &macs, s] {
        for (const onvif::Credentials* c : tries[s]) {
          std::string why;
          macs[s] = onvif::InterfaceMacs(onvifFound[s], c, {}, &why);
          if (macs[s]) return;
        }
      });
    }
    for (std::thread& t : batch) t.join();
  }
  return macs;
}

namespace {

// Probes the NEW of every row that the checks of a single modify let through (and that is not
// its own OLD) on a thread of its own, from construction on; Take waits for them and answers
// from their results, probing whatever was not foreseen.
class EchoesDuringSearch {
 public:
  EchoesDuringSearch(const std::vector<PlanRow>& rows, bool yes,
                     std::chrono::milliseconds timeout)
      : m_timeout(timeout) {
    std::set<std::uint32_t> seen;
    for (const PlanRow& row : rows) {
      if (row.newIp == row.oldIp || !seen.insert(row.newIp).second) continue;
      ModifyOptions single;
      single.oldIp = row.oldIp;
      single.newIp = row.newIp;
      single.subnetMask = row.subnetMask;
      single.gateway = row.gateway;
      single.yes = yes;
      if (!PlanModify(single).refused) m_addresses.push_back(row.newIp);
    }
    m_thread = std::thread([this] { m_results = ProbeAddresses(m_addresses, m_timeout); });
  }
  ~EchoesDuringSearch() {
    if (m_thread.joinable()) m_thread.join();
  }
  EchoesDuringSearch(const EchoesDuringSearch&) = delete;
  EchoesDuringSearch& operator=(const EchoesDuringSearch&) = delete;

  std::vector<ProbeResult> Take(const std::vector<std::uint32_t>& addresses) {
    if (m_thread.joinable()) m_thread.join();
    std::unordered_map<std::uint32_t, std::size_t> index;
    for (std::size_t i = 0; i < m_addresses.size() && i < m_results.size(); ++i) {
      index.emplace(m_addresses[i], i);
    }
    std::vector<ProbeResult> results(addresses.size());
    std::vector<std::uint32_t> rest;
    std::vector<std::size_t> restAt;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const auto it = index.find(addresses[i]);
      if (it != index.end()) {
        results[i] = m_results[it->second];
      } else {
        rest.push_back(addresses[i]);
        restAt.push_back(i);
      }
    }
    const std::vector<ProbeResult> late = ProbeAddresses(rest, m_timeout);
    for (std::size_t n = 0; n < late.size(); ++n) results[restAt[n]] = late[n];
    return results;
  }

 private:
  std::chrono::milliseconds m_timeout;
  std::vector<std::uint32_t> m_addresses;
  std::vector<ProbeResult> m_results;
  std::thread m_thread;
};

struct PlanFields {
  std::string line, oldIp, newIp, mask, gateway, mac, decision, reason, detail, verification;
  QString deviceName;
};

PlanFields FieldsOf(const PlanDecision& d) {
  // A row keyed by MAC shows the OLD it was found at, and none when it was not.
  const bool noOld = d.row.byMac && (d.reason == PlanReason::OldNotAnswering ||
                                     d.reason == PlanReason::OldSeveralMacs) && d.row.oldIp == 0;
  return {std::to_string(d.row.line),
          noOld ? std::string() : FormatDottedQuad(d.row.oldIp),
          FormatDottedQuad(d.row.newIp),
          FormatDottedQuad(d.row.subnetMask),
          FormatDottedQuad(d.gateway),
          d.mac ? MacText(*d.mac) : "",
          d.send ? "send" : "skip",
          PlanReasonCode(d.reason),
          d.detail,
          VerificationCode(d.verification),
          d.deviceName};
}

bool IsVerified(const PlanDecision& d) { return d.verification == Verification::Verified; }

std::string JsonText(const std::string& text) { return JsonString(QString::fromStdString(text)); }

std::string PlanJson(const std::vector<PlanDecision>& decisions,
                     const std::vector<std::uint32_t>& interfaces, bool dryRun) {
  std::string out = "{\n  \"schemaVersion\": " + std::to_string(JSON_SCHEMA_VERSION) +
                    ",\n  \"dryRun\": " + (dryRun ? "true" : "false") + ",\n  \"interfaces\": [";
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    out += (i == 0 ? "\"" : ", \"") + FormatDottedQuad(interfaces[i]) + "\"";
  }
  out += "],\n  \"rows\": [";
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    const PlanFields f = FieldsOf(decisions[i]);
    out += (i == 0 ? "\n    " : ",\n    ");
    out += "{\"line\": " + f.line + ", \"oldIp\": \"" + f.oldIp + "\", \"newIp\": \"" + f.newIp +
           "\", \"subnetMask\": \"" + f.mask + "\", \"gateway\": \"" + f.gateway +
           "\", \"mac\": \"" + f.mac + "\", \"decision\": \"" + f.decision +
           "\", \"reason\": \"" + f.reason + "\", \"detail\": " + JsonText(f.detail) +
           ", \"verified\": " + (IsVerified(decisions[i]) ? "true" : "false") +
           ", \"verification\": \"" + f.verification +
           "\", \"deviceName\": " + JsonString(f.deviceName) + "}";
  }
  out += decisions.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string PlanCsv(const std::vector<PlanDecision>& decisions) {
  std::string out =
      "line,oldIp,newIp,subnetMask,gateway,mac,decision,reason,detail,verified,verification,"
      "deviceName\n";
  for (const PlanDecision& d : decisions) {
    const PlanFields f = FieldsOf(d);
    for (const std::string* text : {&f.line, &f.oldIp, &f.newIp, &f.mask, &f.gateway, &f.mac,
                                    &f.decision, &f.reason, &f.detail}) {
      out += CsvField(SpreadsheetSafe(*text)) + ",";
    }
    out += std::string(IsVerified(d) ? "true" : "false") + "," + f.verification + "," +
           CsvField(SpreadsheetSafe(f.deviceName.toUtf8().toStdString())) + "\n";
  }
  return out;
}

std::string PlanTable(const std::vector<PlanDecision>& decisions, bool dryRun) {
  std::vector<std::vector<std::string>> rows = {{"Line", "Old IP", "New IP", "Subnet Mask",
                                                 "Gateway", "MAC", "Device Name", "Decision",
                                                 "Verified", "Reason"}};
  for (const PlanDecision& d : decisions) {
    const PlanFields f = FieldsOf(d);
    std::string verified;
    switch (d.verification) {
      case Verification::Verified:
        verified = "yes";
        break;
      case Verification::NotVerified:
        verified = "no";
        break;
      case Verification::Unverifiable:
        verified = "unverifiable";
        break;
      case Verification::None:
        verified = dryRun || !d.send ? "" : "no";
        break;
    }
    // The name is the device's text: shown as the search's table shows it.
    rows.push_back({f.line, f.oldIp, f.newIp, f.mask, f.gateway, f.mac,
                    TerminalSafe(f.deviceName).toUtf8().toStdString(), f.decision, verified,
                    f.detail});
  }
  const auto width = [](const std::string& text) {
    return static_cast<std::size_t>(DisplayWidth(QString::fromStdString(text)));
  };
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] + 2 - width(row[c]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string Count(std::size_t done, std::size_t of) {
  return std::to_string(done) + " of " + std::to_string(of);
}

}  // namespace

std::string FormatPlan(const std::vector<PlanDecision>& decisions,
                       const std::vector<std::uint32_t>& interfaces, bool dryRun, Format format) {
  switch (format) {
    case Format::Json:
      return PlanJson(decisions, interfaces, dryRun);
    case Format::Csv:
      return PlanCsv(decisions);
    default:
      return PlanTable(decisions, dryRun);
  }
}

SiteSurvey SurveySite(const SearchLimits& limits, const discovery::SocketSettings& sockets,
                      const std::vector<std::uint32_t>& tracked, Progress& progress,
                      std::vector<std::uint32_t>* interfaces) {
  SiteSurvey survey(tracked);
  std::size_t replies = 0;
  SearchHooks hooks;
  hooks.tap = [&](const discovery::SearchReply& reply, std::uint32_t source) {
    survey.See(FactsOf(reply, source), &reply);
    ++replies;
    if (progress.Due("searching")) progress.Show("searching", std::to_string(replies) + " replies");
  };
  *interfaces = RunSearch(limits, true, sockets, {}, nullptr, &hooks).interfaces;
  return survey;
}

void SendAndVerify(const std::vector<discovery::ModifyRequest>& requests, unsigned rate,
                   std::chrono::milliseconds verifyWait, const discovery::SocketSettings& sockets,
                   ChangeVerifier& verifier, Progress& progress,
                   std::vector<std::uint32_t>* interfaces) {
  ChangeCheckHooks hooks;
  hooks.sending = [&](std::size_t sent) {
    if (progress.Due("sending")) {
      progress.Show("sending", Count(sent, requests.size()) + " modify requests");
    }
  };
  hooks.round = [&](std::size_t verified, std::chrono::milliseconds left) {
    progress.Show("verifying",
                  Count(verified, verifier.size()) + " verified, " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(left).count()) +
                      " s left");
  };
  const auto start = std::chrono::steady_clock::now();
  search::SendAndVerify(requests, rate, verifyWait, sockets, verifier, hooks, interfaces);
  if (interfaces->empty()) return;
  // The last line is the outcome, not the state of the round before it.
  if (verifier.size() == 0) {
    progress.Finish("sent", Count(requests.size(), requests.size()) + " modify requests");
    return;
  }
  std::size_t verified = 0;
  for (std::size_t t = 0; t < verifier.size(); ++t) verified += verifier.Verified(t) ? 1 : 0;
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start);
  progress.Finish("verified", Count(verified, verifier.size()) + " in " +
                                  std::to_string(took.count()) + " s");
}

namespace {

// The user names and passwords of a plan's ONVIF rows: the plan's own (--credentials, else the
// environment) and each file a row names, all read and checked before anything is sent.
struct PlanCredentials {
  std::optional<onvif::Credentials> shared;
  std::map<std::string, onvif::Credentials> byFile;

  const onvif::Credentials* For(const PlanRow& row) const {
    if (row.credentials.empty()) return shared ? &*shared : nullptr;
    const auto it = byFile.find(row.credentials);
    return it == byFile.end() ? nullptr : &it->second;
  }
};

// Empty when every file was taken, else the one line that refuses the plan.
std::string ReadPlanCredentials(const ModifyOptions& options, const std::vector<PlanRow>& rows,
                                PlanCredentials* credentials) {
  CredentialSource shared = CredentialsFromFileOrEnvironment(options.credentialsFile);
  if (!shared.error.empty()) return shared.error;
  credentials->shared = std::move(shared.credentials);
  for (const PlanRow& row : rows) {
    if (row.credentials.empty() || credentials->byFile.count(row.credentials) != 0) continue;
    CredentialSource source = CredentialsFromFileOrEnvironment(row.credentials);
    if (!source.error.empty()) {
      std::string why = source.error;
      if (why.rfind("--credentials: ", 0) == 0) why.erase(0, 15);
      return "line " + std::to_string(row.line) + ": credentials: " + why;
    }
    credentials->byFile.emplace(row.credentials, std::move(*source.credentials));
  }
  return "";
}

}  // namespace

int RunPlan(const ModifyOptions& options, std::ostream& out, std::ostream& err) {
  const PlanFile plan = ReadPlanFile(*options.plan);
  if (plan.error) {
    err << kPrefix << *plan.error << "; nothing was sent\n";
    return EXIT_USAGE;
  }
  PlanCredentials credentials;
  if (const std::string why = ReadPlanCredentials(options, plan.rows, &credentials);
      !why.empty()) {
    err << kPrefix << why << "; nothing was sent\n";
    return EXIT_USAGE;
  }
  if (const auto why = CheckMacRows(plan.rows, credentials.shared.has_value())) {
    err << kPrefix << TerminalSafeBytes(*options.plan) << ": " << *why << "; nothing was sent\n";
    return EXIT_USAGE;
  }
  const NetworkChoice network = ChooseNetwork(options.network);
  if (network.exitCode != EXIT_OK) {
    err << kPrefix << network.error << "\n";
    return network.exitCode;
  }
  Progress progress(err, Progress::ModeFor(err, options.progress));
  // The echo probes of every NEW that may be sent run while one search learns who answers
  // where, for every row at once.
  EchoesDuringSearch echoes(plan.rows, options.yes, options.echoTimeout);
  // ONVIF discovery beside the search, for the same wait.
  std::vector<onvif::Sighting> onvifFound;
  std::thread onvifSearch([&] {
    onvifFound = onvif::DiscoverEndpoints(options.wait, network.settings.addresses);
  });
  std::vector<std::uint32_t> searchedFrom;
  const SiteSurvey site = SurveySite(LimitsOf(options), network.settings,
                                     TrackedAddresses(plan.rows), progress, &searchedFrom);
  onvifSearch.join();
  if (searchedFrom.empty()) {
    progress.Clear();
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  const bool macRows = std::any_of(plan.rows.begin(), plan.rows.end(),
                                  [](const PlanRow& row) { return row.mac.has_value(); });
  OnvifMacs onvifMacs;
  if (macRows && !onvifFound.empty()) {
    progress.Show("reading", "the interfaces of ONVIF devices for the mac column");
    onvifMacs = ReadOnvifMacs(plan.rows, onvifFound,
                              [&](const PlanRow& row) { return credentials.For(row); },
                              kMacReadThreads);
  }
  std::vector<PlanDecision> decisions =
      JudgePlan(plan.rows, options.yes, site, [&](const std::vector<std::uint32_t>& addresses) {
        progress.Show("probing", std::to_string(addresses.size()) +
                                     " new addresses with ICMP echoes");
        return echoes.Take(addresses);
      }, onvifFound, onvifMacs);
  const auto sendCount = static_cast<std::size_t>(
      std::count_if(decisions.begin(), decisions.end(), [](const auto& d) { return d.send; }));
  if (sendCount == 0) {
    progress.Clear();
    out << FormatPlan(decisions, searchedFrom, options.dryRun, options.format);
    err << kPrefix << "no row of the plan can be sent; nothing was sent\n";
    return EXIT_REFUSED;
  }
  const bool everyRow = sendCount == decisions.size();
  if (options.dryRun) {
    progress.Clear();
    out << FormatPlan(decisions, searchedFrom, true, options.format);
    return everyRow ? EXIT_OK : EXIT_NEGATIVE;
  }

  std::vector<discovery::ModifyRequest> requests;
  std::vector<ChangeTarget> targets;
  std::vector<std::size_t> targetRow;
  std::vector<std::size_t> onvifRows;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    const PlanDecision& d = decisions[i];
    if (!d.send) continue;
    if (d.onvif) {
      onvifRows.push_back(i);
      continue;
    }
    requests.push_back(d.request);
    if (d.verification == Verification::Unverifiable) continue;
    targets.push_back({d.row.oldIp, d.row.newIp, d.row.subnetMask, *d.mac});
    targetRow.push_back(i);
  }
  // Each ONVIF device is changed and checked on a thread of its own, while the native
  // requests go out and are verified.
  std::vector<onvif::OnvifChangeOutcome> onvifOutcomes(onvifRows.size());
  std::vector<std::thread> onvifChanges;
  for (std::size_t n = 0; n < onvifRows.size(); ++n) {
    const PlanDecision& d = decisions[onvifRows[n]];
    onvif::OnvifChangeRequest request;
    request.device = *d.onvif;
    request.oldIp = d.row.oldIp;
    request.newIp = d.row.newIp;
    request.prefix = *onvif::PrefixOfMask(d.row.subnetMask);
    if (d.row.gateway) request.gateway = d.gateway;
    request.credentials = credentials.For(d.row);
    request.verifyWait = options.verifyWait;
    onvifChanges.emplace_back([request = std::move(request), outcome = &onvifOutcomes[n]] {
      *outcome = onvif::ChangeOnvifAddress(request);
    });
  }
  ChangeVerifier verifier(targets);
  std::vector<std::uint32_t> interfaces = searchedFrom;
  if (!requests.empty()) {
    SendAndVerify(requests, options.rate, options.verifyWait, network.settings, verifier,
                  progress, &interfaces);
  } else {
    progress.Show("verifying", std::to_string(onvifRows.size()) + " ONVIF devices");
  }
  for (std::thread& change : onvifChanges) change.join();
  progress.Clear();
  if (interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  for (std::size_t n = 0; n < onvifRows.size(); ++n) {
    PlanDecision& decision = decisions[onvifRows[n]];
    const onvif::OnvifChangeOutcome& outcome = onvifOutcomes[n];
    if (outcome.mac) decision.mac = *outcome.mac;
    if (outcome.verdict == onvif::OnvifVerdict::Verified) {
      decision.verification = Verification::Verified;
      continue;
    }
    decision.verification = Verification::NotVerified;
    decision.detail = outcome.detail;
    if (outcome.verdict == onvif::OnvifVerdict::NeedsCredentials) {
      decision.detail += " (give --credentials FILE, a credentials column, or " +
                         std::string(ONVIF_USER_VARIABLE) + " and " + ONVIF_PASSWORD_VARIABLE + ")";
    }
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    PlanDecision& decision = decisions[targetRow[t]];
    if (verifier.Verified(t)) {
      decision.verification = Verification::Verified;
    } else {
      decision.verification = Verification::NotVerified;
      decision.detail = NotVerifiedDetail(verifier, t, targets[t], options.verifyWait);
    }
  }
  out << FormatPlan(decisions, interfaces, false, options.format);
  const bool allVerified = std::all_of(decisions.begin(), decisions.end(), IsVerified);
  return everyRow && allVerified ? EXIT_OK : EXIT_NEGATIVE;
}

}  // namespace cli
