#include "cli/CliMain.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/search/ChangeVerifier.h"
#include "cli/CliOptions.h"
#include "cli/CommissionPlan.h"
#include "core/search/DeviceSearch.h"
#include "cli/ModifyPlan.h"
#include "cli/NetworkChoice.h"
#include "cli/OutputFormat.h"
#include "cli/PingTarget.h"
#include "cli/Progress.h"
#include "core/search/ReplySightings.h"
#include "cli/StandardOutput.h"
#include "cli/Watch.h"
#include "core/config/DottedQuad.h"
#include "core/config/ProbeAddress.h"
#include "core/discovery/DiscoveryEngine.h"
#include "core/text/TextCodec.h"
#include "core/text/Printable.h"
#include "cli/Credentials.h"
#include "core/onvif/OnvifChange.h"

namespace cli {

// The CLI is the searches, sightings and verdicts of the core, given options and output.
using namespace search;
namespace {

constexpr char kPrefix[] = "telvio-cli: ";

std::string AddressList(const std::vector<std::uint32_t>& addresses) {
  std::string out;
  for (const auto address : addresses) out += (out.empty() ? "" : ", ") + FormatDottedQuad(address);
  return out;
}

// What the kernel granted on each socket, for --verbose.
void ReportSockets(const std::vector<discovery::SocketReport>& sockets, int requested,
                   std::ostream& err) {
  for (const discovery::SocketReport& socket : sockets) {
    err << kPrefix << (socket.localAddress == 0 ? "broadcast listener " : "socket ")
        << FormatDottedQuad(socket.localAddress == 0 ? socket.listenAddress : socket.localAddress)
        << ":" << socket.port << ": receive buffer " << socket.receiveBuffer
        << " bytes as the kernel counts it (asked for " << requested << ")\n";
  }
}

int Search(const SearchOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.encoding.empty()) platform::SetAnsiCodePage(options.encoding);
  const NetworkChoice network = ChooseNetwork(options.network);
  if (network.exitCode != EXIT_OK) {
    err << kPrefix << network.error << "\n";
    return network.exitCode;
  }
  RecordSink streamRow;
  SearchLimits limits = LimitsOf(options);
  // Sorted jsonl has its order only at the end; unsorted it goes out as devices answer.
  const bool streaming = options.format == Format::Jsonl && !options.sortColumn;
  if (streaming || !options.in.empty()) {
    // --expect counts the selected rows, so the sink does; a reader that has gone or a failed
    // write ends the search. The rows of one take are written together.
    std::size_t selected = 0;
    const std::size_t expect = limits.expect;
    if (!options.in.empty()) limits.expect = 0;
    streamRow.record = [&out, &options, streaming, selected, expect](
                           const DeviceRecord& record) mutable {
      if (!InSubnets(record, options.in)) return true;
      if (streaming) out << JsonRecord(record) << '\n';
      ++selected;
      return static_cast<bool>(out) && (expect == 0 || selected < expect);
    };
    // A record already written cannot change: when another MAC answers at its address, a
    // later line says so.
    if (streaming) {
      streamRow.shared = [&out, &options](const DeviceRecord& first, const QString& otherMac) {
        if (!InSubnets(first, options.in)) return true;
        out << JsonlShared(first, otherMac) << '\n';
        return static_cast<bool>(out);
      };
    }
    if (streaming) {
      streamRow.taken = [&out] {
        out.flush();
        return static_cast<bool>(out);
      };
    }
  }
  std::vector<discovery::SocketReport> sockets;
  if (options.maxRows) limits.maxRows = *options.maxRows;
  limits.native = options.protocol != ProtocolChoice::Onvif;
  limits.onvif = options.protocol != ProtocolChoice::Native;
  SearchOutcome outcome = RunSearch(limits, options.all, network.settings, streamRow, &sockets);
  std::erase_if(outcome.devices,
                [&](const DeviceRecord& record) { return !InSubnets(record, options.in); });
  if (options.sortColumn) SortRecords(outcome.devices, *options.sortColumn, options.descending);
  if (options.verbose) ReportSockets(sockets, network.settings.receiveBuffer, err);
  if (outcome.interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to search from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  if (outcome.dropped > 0) {
    err << kPrefix << outcome.dropped << " repl" << (outcome.dropped == 1 ? "y" : "ies")
        << " dropped past the bound of " << limits.maxRows << " rows (--max-rows N)\n";
  }
  if (streaming) {
    if (out) out << JsonlSummary(outcome);
  } else {
    out << FormatSearch(outcome, options);
  }
  return EXIT_OK;
}

// What the search before a single modify learnt: the one MAC at OLD_IP and the mask it named
// there, or the exit status that refuses the modify.
struct LearntDevice {
  int status = EXIT_OK;
  MacValue mac = 0;
  std::optional<std::uint32_t> mask;
};

// Returned instead of a status when no native device answers at OLD and an ONVIF device does.
constexpr int ONVIF_AT_OLD = -1;

LearntDevice LearnDevice(const ModifyOptions& options, const discovery::SocketSettings& sockets,
                         Progress& progress, std::ostream& err,
                         const std::function<bool()>& onvifAtOld = {}) {
  LearntDevice learnt;
  if (options.mac) {
    learnt.mac = MacFromText(*options.mac).value_or(0);
    return learnt;
  }
  std::vector<std::uint32_t> interfaces;
  const SiteSurvey site = SurveySite(LimitsOf(options), sockets, {options.oldIp, options.newIp},
                                     progress, &interfaces);
  progress.Clear();
  if (interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    learnt.status = EXIT_NETWORK;
    return learnt;
  }
  const std::string old = FormatDottedQuad(options.oldIp);
  const auto& macs = site.MacsAt(options.oldIp);
  if (macs.empty() && onvifAtOld && onvifAtOld()) {
    learnt.status = ONVIF_AT_OLD;
    return learnt;
  }
  if (macs.empty()) {
    err << kPrefix << "no device answers at " << old << " within " << Seconds(options.wait)
        << "; nothing was sent (check the address with telvio-cli search)\n";
    learnt.status = EXIT_REFUSED;
    return learnt;
  }
  if (macs.size() > 1) {
    err << kPrefix << (site.Crowded(options.oldIp) ? "more than " : "") << macs.size()
        << " devices answer at " << old << " (" << MacList(macs)
        << "); nothing was sent (the request would reach them all: give each its own address "
           "first, one at a time, with only one of them connected)\n";
    learnt.status = EXIT_REFUSED;
    return learnt;
  }
  learnt.mac = macs.front().mac;
  learnt.mask = macs.front().mask;
  if (const std::string why = ElsewhereDetail(site, learnt.mac, options.oldIp, options.newIp);
      !why.empty()) {
    err << kPrefix << why << "; nothing was sent\n";
    learnt.status = EXIT_REFUSED;
    return learnt;
  }
  auto atNew = site.MacsAt(options.newIp);
  std::erase_if(atNew, [&](const SiteSurvey::MacAt& m) { return m.mac == learnt.mac; });
  if (options.newIp != options.oldIp && !atNew.empty()) {
    err << kPrefix << "new address " << FormatDottedQuad(options.newIp) << " is in use by "
        << MacList(atNew) << "; nothing was sent\n";
    learnt.status = EXIT_REFUSED;
  }
  return learnt;
}

void PrintSent(const ModifyOptions& options, const ModifyPlan& plan,
               const std::vector<std::uint32_t>& interfaces, std::ostream& out) {
  out << "sent the modify request for " << FormatDottedQuad(options.oldIp) << " from "
      << AddressList(interfaces) << ": ";
  if (options.dhcp) {
    out << "DHCP\n";
  } else {
    out << "new IP " << FormatDottedQuad(plan.newIp) << ", subnet mask "
        << FormatDottedQuad(options.subnetMask) << ", gateway " << FormatDottedQuad(plan.gateway)
        << (plan.gatewayCompleted ? " (filled in: the new address with 1 as its last part)" : "")
        << (plan.askedSegment ? " (another segment, confirmed by --yes)" : "") << "\n";
  }
}

// The probe of NEW before a single modify: a host there, or nothing known of it, refuses the
// modify unless --no-probe. Runs on a thread of its own, so that it can run while the search
// of --verify does.
class NewAddressProbe {
 public:
  NewAddressProbe(const ModifyOptions& options, std::uint32_t newIp)
      : m_newIp(newIp),
        m_wanted(!options.dhcp && !options.noProbe && newIp != options.oldIp) {
    // The device itself holds its own address: only a new one is probed.
    if (m_wanted) {
      m_thread = std::thread(
          [this, timeout = options.echoTimeout] { m_result = ProbeAddresses({m_newIp}, timeout).front(); });
    }
  }
  ~NewAddressProbe() {
    if (m_thread.joinable()) m_thread.join();
  }
  NewAddressProbe(const NewAddressProbe&) = delete;
  NewAddressProbe& operator=(const NewAddressProbe&) = delete;

