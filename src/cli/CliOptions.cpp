#include "cli/CliOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "cli/CliReference.h"
#include "core/config/DottedQuad.h"
#include "core/config/ReplyLimit.h"
#include "core/devices/DeviceListColumns.h"
#include "core/discovery/NetworkSettings.h"
#include "core/text/TextCodec.h"

namespace cli {
namespace {

// The command bits whose options a command accepts: modify takes those of --plan too, and
// its checks say which belong to which form.
unsigned OptionBits(CommandKind kind) {
  switch (kind) {
    case CommandKind::Search:
      return ON_SEARCH;
    case CommandKind::Modify:
      return ON_MODIFY | ON_PLAN;
    case CommandKind::Watch:
      return ON_WATCH;
    case CommandKind::Ping:
      return ON_PING;
    default:
      return 0;
  }
}

// The row of an option that the command accepts (for modify: that of --plan for --format).
const OptionDoc& Option(CommandKind kind, std::string_view name) {
  const unsigned bits = OptionBits(kind);
  for (const unsigned bit : {ON_SEARCH, ON_PLAN, ON_MODIFY, ON_WATCH, ON_PING}) {
    if ((bits & bit) == 0) continue;
    if (const OptionDoc* option = FindOption(name, bit)) return *option;
  }
  static const OptionDoc none;
  return none;
}

// The error for a value that the option refuses; names an option of any command whose row
// states the same value (every row of one name but --format does).
std::string Refused(std::string_view name, std::string_view value) {
  return RefusedValue(*FindOption(name, ON_NETWORK), value);
}

struct Parsed {
  std::map<std::string, std::string> options;  // name -> value ("" for flags; the last one)
  std::map<std::string, std::vector<std::string>> repeated;  // every value, in order
  std::vector<std::string> positionals;
};

bool SplitArguments(CommandKind kind, const std::vector<std::string>& args, std::size_t first,
                    Parsed* parsed, std::string* error) {
  bool onlyPositionals = false;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyPositionals || arg.size() < 2 || arg[0] != '-') {
      parsed->positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositionals = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionDoc& spec = Option(kind, name);
    if (spec.name.empty()) {
      *error = "unknown option " + Printable(name);
      return false;
    }
    if (parsed->options.count(name) != 0 && !spec.repeatable) {
      *error = name + " given twice";
      return false;
    }
    if (!spec.value.empty()) {
      if (!value) {
        // An option after it is not its value: "--plan --dry-run" names no file.
        if (i + 1 >= args.size() || !Option(kind, args[i + 1]).name.empty()) {
          *error = name + " needs a value";
          return false;
        }
        value = args[++i];
      }
    } else if (value) {
      *error = name + " takes no value";
      return false;
    }
    parsed->options[name] = value.value_or("");
    if (spec.repeatable) parsed->repeated[name].push_back(*value);
  }
  return true;
}

bool NetworkOption(const Parsed& parsed, NetworkOptions* network, std::string* error) {
  if (const auto it = parsed.options.find("--receive-buffer"); it != parsed.options.end()) {
    network->receiveBuffer = discovery::ParseReceiveBuffer(it->second);
    if (!network->receiveBuffer) {
      *error = Refused("--receive-buffer", it->second);
      return false;
    }
  }
  if (const auto it = parsed.options.find("--source-port"); it != parsed.options.end()) {
    const auto port = discovery::ParsePort(it->second);
    if (!port) {
      *error = Refused("--source-port", it->second);
      return false;
    }
    network->sourcePort = *port;
  }
  if (const auto it = parsed.repeated.find("--interface"); it != parsed.repeated.end()) {
    for (const std::string& name : it->second) {
      if (name.empty()) {
        *error = "--interface: empty name";
        return false;
      }
    }
    network->interfaces = it->second;
  }
  return true;
}

bool AddressOption(const Parsed& parsed, const std::string& name, std::uint32_t* out,
                   std::string* error) {
  const auto it = parsed.options.find(name);
  if (it == parsed.options.end()) return true;
  const auto value = ParseStrictDottedQuad(it->second);
  if (!value) {
    *error = Refused(name, it->second);
    return false;
  }
  *out = *value;
  return true;
}

bool GatewayOption(const Parsed& parsed, std::optional<std::uint32_t>* out, std::string* error) {
  if (parsed.options.count("--gateway") == 0) return true;
  std::uint32_t value = 0;
  if (!AddressOption(parsed, "--gateway", &value, error)) return false;
  *out = value;
  return true;
}

bool SecondsOption(const Parsed& parsed, const std::string& name, std::chrono::milliseconds* out,
                   std::string* error) {
  const auto it = parsed.options.find(name);
  if (it == parsed.options.end()) return true;
  const auto value = ParseWaitSeconds(it->second);
  if (!value) {
    *error = Refused(name, it->second);
    return false;
  }
  *out = *value;
  return true;
}

// --echo-timeout: how long an echo probe waits for its reply.
bool EchoTimeoutOption(const Parsed& parsed, std::chrono::milliseconds* out, std::string* error) {
  const auto it = parsed.options.find("--echo-timeout");
  if (it == parsed.options.end()) return true;
  const auto value = ParseWaitSeconds(it->second);
  if (!value || *value < SHORTEST_ECHO_TIMEOUT || *value > LONGEST_ECHO_TIMEOUT) {
    *error = RefusedValue(*FindOption("--echo-timeout", ON_PING), it->second);
    return false;
  }
  *out = *value;
  return true;
}

// --wait, --expect and --settle: when a search ends.
bool LimitOptions(const Parsed& parsed, std::chrono::milliseconds* wait, std::size_t* expect,
                  std::optional<std::chrono::milliseconds>* settle, std::string* error) {
  if (!SecondsOption(parsed, "--wait", wait, error)) return false;
  if (const auto it = parsed.options.find("--expect"); it != parsed.options.end()) {
    const auto count = ParseRowCount(it->second);
    if (!count) {
      *error = Refused("--expect", it->second);
      return false;
    }
    *expect = *count;
  }
  if (parsed.options.count("--settle") != 0) {
    std::chrono::milliseconds quiet{0};
    if (!SecondsOption(parsed, "--settle", &quiet, error)) return false;
    *settle = quiet;
  }
  return true;
}

// --format, among the formats of the command's row (bit).
bool FormatOption(const Parsed& parsed, unsigned bit, Format* out, std::string* error) {
  const auto it = parsed.options.find("--format");
  if (it == parsed.options.end()) return true;
  static const std::map<std::string, Format, std::less<>> formats = {{"table", Format::Table},
                                                                     {"json", Format::Json},
                                                                     {"csv", Format::Csv},
                                                                     {"jsonl", Format::Jsonl}};
  const OptionDoc& option = *FindOption("--format", bit);
  const auto known = std::find(option.choices.begin(), option.choices.end(), it->second);
  if (known == option.choices.end()) {
    *error = RefusedValue(option, it->second);
    return false;
  }
  *out = formats.find(*known)->second;
  return true;
}

// modify --plan FILE: the rows name the addresses, and every row is verified.
bool BuildPlan(const Parsed& parsed, ModifyOptions* modify, std::string* error) {
  if (!parsed.positionals.empty()) {
    *error = "modify --plan takes no OLD_IP: the plan names the devices";
    return false;
  }
  for (const char* name : {"--ip", "--mask", "--gateway", "--dhcp", "--verify", "--mac"}) {
    if (parsed.options.count(name) != 0) {
      *error = std::string("--plan cannot be combined with ") + name;
      return false;
    }
  }
  modify->plan = parsed.options.at("--plan");
  if (modify->plan->empty()) {
    *error = "--plan: empty file name";
    return false;
  }
  modify->yes = parsed.options.count("--yes") != 0;
  modify->dryRun = parsed.options.count("--dry-run") != 0;
  if (const auto it = parsed.options.find("--credentials"); it != parsed.options.end()) {
    modify->credentialsFile = it->second;
  }
  if (const auto it = parsed.options.find("--rate"); it != parsed.options.end()) {
    const auto rate = ParseDecimalCount(it->second, MOST_MODIFY_RATE);
    if (!rate) {
      *error = Refused("--rate", it->second);
      return false;
    }
    modify->rate = static_cast<unsigned>(*rate);
  }
  return FormatOption(parsed, ON_PLAN, &modify->format, error) &&
         LimitOptions(parsed, &modify->wait, &modify->expect, &modify->settle, error) &&
         SecondsOption(parsed, "--verify-wait", &modify->verifyWait, error) &&
         EchoTimeoutOption(parsed, &modify->echoTimeout, error) &&
         NetworkOption(parsed, &modify->network, error);
}

bool ProtocolOption(const Parsed& parsed, ProtocolChoice* protocol, std::string* error) {
  const auto it = parsed.options.find("--protocol");
  if (it == parsed.options.end()) return true;
  if (it->second == "all") {
    *protocol = ProtocolChoice::All;
  } else if (it->second == "native") {
    *protocol = ProtocolChoice::Native;
  } else if (it->second == "onvif") {
    *protocol = ProtocolChoice::Onvif;
  } else {
    *error = Refused("--protocol", it->second);
    return false;
  }
  return true;
}

bool BuildWatch(const Parsed& parsed, WatchOptions* watch, std::string* error) {
  if (!parsed.positionals.empty()) {
    *error = "watch takes no argument: " + Printable(parsed.positionals.front());
    return false;
  }
  if (const auto it = parsed.options.find("--interval"); it != parsed.options.end()) {
    const auto interval = ParseWaitSeconds(it->second);
    if (!interval || *interval < SHORTEST_WATCH_INTERVAL) {
      *error = Refused("--interval", it->second);
      return false;
    }
    watch->interval = *interval;
  }
  if (const auto it = parsed.options.find("--max-rows"); it != parsed.options.end()) {
    watch->maxRows = ParseRowLimit(it->second);
    if (!watch->maxRows) {
      *error = Refused("--max-rows", it->second);
      return false;
    }
  }
  return SecondsOption(parsed, "--moved-within", &watch->movedWithin, error) &&
         FormatOption(parsed, ON_WATCH, &watch->format, error) &&
         ProtocolOption(parsed, &watch->protocol, error) &&
         NetworkOption(parsed, &watch->network, error);
}

bool BuildSearch(const Parsed& parsed, SearchOptions* search, std::string* error) {
  if (!parsed.positionals.empty()) {
    *error = "search takes no argument: " + Printable(parsed.positionals.front());
    return false;
  }
  if (!LimitOptions(parsed, &search->wait, &search->expect, &search->settle, error)) return false;
  if (!FormatOption(parsed, ON_SEARCH, &search->format, error)) return false;
  search->all = parsed.options.count("--all") != 0;
  if (const auto it = parsed.options.find("--encoding"); it != parsed.options.end()) {
    if (!platform::IsUsableCodePage(it->second)) {
      *error = Refused("--encoding", it->second);
      return false;
    }
    search->encoding = it->second;
  }
  if (const auto it = parsed.options.find("--max-rows"); it != parsed.options.end()) {
    search->maxRows = ParseRowLimit(it->second);
    if (!search->maxRows) {
      *error = Refused("--max-rows", it->second);
      return false;
    }
  }
  if (!ProtocolOption(parsed, &search->protocol, error)) return false;
  if (const auto it = parsed.options.find("--sort"); it != parsed.options.end()) {
    search->sortColumn = ParseSortColumn(it->second);
    if (!search->sortColumn) {
      *error = RefusedValue(*FindOption("--sort", ON_SEARCH), it->second);
      return false;
    }
  }
  search->descending = parsed.options.count("--descending") != 0;
  if (search->descending && !search->sortColumn) {
    *error = "--descending is for --sort";
    return false;
  }
  if (const auto it = parsed.repeated.find("--in"); it != parsed.repeated.end()) {
    for (const std::string& text : it->second) {
      const auto subnet = ParseSubnet(text);
      if (!subnet) {
        *error = Refused("--in", text);
        return false;
      }
      search->in.push_back(*subnet);
    }
  }
  search->verbose = parsed.options.count("--verbose") != 0;
  search->csvRaw = parsed.options.count("--csv-raw") != 0;
  if (search->csvRaw && search->format != Format::Csv) {
    *error = "--csv-raw is for --format csv";
    return false;
  }
  return NetworkOption(parsed, &search->network, error);
}

bool BuildModify(const Parsed& parsed, ModifyOptions* modify, std::string* error) {
  modify->progress = parsed.options.count("--progress") != 0;
  if (parsed.options.count("--plan") != 0) return BuildPlan(parsed, modify, error);
  for (const char* name : {"--dry-run", "--format", "--rate"}) {
    if (parsed.options.count(name) != 0) {
      *error = std::string(name) + " is for --plan";
      return false;
    }
  }
  if (parsed.positionals.size() != 1) {
    *error = parsed.positionals.empty()
                 ? "modify needs the device's current address (OLD_IP)"
                 : "modify takes one address, not " + std::to_string(parsed.positionals.size());
    return false;
  }
  const auto oldIp = ParseStrictDottedQuad(parsed.positionals[0]);
  if (!oldIp) {
    *error = "OLD_IP: not an IPv4 address: " + Printable(parsed.positionals[0]);
    return false;
  }
  modify->oldIp = *oldIp;
  const auto has = [&](const char* name) { return parsed.options.count(name) != 0; };
  modify->dhcp = has("--dhcp");
  modify->yes = has("--yes");
  modify->verify = has("--verify");
  modify->noProbe = has("--no-probe");
  if (modify->dhcp) {
    for (const char* name : {"--ip", "--mask", "--gateway", "--no-probe", "--echo-timeout"}) {
      if (has(name)) {
        *error = std::string("--dhcp cannot be combined with ") + name;
        return false;
      }
    }
    if (modify->verify) {
      *error = "--verify needs --ip: with --dhcp the new address is not known";
      return false;
    }
  } else {
    if (!has("--ip") || !has("--mask")) {
      *error = "modify needs --ip NEW and --mask MASK, or --dhcp";
      return false;
    }
  }
  for (const char* name : {"--wait", "--expect", "--settle", "--verify-wait", "--mac", "--credentials"}) {
    if (has(name) && !modify->verify) {
      *error = std::string(name) + " is for --verify";
      return false;
    }
  }
  if (const auto it = parsed.options.find("--mac"); it != parsed.options.end()) {
    for (const char* name : {"--wait", "--expect", "--settle", "--credentials"}) {
      if (has(name)) {
        *error = std::string("--mac replaces the search at OLD_IP: no ") + name + " with it";
        return false;
      }
    }
    modify->mac = ParseMacAddress(it->second);
    // (ONVIF devices are found by the search: --mac names a native device.)
    if (!modify->mac) {
      *error = Refused("--mac", it->second);
      return false;
    }
  }
  if (const auto it = parsed.options.find("--credentials"); it != parsed.options.end()) {
    modify->credentialsFile = it->second;
  }
  return AddressOption(parsed, "--ip", &modify->newIp, error) &&
         AddressOption(parsed, "--mask", &modify->subnetMask, error) &&
         GatewayOption(parsed, &modify->gateway, error) &&
         LimitOptions(parsed, &modify->wait, &modify->expect, &modify->settle, error) &&
         SecondsOption(parsed, "--verify-wait", &modify->verifyWait, error) &&
         EchoTimeoutOption(parsed, &modify->echoTimeout, error) &&
         NetworkOption(parsed, &modify->network, error);
}

bool BuildPing(const Parsed& parsed, PingOptions* ping, std::string* error) {
  if (parsed.positionals.size() != 1) {
    *error = "ping needs exactly one ADDRESS";
    return false;
  }
  const auto address = ParseStrictDottedQuad(parsed.positionals[0]);
  if (!address) {
    *error = "ADDRESS: not an IPv4 address: " + Printable(parsed.positionals[0]);
    return false;
  }
  ping->address = *address;
  return EchoTimeoutOption(parsed, &ping->echoTimeout, error);
}

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args) {
  ParseResult result;
  if (args.empty()) {
    result.error = "no command given";
    return result;
  }
  // Help wins wherever it stands, so that "telvio-cli modify --help" never sends anything.
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      result.command = Command{CommandKind::Help, {}, {}, {}, {}};
      return result;
    }
  }
  const std::string& word = args[0];
  Command command;
  if (word == "--version" || word == "-V") {
    if (args.size() > 1) {
      result.error = "--version takes no argument";
      return result;
    }
    command.kind = CommandKind::Version;
    result.command = command;
    return result;
  }
  if (word == "search") {
    command.kind = CommandKind::Search;
  } else if (word == "modify") {
    command.kind = CommandKind::Modify;
  } else if (word == "ping") {
    command.kind = CommandKind::Ping;
  } else if (word == "watch") {
    command.kind = CommandKind::Watch;
  } else {
    result.error =
        (word.rfind('-', 0) == 0 ? "unknown option " : "unknown command ") + Printable(word);
    return result;
  }
  Parsed parsed;
  std::string error;
  bool ok = SplitArguments(command.kind, args, 1, &parsed, &error);
  if (ok) {
    switch (command.kind) {
      case CommandKind::Search:
        ok = BuildSearch(parsed, &command.search, &error);
        break;
      case CommandKind::Modify:
        ok = BuildModify(parsed, &command.modify, &error);
        break;
      case CommandKind::Watch:
        ok = BuildWatch(parsed, &command.watch, &error);
        break;
      default:
        ok = BuildPing(parsed, &command.ping, &error);
        break;
    }
  }
  if (ok) {
    result.command = command;
  } else {
    result.error = error;
  }
  return result;
}

