#include "cli/CommissionPlan.h"

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_map>

#include "cli/DeviceSearch.h"
#include "cli/ModifyPlan.h"
#include "cli/NetworkChoice.h"
#include "cli/OutputFormat.h"
#include "core/config/ProbeAddress.h"
#include "core/address/DottedQuad.h"

namespace cli {
namespace {

constexpr char kPrefix[] = "telvio-cli: ";

QString AddressText(std::uint32_t address) {
  return QString::fromStdString(FormatDottedQuad(address));
}

std::string JoinMacs(const std::vector<QString>& macs) {
  std::string out;
  for (const QString& mac : macs)
    out += (out.empty() ? "" : ", ") + TerminalSafe(mac).toStdString();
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
    case PlanReason::NewInUse:
      return "new-in-use";
    case PlanReason::NewAnswersEcho:
      return "new-answers-echo";
    case PlanReason::NewUnprobed:
      return "new-unprobed";
  }
  return "";
}

std::vector<PlanDecision> JudgePlan(const std::vector<PlanRow>& rows, bool yes,
                                    const SiteView& site, const EchoProbe& probe) {
  std::vector<PlanDecision> decisions(rows.size());
  RowsByAddress byOld, byNew;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    byOld[rows[i].oldIp].push_back(i);
    byNew[rows[i].newIp].push_back(i);
  }
  const auto macsAt = [&](std::uint32_t address) {
    const auto it = site.macsAt.find(AddressText(address));
    return it == site.macsAt.end() ? std::vector<QString>{} : it->second;
  };
  std::vector<std::size_t> probed;
  std::vector<std::uint32_t> probedAddresses;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlanRow& row = rows[i];
    PlanDecision& decision = decisions[i];
    decision.row = row;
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
    const std::vector<QString> atOld = macsAt(row.oldIp);
    if (atOld.empty()) {
      Skip(&decision, PlanReason::OldNotAnswering, "no device answers at " + oldText);
      continue;
    }
    if (atOld.size() > 1) {
      Skip(&decision, PlanReason::OldSeveralMacs,
           std::to_string(atOld.size()) + " devices answer at " + oldText + " (" + JoinMacs(atOld) +
               "): the request would reach them all");
      continue;
    }
    decision.mac = atOld.front();
    std::vector<QString> atNew = macsAt(row.newIp);
    atNew.erase(std::remove(atNew.begin(), atNew.end(), decision.mac), atNew.end());
    if (!atNew.empty()) {
      Skip(&decision, PlanReason::NewInUse,
           "new address " + newText + " is in use by " + JoinMacs(atNew));
      continue;
    }
    decision.send = true;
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
        Skip(&decisions[probed[n]], PlanReason::NewAnswersEcho, newText + " answers an ICMP echo");
      }
    }
  }
  return decisions;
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
  std::string line, oldIp, newIp, mask, gateway, mac, decision, reason, detail;
};

PlanFields FieldsOf(const PlanDecision& d) {
  return {std::to_string(d.row.line),
          FormatDottedQuad(d.row.oldIp),
          FormatDottedQuad(d.row.newIp),
          FormatDottedQuad(d.row.subnetMask),
          FormatDottedQuad(d.gateway),
          d.mac.toStdString(),
          d.send ? "send" : "skip",
          PlanReasonCode(d.reason),
          d.detail};
}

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
           "\", \"mac\": " + JsonString(decisions[i].mac) + ", \"decision\": \"" + f.decision +
           "\", \"reason\": \"" + f.reason + "\", \"detail\": " + JsonText(f.detail) +
           ", \"verified\": " + (decisions[i].verified ? "true" : "false") + "}";
  }
  out += decisions.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string PlanCsv(const std::vector<PlanDecision>& decisions) {
  std::string out = "line,oldIp,newIp,subnetMask,gateway,mac,decision,reason,detail,verified\n";
  for (const PlanDecision& d : decisions) {
    const PlanFields f = FieldsOf(d);
    for (const std::string* text : {&f.line, &f.oldIp, &f.newIp, &f.mask, &f.gateway, &f.mac,
                                    &f.decision, &f.reason, &f.detail}) {
      out += CsvField(SpreadsheetSafe(*text)) + ",";
    }
    out += std::string(d.verified ? "true" : "false") + "\n";
  }
  return out;
}