  // EXIT_OK when the modify may be sent, else EXIT_REFUSED with the reason on `err`. A NEW
  // that could not be probed (from a computer with no route to its network, commonly) is
  // sent to, saying so: nothing is known of it, and it is not called free.
  int Verdict(std::ostream& err) {
    if (!m_wanted) return EXIT_OK;
    if (m_thread.joinable()) m_thread.join();
    const std::string text = FormatDottedQuad(m_newIp);
    switch (m_result.verdict) {
      case ProbeVerdict::Free:
        return EXIT_OK;
      case ProbeVerdict::Taken:
        err << kPrefix << "new address " << text << " is taken: " << EvidenceText(m_result.evidence)
            << "; nothing was sent (choose another address, or free this one first)\n";
        return EXIT_REFUSED;
      case ProbeVerdict::Unprobed:
        break;
    }
    err << kPrefix << "new address " << text << " was not probed: " << m_result.reason
        << "; whether a host holds it is not known\n";
    return EXIT_OK;
  }

 private:
  std::uint32_t m_newIp;
  bool m_wanted;
  ProbeResult m_result;
  std::thread m_thread;
};

// modify --verify of the one ONVIF device at OLD: the checks, then the calls and the check of
// the change (see OnvifChange.h).
int ModifyOnvif(const ModifyOptions& options, const ModifyPlan& plan,
                const std::vector<onvif::Sighting>& found, NewAddressProbe& probe,
                std::ostream& err, std::ostream& out) {
  const std::string old = FormatDottedQuad(options.oldIp);
  const std::string expected = FormatDottedQuad(plan.newIp);
  const onvif::Sighting* atOld = nullptr;
  if (std::string why; onvif::CheckSightings(found, options.oldIp, plan.newIp, &atOld, &why) !=
                       onvif::SightingsCheck::Ready) {
    err << kPrefix << why << "; nothing was sent\n";
    return EXIT_REFUSED;
  }
  if (const int status = probe.Verdict(err); status != EXIT_OK) return status;
  const auto prefix = onvif::PrefixOfMask(options.subnetMask);
  if (!prefix) {
    err << kPrefix << "the subnet mask " << FormatDottedQuad(options.subnetMask)
        << " is not contiguous; nothing was sent\n";
    return EXIT_REFUSED;
  }
  CredentialSource source = CredentialsFromFileOrEnvironment(options.credentialsFile);
  if (!source.error.empty()) {
    err << kPrefix << source.error << "; nothing was sent\n";
    return EXIT_USAGE;
  }
  if (!source.credentials) source.credentials = CredentialsFromTerminal(old);
  const onvif::Sighting& device = *atOld;
  onvif::OnvifChangeRequest request;
  request.device = device;
  request.oldIp = options.oldIp;
  request.newIp = plan.newIp;
  request.prefix = *prefix;
  if (options.gateway) request.gateway = plan.gateway;
  request.credentials = source.credentials ? &*source.credentials : nullptr;
  request.verifyWait = options.verifyWait;
  const onvif::OnvifChangeOutcome outcome = onvif::ChangeOnvifAddress(request);
  if (source.credentials) source.credentials->password.Wipe();
  const std::string endpoint = Printable(device.endpoint.address.left(100).toStdString());
  if (outcome.changed) {
    out << "sent the ONVIF change for " << old << " (" << endpoint << ") from "
        << FormatDottedQuad(device.localAddress) << ": new IP " << expected << ", prefix length "
        << *prefix;
    if (options.gateway) out << ", gateway " << FormatDottedQuad(plan.gateway);
    out << (outcome.rebootNeeded ? ", then SystemReboot (the device answered RebootNeeded)" : "")
        << "\n";
  }
  switch (outcome.verdict) {
    case onvif::OnvifVerdict::Verified:
      out << "the device " << endpoint;
      if (outcome.mac) out << " (" << MacText(*outcome.mac) << ")";
      out << " answers at " << expected << "\n";
      return EXIT_OK;
    case onvif::OnvifVerdict::NeedsCredentials:
      out.flush();
      err << kPrefix << outcome.detail << " (give --credentials FILE, or "
          << ONVIF_USER_VARIABLE << " and " << ONVIF_PASSWORD_VARIABLE
          << ", or run on a terminal)\n";
      return EXIT_USAGE;
    default:
      out.flush();
      err << kPrefix << outcome.detail << "\n";
      return EXIT_NEGATIVE;
  }
}

int Modify(const ModifyOptions& options, std::ostream& out, std::ostream& err) {
  if (options.plan) return RunPlan(options, out, err);
  const ModifyPlan plan = PlanModify(options);
  if (plan.refused) {
    err << kPrefix << plan.refusal << "; nothing was sent";
    if (plan.askedSegment) err << " (correct --gateway, or give --yes to send it as it is)";
    err << "\n";
    return EXIT_REFUSED;
  }
  const NetworkChoice network = ChooseNetwork(options.network);
  if (network.exitCode != EXIT_OK) {
    err << kPrefix << network.error << "\n";
    return network.exitCode;
  }
  NewAddressProbe probe(options, plan.newIp);
  if (!options.verify) {
    if (const int status = probe.Verdict(err); status != EXIT_OK) return status;
    const std::vector<std::uint32_t> interfaces =
        SendFromEveryAddress(network.settings, {plan.request});
    if (interfaces.empty()) {
      err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
      return EXIT_NETWORK;
    }
    PrintSent(options, plan, interfaces, out);
    return EXIT_OK;
  }
  Progress progress(err, Progress::ModeFor(err, options.progress));
  // ONVIF discovery beside the search at OLD, for the same wait.
  std::vector<onvif::Sighting> onvifFound;
  std::thread onvifSearch;
  if (!options.mac) {
    onvifSearch = std::thread([&] {
      onvifFound = onvif::DiscoverEndpoints(options.wait, network.settings.addresses);
    });
  }
  const auto joinOnvif = [&] {
    if (onvifSearch.joinable()) onvifSearch.join();
  };
  const LearntDevice device = LearnDevice(options, network.settings, progress, err, [&] {
    joinOnvif();
    return std::any_of(onvifFound.begin(), onvifFound.end(), [&](const onvif::Sighting& s) {
      return onvif::SightingAt(s, options.oldIp);
    });
  });
  joinOnvif();
  if (device.status == ONVIF_AT_OLD) {
    return ModifyOnvif(options, plan, onvifFound, probe, err, out);
  }
  if (device.status != EXIT_OK) return device.status;
  if (const int status = probe.Verdict(err); status != EXIT_OK) return status;
  const std::string mac = MacText(device.mac);
  const std::string expected = FormatDottedQuad(plan.newIp);

  // A device takes a new address by restarting: search again about once a second, for the
  // whole wait, to see that MAC answer from NEW alone, and no longer at OLD.
  const bool unverifiable =
      OnlyGatewayChanges(options.oldIp, plan.newIp, options.subnetMask, device.mask);
  std::vector<ChangeTarget> targets;
  if (!unverifiable) targets.push_back({options.oldIp, plan.newIp, options.subnetMask, device.mac});
  ChangeVerifier verifier(targets);
  std::vector<std::uint32_t> interfaces;
  SendAndVerify({plan.request}, 0, options.verifyWait, network.settings, verifier, progress,
                &interfaces);
  progress.Clear();
  if (interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  PrintSent(options, plan, interfaces, out);
  if (unverifiable) {
    out.flush();
    err << kPrefix << "the change cannot be verified: only the gateway changes, and no reply "
                      "carries it\n";
    return EXIT_NEGATIVE;
  }
  if (verifier.Verified(0)) {
    out << "the device " << mac << " answers at " << expected << "\n";
    return EXIT_OK;
  }
  out.flush();
  err << kPrefix << NotVerifiedDetail(verifier, 0, targets.front(), options.verifyWait) << "\n";
  return EXIT_NEGATIVE;
}

int Ping(const PingOptions& options, std::ostream& out, std::ostream& err) {
  if (const auto refusal = PingRefusal(options.address, LocalBroadcastAddresses())) {
    err << kPrefix << *refusal << " (see telvio-cli --help)\n";
    return EXIT_USAGE;
  }
  const std::string text = FormatDottedQuad(options.address);
  const ProbeResult probe = ProbeAddress(text.c_str(), options.echoTimeout);
  switch (probe.verdict) {
    case ProbeVerdict::Taken:
      out << text << " is taken: " << EvidenceText(probe.evidence) << "\n";
      return EXIT_OK;
    case ProbeVerdict::Free:
      out << text << " is free: no host answered an ICMP echo\n";
      return EXIT_NEGATIVE;
    case ProbeVerdict::Unprobed:
      break;
  }
  err << kPrefix << text << " was not probed: " << probe.reason
      << "; whether a host holds it is not known\n";
  return EXIT_UNPROBED;
}

// The command's own status, whatever became of its output.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParseResult parsed = ParseArguments(args);
  if (!parsed.command) {
    err << kPrefix << parsed.error << " (see telvio-cli --help)\n";
    return EXIT_USAGE;
  }
  const Command& command = *parsed.command;
  switch (command.kind) {
    case CommandKind::Help:
      out << UsageText();
      return EXIT_OK;
    case CommandKind::Version:
      out << VersionText();
      return EXIT_OK;
    default:
      break;
  }
  int status = EXIT_OK;
  switch (command.kind) {
    case CommandKind::Search:
      status = Search(command.search, out, err);
      break;
    case CommandKind::Modify:
      status = Modify(command.modify, out, err);
      break;
    case CommandKind::Watch:
      status = RunWatch(command.watch, out, err);
      break;
    default:
      status = Ping(command.ping, out, err);
      break;
  }
  return status;
}

// errno of the failed write when the stream knows it, else 0.
int WriteError(const std::ostream& out) {
  const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
  return descriptor != nullptr ? descriptor->error() : 0;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const int status = RunCommand(args, out, err);
  out.flush();
  if (out) return status;
  const int reason = WriteError(out);
  // The reader has gone, as with "| head": what it wanted it has.
  if (reason == EPIPE) return status;
  err << kPrefix << "cannot write to standard output";
  if (reason != 0) err << ": " << std::error_code(reason, std::generic_category()).message();
  err << "\n";
  return EXIT_OUTPUT;
}

}  // namespace cli