std::optional<std::chrono::milliseconds> ParseWaitSeconds(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::size_t wholeDigits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (++wholeDigits > 4) return std::nullopt;
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  std::uint64_t millis = whole * 1000;
  std::size_t fractionDigits = 0;
  bool belowMillis = false;  // a non-zero digit past the milliseconds
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::uint64_t scale = 100;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      millis += static_cast<std::uint64_t>(text[i] - '0') * scale;
      if (scale == 0 && text[i] != '0') belowMillis = true;
      scale /= 10;
      ++fractionDigits;
      ++i;
    }
    if (fractionDigits == 0) return std::nullopt;
  }
  if (i != text.size() || wholeDigits + fractionDigits == 0) return std::nullopt;
  // Below the limit the rest of a millisecond is dropped; at the limit it would exceed it.
  const auto longest = static_cast<std::uint64_t>(LONGEST_WAIT.count());
  if (millis > longest || (millis == longest && belowMillis)) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

std::optional<std::size_t> ParseRowCount(std::string_view text) {
  return ParseDecimalCount(text, MOST_EXPECTED_ROWS);
}

std::optional<std::string> ParseMacAddress(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (text.size() != 17) return std::nullopt;
  std::string mac;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      // One kind of separator throughout.
      if (c != text[2] || (c != ':' && c != '-')) return std::nullopt;
      mac += ':';
      continue;
    }
    const char upper = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    if (std::string_view(kHex).find(upper) == std::string_view::npos) return std::nullopt;
    mac += upper;
  }
  return mac;
}

std::optional<Subnet> ParseSubnet(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = ParseStrictDottedQuad(std::string(text.substr(0, slash)));
  const std::string_view length = text.substr(slash + 1);
  std::optional<std::size_t> prefix;
  if (length == "0") {
    prefix = 0;
  } else {
    prefix = ParseDecimalCount(length, 32);
  }
  if (!address || !prefix) return std::nullopt;
  const Subnet subnet{*address, static_cast<int>(*prefix)};
  if (!subnet.Contains(*address)) return std::nullopt;
  return subnet;
}

std::optional<int> ParseSortColumn(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kColumns[] = {
      {"model", COL_MODEL},         {"device-name", COL_DEVICE_NAME}, {"ip", COL_IP_ADDRESS},
      {"mask", COL_SUBNET_MASK},    {"mac", COL_MAC},                 {"http-port", COL_HTTP_PORT},
      {"rtsp-port", COL_RTSP_PORT}, {"channels", COL_CHANNELS},
  };
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, column] : kColumns) {
    if (lower == name) return column;
  }
  return std::nullopt;
}

std::string UsageText() { return HelpText(); }

std::string VersionText() { return std::string("telvio-cli ") + TELVIO_VERSION + "\n"; }

}  // namespace cli
