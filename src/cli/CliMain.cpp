#include "cli/CliMain.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "cli/CliOptions.h"
#include "cli/CommissionPlan.h"
#include "cli/DeviceSearch.h"
#include "cli/ModifyPlan.h"
#include "cli/NetworkChoice.h"
#include "cli/OutputFormat.h"
#include "cli/PingTarget.h"
#include "cli/StandardOutput.h"
#include "cli/Watch.h"
#include "core/address/DottedQuad.h"
#include "core/config/ProbeAddress.h"
#include "core/discovery/DiscoveryEngine.h"
#include "core/platform/NetworkLibrary.h"
#include "core/text/TextCodec.h"

namespace cli {
namespace {

constexpr char kPrefix[] = "telvio-cli: ";

// Matches every network start with a cleanup, as the window's application object does.
class NetworkSession {
 public:
  NetworkSession() {
    platform::WSADATA data;
    m_started = platform::WSAStartup(platform::MAKEWORD(2, 2), &data) == 0;
    m_ok = m_started && IsNetworkVersion22(data.wVersion);
  }
  ~NetworkSession() {
    if (m_started) platform::WSACleanup();
  }
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool m_started = false;
  bool m_ok = false;
};

std::string AddressList(const std::vector<std::uint32_t>& addresses) {
  std::string out;
  for (const auto address : addresses) out += (out.empty() ? "" : ", ") + FormatDottedQuad(address);
  return out;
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

// What the kernel granted on each socket, for --verbose.
void ReportSockets(const std::vector<discovery::SocketReport>& sockets, int requested,
                   std::ostream& err) {
  for (const discovery::SocketReport& socket : sockets) {
    err << kPrefix << (socket.localAddress == 0 ? "broadcast listener 0.0.0.0:" : "socket ")
        << (socket.localAddress == 0 ? "" : FormatDottedQuad(socket.localAddress) + ":")
        << socket.port << ": receive buffer " << socket.receiveBuffer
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
  if (options.format == Format::Jsonl) {
    // Each row as it arrives; a reader that has gone or a failed write ends the search.
    streamRow = [&out](const DeviceRecord& record) {
      out << JsonRecord(record) << '\n';
      out.flush();
      return static_cast<bool>(out);
    };
  }
  std::vector<discovery::SocketReport> sockets;
  SearchLimits limits = LimitsOf(options);
  if (options.maxRows) limits.maxRows = *options.maxRows;
  const SearchOutcome outcome =
      RunSearch(limits, options.all, network.settings, streamRow, &sockets);
  if (options.verbose) ReportSockets(sockets, network.settings.receiveBuffer, err);
  if (outcome.interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to search from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  if (outcome.dropped > 0) {
    err << kPrefix << outcome.dropped << " repl" << (outcome.dropped == 1 ? "y" : "ies")
        << " dropped past the bound of " << limits.maxRows << " rows (--max-rows N)\n";
  }
  if (options.format == Format::Jsonl) {
    if (out) out << JsonlSummary(outcome);
  } else {
    out << FormatSearch(outcome, options);
  }
  return EXIT_OK;
}

std::string Join(const std::vector<QString>& texts) {
  std::string out;
  for (const QString& text : texts) {
    out += (out.empty() ? "" : ", ") + TerminalSafe(text).toStdString();
  }
  return out;
}

// The MAC of the one device at OLD_IP, or the exit status that refuses the modify.
int LearnDevice(const ModifyOptions& options, const discovery::SocketSettings& sockets,
                std::string* mac, std::ostream& err) {
  if (options.mac) {
    *mac = *options.mac;
    return EXIT_OK;
  }
  const SearchOutcome outcome = RunSearch(LimitsOf(options), true, sockets);
  if (outcome.interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }
  const std::string old = FormatDottedQuad(options.oldIp);
  const std::vector<QString> macs = MacsAt(outcome, QString::fromStdString(old));
  if (macs.empty()) {
    err << kPrefix << "no device answers at " << old << " within " << Seconds(options.wait)
        << "; nothing was sent (name the device with --mac MAC)\n";
    return EXIT_REFUSED;
  }
  if (macs.size() > 1) {
    err << kPrefix << macs.size() << " devices answer at " << old << " (" << Join(macs)
        << "); nothing was sent (name one with --mac MAC; the request reaches them all)\n";
    return EXIT_REFUSED;
  }
  *mac = macs.front().toStdString();
  return EXIT_OK;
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
  std::string mac;
  if (options.verify) {
    const int status = LearnDevice(options, network.settings, &mac, err);
    if (status != EXIT_OK) return status;
  }
  const std::vector<std::uint32_t> interfaces =
      SendFromEveryAddress(network.settings, {plan.request});
  if (interfaces.empty()) {
    err << kPrefix << "no local IPv4 address to send from; nothing was sent\n";
    return EXIT_NETWORK;
  }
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
  if (!options.verify) return EXIT_OK;
  out.flush();

  // A device takes a new address by restarting: search again about once a second until the
  // learnt MAC, and only that one, answers at NEW.
  const QString expected = QString::fromStdString(FormatDottedQuad(plan.newIp));
  const QString wanted = QString::fromStdString(mac);
  SearchLimits limits;
  limits.wait = options.verifyWait;
  limits.repeat = std::chrono::seconds(1);
  bool answered = false;
  std::vector<QString> others;
  RunSearch(limits, true, network.settings, [&](const DeviceRecord& record) {
    if (record.row.cells[COL_IP_ADDRESS] != expected) return true;
    const QString& from = record.row.cells[COL_MAC];
    if (from == wanted) {
      answered = true;
      return false;
    }
    if (std::find(others.begin(), others.end(), from) == others.end()) others.push_back(from);
    return true;
  });
  if (answered) {
    out << "the device " << mac << " answers at " << expected.toStdString() << "\n";
    return EXIT_OK;
  }
  err << kPrefix << "the device " << mac << " does not answer at " << expected.toStdString()
      << " within " << Seconds(options.verifyWait);
  if (!others.empty()) {
    err << " (" << Join(others) << " answer" << (others.size() == 1 ? "s" : "") << " there)";
  }
  err << "\n";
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
      out << text << " is taken: a host answers an ICMP echo there\n";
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
  NetworkSession network;
  if (!network.ok()) {
    err << kPrefix << "the network library could not be started\n";
    return EXIT_NETWORK;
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