std::string PlanTable(const std::vector<PlanDecision>& decisions, bool dryRun) {
  std::vector<std::vector<std::string>> rows = {{"Line", "Old IP", "New IP", "Subnet Mask",
                                                 "Gateway", "MAC", "Decision", "Verified",
                                                 "Reason"}};
  for (const PlanDecision& d : decisions) {
    const PlanFields f = FieldsOf(d);
    const std::string verified = dryRun || !d.send ? "" : d.verified ? "yes" : "no";
    rows.push_back({f.line, f.oldIp, f.newIp, f.mask, f.gateway, TerminalSafe(d.mac).toStdString(),
                    f.decision, verified, f.detail});
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] + 2 - row[c].size(), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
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

int RunPlan(const ModifyOptions& options, std::ostream& out, std::ostream& err) {
  const PlanFile plan = ReadPlanFile(*options.plan);
  if (plan.error) {
    err << kPrefix << *plan.error << "; nothing was sent\n";
    return EXIT_USAGE;
  }
  const NetworkChoice network = ChooseNetwork(options.network);
  if (network.exitCode != EXIT_OK) {
    err << kPrefix << network.error << "\n";
    return network.exitCode;
  }
  // The echo probes of every NEW that may be sent run while one search learns who answers
  // where, for every row at once.
  EchoesDuringSearch echoes(plan.rows, options.yes, options.echoTimeout);
  const SearchOutcome before = RunSearch(LimitsOf(options), true, network.settings);
  if (before.interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  const SiteView site{MacsByAddress(before)};
  std::vector<PlanDecision> decisions =
      JudgePlan(plan.rows, options.yes, site,
                [&](const std::vector<std::uint32_t>& addresses) { return echoes.Take(addresses); });
  const auto sendCount = static_cast<std::size_t>(
      std::count_if(decisions.begin(), decisions.end(), [](const auto& d) { return d.send; }));
  if (sendCount == 0) {
    out << FormatPlan(decisions, before.interfaces, options.dryRun, options.format);
    err << kPrefix << "no row of the plan can be sent; nothing was sent\n";
    return EXIT_REFUSED;
  }
  const bool everyRow = sendCount == decisions.size();
  if (options.dryRun) {
    out << FormatPlan(decisions, before.interfaces, true, options.format);
    return everyRow ? EXIT_OK : EXIT_NEGATIVE;
  }

  std::vector<discovery::ModifyRequest> requests;
  for (const PlanDecision& d : decisions) {
    if (d.send) requests.push_back(d.request);
  }
  const std::vector<std::uint32_t> interfaces = SendFromEveryAddress(network.settings, requests);
  if (interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }

  // Devices restart to take a new address: search about once a second until every sent row's
  // MAC answers at its NEW with its mask (NEW is unique among the sent rows).
  std::map<QString, std::size_t> byNew;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    if (decisions[i].send) byNew[AddressText(decisions[i].row.newIp)] = i;
  }
  std::size_t left = sendCount;
  SearchLimits limits;
  limits.wait = options.verifyWait;
  limits.repeat = std::chrono::seconds(1);
  RunSearch(limits, true, network.settings, [&](const DeviceRecord& record) {
    const auto it = byNew.find(record.row.cells[COL_IP_ADDRESS]);
    if (it == byNew.end()) return true;
    PlanDecision& d = decisions[it->second];
    const auto mask =
        ParseStrictDottedQuad(record.row.cells[COL_SUBNET_MASK].toStdString());
    if (!d.verified && record.row.cells[COL_MAC] == d.mac && mask == d.row.subnetMask) {
      d.verified = true;
      --left;
    }
    return left > 0;
  });
  out << FormatPlan(decisions, interfaces, false, options.format);
  return everyRow && left == 0 ? EXIT_OK : EXIT_NEGATIVE;
}

}  // namespace cli
