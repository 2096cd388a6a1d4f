#include "cli/CliOptions.h"

#include <charconv>
#include <map>
#include <set>

#include "core/address/DottedQuad.h"
#include "core/config/ReplyLimit.h"
#include "core/discovery/NetworkSettings.h"
#include "core/platform/TextCodec.h"

namespace cli {
namespace {

struct OptionSpec {
  bool takesValue;
  bool repeatable = false;
};

// The options each command accepts; anything else is an error.
const std::map<std::string, OptionSpec>& OptionsOf(CommandKind kind) {
  static const std::map<std::string, OptionSpec> search = {
      {"--wait", {true}},        {"--format", {true}},          {"--all", {false}},
      {"--encoding", {true}},    {"--verbose", {false}},        {"--receive-buffer", {true}},
      {"--source-port", {true}}, {"--interface", {true, true}}, {"--csv-raw", {false}},
      {"--expect", {true}},      {"--settle", {true}},          {"--max-rows", {true}}};
  static const std::map<std::string, OptionSpec> modify = {
      {"--ip", {true}},          {"--mask", {true}},
      {"--gateway", {true}},     {"--dhcp", {false}},
      {"--yes", {false}},        {"--verify", {false}},
      {"--wait", {true}},        {"--receive-buffer", {true}},
      {"--source-port", {true}}, {"--interface", {true, true}},
      {"--expect", {true}},      {"--settle", {true}},
      {"--verify-wait", {true}}, {"--mac", {true}},
      {"--plan", {true}},        {"--dry-run", {false}},
      {"--format", {true}}};
  static const std::map<std::string, OptionSpec> watch = {{"--interval", {true}},
                                                          {"--format", {true}},
                                                          {"--receive-buffer", {true}},
                                                          {"--source-port", {true}},
                                                          {"--interface", {true, true}}};
  static const std::map<std::string, OptionSpec> none;
  switch (kind) {
    case CommandKind::Search:
      return search;
    case CommandKind::Modify:
      return modify;
    case CommandKind::Watch:
      return watch;
    default:
      return none;
  }
}

struct Parsed {
  std::map<std::string, std::string> options;  // name -> value ("" for flags; the last one)
  std::map<std::string, std::vector<std::string>> repeated;  // every value, in order
  std::vector<std::string> positionals;
};

bool SplitArguments(CommandKind kind, const std::vector<std::string>& args, std::size_t first,
                    Parsed* parsed, std::string* error) {
  const auto& known = OptionsOf(kind);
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
    const auto spec = known.find(name);
    if (spec == known.end()) {
      *error = "unknown option " + Printable(name);
      return false;
    }
    if (parsed->options.count(name) != 0 && !spec->second.repeatable) {
      *error = name + " given twice";
      return false;
    }
    if (spec->second.takesValue) {
      if (!value) {
        if (i + 1 >= args.size()) {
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
    if (spec->second.repeatable) parsed->repeated[name].push_back(*value);
  }
  return true;
}

bool NetworkOption(const Parsed& parsed, NetworkOptions* network, std::string* error) {
  if (const auto it = parsed.options.find("--receive-buffer"); it != parsed.options.end()) {
    network->receiveBuffer = discovery::ParseReceiveBuffer(it->second);
    if (!network->receiveBuffer) {
      *error = "--receive-buffer: not a number of bytes from 1 to " +
               std::to_string(discovery::LARGEST_RECEIVE_BUFFER_BYTES) + ": " +
               Printable(it->second);
      return false;
    }
  }
  if (const auto it = parsed.options.find("--source-port"); it != parsed.options.end()) {
    const auto port = discovery::ParsePort(it->second);
    if (!port) {
      *error = "--source-port: not a port from 1 to 65535: " + Printable(it->second);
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
    *error = name + ": not an IPv4 address: " + Printable(it->second);
    return false;
  }
  *out = *value;
  return true;
}

bool SecondsOption(const Parsed& parsed, const std::string& name, std::chrono::milliseconds* out,
                   std::string* error) {
  const auto it = parsed.options.find(name);
  if (it == parsed.options.end()) return true;
  const auto value = ParseWaitSeconds(it->second);
  if (!value) {
    *error = name + ": not a number of seconds from 0 to 3600: " + Printable(it->second);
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
      *error = "--expect: not a number of rows from 1 to " + std::to_string(MOST_EXPECTED_ROWS) +
               ": " + Printable(it->second);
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

// --format, among the formats the command has (their names in the error's order).
bool FormatOption(const Parsed& parsed, const std::vector<std::pair<std::string, Format>>& known,
                  Format* out, std::string* error) {
  const auto it = parsed.options.find("--format");
  if (it == parsed.options.end()) return true;
  std::string names;
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].first == it->second) {
      *out = known[i].second;
      return true;
    }
    names += (i == 0 ? "" : i + 1 == known.size() ? " or " : ", ") + known[i].first;
  }
  *error = "--format: expected " + names + ", not " + Printable(it->second);
  return false;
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
  return FormatOption(parsed,
                      {{"table", Format::Table}, {"json", Format::Json}, {"csv", Format::Csv}},
                      &modify->format, error) &&
         LimitOptions(parsed, &modify->wait, &modify->expect, &modify->settle, error) &&
         SecondsOption(parsed, "--verify-wait", &modify->verifyWait, error) &&
         NetworkOption(parsed, &modify->network, error);
}

bool BuildWatch(const Parsed& parsed, WatchOptions* watch, std::string* error) {
  if (!parsed.positionals.empty()) {
    *error = "watch takes no argument: " + Printable(parsed.positionals.front());
    return false;
  }
  if (const auto it = parsed.options.find("--interval"); it != parsed.options.end()) {
    const auto interval = ParseWaitSeconds(it->second);
    if (!interval || *interval < SHORTEST_WATCH_INTERVAL) {
      *error = "--interval: not a number of seconds from 1 to 3600: " + Printable(it->second);
      return false;
    }
    watch->interval = *interval;
  }
  return FormatOption(parsed, {{"table", Format::Table}, {"jsonl", Format::Jsonl}}, &watch->format,
                      error) &&
         NetworkOption(parsed, &watch->network, error);
}

bool BuildSearch(const Parsed& parsed, SearchOptions* search, std::string* error) {
  if (!parsed.positionals.empty()) {
    *error = "search takes no argument: " + Printable(parsed.positionals.front());
    return false;
  }
  if (!LimitOptions(parsed, &search->wait, &search->expect, &search->settle, error)) return false;
  if (const auto it = parsed.options.find("--format"); it != parsed.options.end()) {
    static const std::map<std::string, Format> formats = {{"table", Format::Table},
                                                          {"json", Format::Json},
                                                          {"csv", Format::Csv},
                                                          {"jsonl", Format::Jsonl}};
    const auto format = formats.find(it->second);
    if (format == formats.end()) {
      *error = "--format: expected table, json, jsonl or csv, not " + Printable(it->second);
      return false;
    }
    search->format = format->second;
  }
  search->all = parsed.options.count("--all") != 0;
  if (const auto it = parsed.options.find("--encoding"); it != parsed.options.end()) {
    if (!platform::IsUsableCodePage(it->second)) {
      *error = "--encoding: not a code page that iconv knows: " + Printable(it->second);
      return false;
    }
    search->encoding = it->second;
  }
  if (const auto it = parsed.options.find("--max-rows"); it != parsed.options.end()) {
    search->maxRows = ParseRowLimit(it->second);
    if (!search->maxRows) {
      *error = "--max-rows: not a number of rows from 1 to " + std::to_string(LARGEST_ROW_LIMIT) +
               ": " + Printable(it->second);
      return false;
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
  if (parsed.options.count("--plan") != 0) return BuildPlan(parsed, modify, error);
  for (const char* name : {"--dry-run", "--format"}) {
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
  if (modify->dhcp) {
    for (const char* name : {"--ip", "--mask", "--gateway"}) {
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
  for (const char* name : {"--wait", "--expect", "--settle", "--verify-wait", "--mac"}) {
    if (has(name) && !modify->verify) {
      *error = std::string(name) + " is for --verify";
      return false;
    }
  }
  if (const auto it = parsed.options.find("--mac"); it != parsed.options.end()) {
    for (const char* name : {"--wait", "--expect", "--settle"}) {
      if (has(name)) {
        *error = std::string("--mac replaces the search at OLD_IP: no ") + name + " with it";
        return false;
      }
    }
    modify->mac = ParseMacAddress(it->second);
    if (!modify->mac) {
      *error = "--mac: not a MAC address (such as 02:00:5E:10:00:00): " + Printable(it->second);
      return false;
    }
  }
  return AddressOption(parsed, "--ip", &modify->newIp, error) &&
         AddressOption(parsed, "--mask", &modify->subnetMask, error) &&
         AddressOption(parsed, "--gateway", &modify->gateway, error) &&
         LimitOptions(parsed, &modify->wait, &modify->expect, &modify->settle, error) &&
         SecondsOption(parsed, "--verify-wait", &modify->verifyWait, error) &&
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
  return true;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 64)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  if (text.size() > 64) out += "...";
  return out;
}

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

std::string UsageText() {
  return R"(Usage: telvio-cli COMMAND [OPTIONS]

Finds network video devices by UDP broadcast and changes their IPv4 configuration.

Commands:
  search [--wait SECONDS] [--expect N] [--settle SECONDS]
         [--format table|json|jsonl|csv] [--csv-raw] [--all] [--encoding NAME]
         [--max-rows N] [--verbose] [NETWORK]
      Broadcast one search request from every local IPv4 address and list the devices
      that answer within SECONDS (default 2). --expect N ends the search once N rows are
      listed, --settle SECONDS once no reply came for that long after the first; --wait
      still bounds it. Without --all the first reply per IP address wins; --all also
      lists later replies that name the same address (and they count for --expect).
      jsonl prints one JSON record per row as it arrives, then a {"summary": ...} line.
      At most N rows are listed (default 131072, the window's MaxRows): replies past
      them are dropped and counted, on standard error and as "dropped" in JSON.
      Device texts that are valid UTF-8 are read as UTF-8, others in the code page NAME
      (an iconv name such as GBK, SHIFT_JIS or WINDOWS-1252; default the locale's).
      CSV puts a ' before a device text that starts with = + - @ TAB or CR, so that a
      spreadsheet does not run it; --csv-raw keeps the exact texts (JSON always does).
      --verbose tells on standard error the receive buffer granted on each socket.
  modify OLD_IP (--ip NEW --mask MASK [--gateway GW] | --dhcp) [--yes]
         [--verify [--mac MAC | [--wait SECONDS] [--expect N] [--settle SECONDS]]
                   [--verify-wait SECONDS]] [NETWORK]
      Send the device at OLD_IP its new configuration from every local IPv4 address.
      Without --gateway the gateway is NEW with 1 as its last part. A gateway whose first
      three parts differ from NEW's is refused unless --yes is given. --verify first
      searches for the device at OLD_IP (--wait, --expect and --settle as for search) and
      sends only when exactly one MAC answers there, unless --mac MAC names the device;
      then it searches again about once a second for up to --verify-wait SECONDS
      (default 30) until that MAC answers at NEW.
  modify --plan FILE [--dry-run] [--yes] [--format table|json|csv]
         [--wait SECONDS] [--expect N] [--settle SECONDS] [--verify-wait SECONDS] [NETWORK]
      Re-address many devices from FILE, CSV with the header oldIp,newIp,subnetMask,gateway
      (gateway may be empty; "-" reads standard input). One search (--wait, --expect and
      --settle as for search) learns the MACs at each OLD; then every row gets one decision:
      send, or skip when OLD does not answer, more than one MAC answers at OLD, another
      device in the search or an ICMP echo answers at NEW, NEW is in another row or is
      another row's OLD (a swap), OLD is in another row, or the checks of a single modify
      refuse it (--yes answers the gateway question). --dry-run prints the decisions and
      sends no modify request. Then each sent row is verified: searches about once a second
      for up to --verify-wait SECONDS (default 30) until its MAC answers at NEW with the
      plan's mask. One record per row: decision, reason, verified.
  watch [--interval SECONDS] [--format table|jsonl] [NETWORK]
      Search every SECONDS (default 15, at least 1) and print one line per change as it is
      seen: a MAC appeared, changed (address, mask or name; old and new values) or gone
      (missing from two rounds in a row). Replies are collected as with search --all. Ends
      on SIGINT or SIGTERM with exit status 0.
  ping ADDRESS
      Send one ICMP echo request (2 s timeout): exit 0 when ADDRESS is taken, 1 when free.
      A broadcast or multicast ADDRESS is a bad argument: no host can hold it.

Network options of search, modify and watch:
  --interface NAME|ADDRESS  send and listen only on this interface's IPv4 addresses or on
                  this local address; repeatable (default: every local IPv4 address)
  --source-port N send from port N on every address (default: ports the system chooses),
                  so that one inbound firewall rule lets the replies in; 6789, a port in
                  use or one below 1024 without privilege is refused (exit 4)
  --receive-buffer BYTES
                  receive buffer to ask for on each socket (default TELVIO_RECEIVE_BUFFER,
                  else 4194304); set exactly where the process may force it (CAP_NET_ADMIN),
                  else the system caps it at net.core.rmem_max

Options:
  -h, --help      show this help
  -V, --version   show the version

Exit status: 0 done (ping: taken; --verify: answered; --plan: every row sent and
verified, or with --dry-run every row would be sent), 1 ping: free, --verify: no answer,
--plan: a row skipped or not verified (--dry-run: a row would be skipped), 2 bad arguments
or a bad plan FILE (a line with the wrong number of fields or an address that is not strict,
more than 65536 rows: the line is named), 3 modify refused (--verify: not one device at
OLD_IP; --plan: no row can be sent), 4 no local IPv4 address to send from (none at all, none
matching --interface, or a --source-port that cannot be used), 5 standard output could not
be written (a reader that stops early, as head does, is no error). Statuses 2 to 4 mean
that no modify request was sent. Errors are one line on standard error. Every search, modify
and watch is a broadcast to 255.255.255.255: use them only on a network that you may probe.
)";
}

std::string VersionText() { return std::string("telvio-cli ") + TELVIO_VERSION + "\n"; }

}  // namespace cli
