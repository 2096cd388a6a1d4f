#include "cli/CliReference.h"

#include <algorithm>
#include <cctype>

#include "cli/CliOptions.h"
#include "cli/CommissionPlan.h"
#include "cli/PlanFile.h"
#include "cli/Watch.h"
#include "core/config/ProbeAddress.h"
#include "core/config/ReplyLimit.h"
#include "core/discovery/DiscoveryEngine.h"

namespace cli {
namespace {

using std::to_string;

std::string Seconds(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  std::string text = to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

const std::string kLongestSeconds = Seconds(LONGEST_WAIT);

OptionDoc Seconds(std::string name, unsigned commands, std::string low, std::string defaultValue,
                  std::string help, std::string detail = {}) {
  OptionDoc o;
  o.name = std::move(name);
  o.value = "SECONDS";
  o.commands = commands;
  o.what = "a number of seconds";
  o.low = std::move(low);
  o.high = kLongestSeconds;
  o.defaultValue = std::move(defaultValue);
  o.help = std::move(help);
  o.detail = std::move(detail);
  return o;
}

OptionDoc Flag(std::string name, unsigned commands, std::string help, std::string detail = {}) {
  OptionDoc o;
  o.name = std::move(name);
  o.commands = commands;
  o.help = std::move(help);
  o.detail = std::move(detail);
  return o;
}

OptionDoc Valued(std::string name, std::string value, unsigned commands, std::string what,
                 std::string help, std::string detail = {}) {
  OptionDoc o = Flag(std::move(name), commands, std::move(help), std::move(detail));
  o.value = std::move(value);
  o.what = std::move(what);
  return o;
}

OptionDoc Ranged(OptionDoc o, std::string low, std::string high, std::string defaultValue = {}) {
  o.low = std::move(low);
  o.high = std::move(high);
  o.defaultValue = std::move(defaultValue);
  return o;
}

OptionDoc Choice(unsigned commands, std::vector<std::string> choices, std::string help,
                 std::string detail = {}) {
  OptionDoc o = Flag("--format", commands, std::move(help), std::move(detail));
  for (const auto& choice : choices) o.value += (o.value.empty() ? "" : "|") + choice;
  o.choices = std::move(choices);
  o.defaultValue = o.choices.front();
  return o;
}

constexpr unsigned ON_SEARCHES = ON_SEARCH | ON_MODIFY | ON_PLAN;
// The network options as a synopsis writes them, on a line of their own.
const std::string kNetworkSynopsis =
    "\n[--interface NAME|ADDRESS]... [--source-port N] [--receive-buffer BYTES]";
constexpr unsigned ON_GENERAL = 1u << 4;

std::vector<OptionDoc> MakeOptionTable() {
  std::vector<OptionDoc> t;
  // When a search ends: search, the first search of modify --verify and of a plan.
  t.push_back(Seconds("--wait", ON_SEARCHES, "0", Seconds(DEFAULT_WAIT),
                      "the longest a search waits for replies",
                      "Fractions are allowed. search waits the whole time unless `--expect` or "
                      "`--settle` ends it sooner, so that a slow device is not missed; for "
                      "modify it is the search at OLD_IP of `--verify` (and of a plan). Every "
                      "reply that came within it counts: where a loaded computer has held the "
                      "receiving back, the search ends once those are read, at most 5 s later."));
  t.push_back(Ranged(
      Valued("--expect", "N", ON_SEARCHES, "a number of rows",
             "end the search once N rows are listed", "With `--all` the repeated addresses count."),
      "1", to_string(MOST_EXPECTED_ROWS)));
  t.push_back(Seconds("--settle", ON_SEARCHES, "0", "",
                      "end the search once no reply came for that long after the first"));
  // search
  t.push_back(Choice(ON_SEARCH, {"table", "json", "jsonl", "csv"}, "the output format",
                     "`table` is for people: control characters in device texts show as "
                     "\\xNN, and bidirectional overrides, isolates and marks, zero-width "
                     "characters, the BOM, U+2028 and U+2029 as \\uNNNN. `json` is one object "
                     "with the exact texts in UTF-8; `jsonl` one record per line as it arrives, "
                     "then a summary line; `csv` has a header line and the fields of JSON as "
                     "columns (RFC 4180). See JSON OUTPUT."));
  t.push_back(Flag("--csv-raw", ON_SEARCH,
                   "with --format csv: keep texts that start like a formula as they are",
                   "Without it a device text starting with =, +, -, @, TAB or CR gets a "
                   "leading ' so that a spreadsheet shows it instead of running it; numbers "
                   "such as a port of -1 stay numbers."));
  t.push_back(Flag("--all", ON_SEARCH, "also list later replies that name a listed address",
                   "As in the window the first reply per IP address wins; either way "
                   "`duplicateIp` tells when devices with different MACs answered with one "
                   "address."));
  {
    OptionDoc protocol = Valued(
        "--protocol", "all|native|onvif", ON_SEARCH | ON_WATCH, "all, native or onvif",
        "the discovery protocols: both, the native search alone, or ONVIF alone",
        "ONVIF discovery is a WS-Discovery Probe for network video transmitters and ONVIF "
        "devices, multicast to 239.255.255.250:3702 from every local address; answers of other "
        "kinds (a computer announcing itself) are not listed, and a device is its "
        "EndpointReference address, listed once however often it answers. A device that "
        "answers both protocols at one address is one row, of protocol `both`, with the "
        "native reply's cells. Rows carry `protocol`, `endpoint` and `xaddrs`. watch also "
        "hears ONVIF Hello and Bye; it tells an ONVIF device by its endpoint.");
    protocol.choices = {"all", "native", "onvif"};
    protocol.defaultValue = "all";
    t.push_back(protocol);
  }
  t.push_back(Valued("--encoding", "NAME", ON_SEARCH, "a code page that iconv knows",
                     "the code page of device texts that are not UTF-8 (default the locale's)",
                     "Any `iconv --list` name of an ASCII-compatible code page: GBK, CP936, "
                     "SHIFT_JIS, CP932, BIG5, WINDOWS-1252, ...; case does not matter. Texts "
                     "that are valid UTF-8 are read as UTF-8 whatever it says; bytes invalid in "
                     "the code page show as U+FFFD."));
  t.push_back(Ranged(Valued("--max-rows", "N", ON_SEARCH | ON_WATCH, "a number of rows",
                            "the most rows listed and replies waiting, as the window's MaxRows",
                            "Replies past it, as a flood of distinct senders brings them, are "
                            "dropped and counted: one line on standard error, and `dropped` in "
                            "JSON and in the jsonl summary. For watch it bounds each round: a "
                            "round past it says so on standard error and declares no device "
                            "gone, since one may have answered unseen."),
                     "1", to_string(LARGEST_ROW_LIMIT), to_string(discovery::DEFAULT_REPLY_LIMIT)));
  OptionDoc sort = Valued(
      "--sort", "COLUMN", ON_SEARCH, "",
      "order the rows by a column of the window: model, device-name, ip, mask, mac, "
      "http-port, rtsp-port or channels (either case)",
      "As the window sorts on a click: ip by address value, every other column by the "
      "locale's collation of its text (so ports and channels as text, 10 before 9), rows with "
      "equal cells in arrival order; the Index then counts 1, 2, 3 from the top. For every "
      "format: jsonl then holds its records until the search ends and writes them in that "
      "order, then the summary.");
  sort.choices = {"model", "device-name", "ip", "mask", "mac", "http-port", "rtsp-port",
                  "channels"};
  t.push_back(sort);
  t.push_back(Flag("--descending", ON_SEARCH, "with --sort: the other way round",
                   "As a second click on the window's header; equal cells keep arrival order."));
  OptionDoc in = Valued(
      "--in", "NETWORK/PREFIX", ON_SEARCH, "an IPv4 network (such as 10.20.0.0/16)",
      "list only the devices whose IP address is in this network",
      "A strict dotted quad, a slash and a prefix length of 0 to 32; the address has no bits "
      "set past the prefix (10.20.1.0/16 is refused). Given more than once, a device in any of "
      "them is listed. An IP address cell that is not a dotted quad is in none. The rows are "
      "selected before `--expect` counts them, in every format; jsonl still writes each as it "
      "arrives, and its summary's `rows` counts those written.");
  in.repeatable = true;
  t.push_back(in);
  t.push_back(Flag("--verbose", ON_SEARCH,
                   "tell on standard error the receive buffer granted on each socket",
                   "As the kernel counts it: twice the size set. A line for the socket of "
                   "each local address and for each broadcast listener on its port (one at "
                   "255.255.255.255 and one at each subnet broadcast address).")); 
  // modify
  t.push_back(Valued("--ip", "NEW", ON_MODIFY, "an IPv4 address",
                     "the new address; a last part of 0 or 255 is refused",
                     "So is what no device can use: an address in 0.0.0.0/8, 127.0.0.0/8, "
                     "224.0.0.0/4 or 240.0.0.0/4, the network or broadcast address of NEW "
                     "under the mask, a mask of 0.0.0.0 or not ones then zeros, a gateway in "
                     "those ranges (0.0.0.0 included) or at the edges of NEW's network. The "
                     "error names the rule."));
  t.push_back(Valued("--mask", "MASK", ON_MODIFY, "an IPv4 address",
                     "the new subnet mask, which NEW's network and the gateway check use"));
  t.push_back(Valued("--gateway", "GW", ON_MODIFY, "an IPv4 address",
                     "the new gateway (default: NEW with 1 as its last part)",
                     "It may equal NEW, as devices on an isolated network use it; 0.0.0.0 is "
                     "refused (leave the option out for the default)."));
  t.push_back(Flag("--dhcp", ON_MODIFY, "tell the device to use DHCP instead of --ip and --mask",
                   "The request carries no address fields."));
  t.push_back(Flag("--yes", ON_MODIFY | ON_PLAN,
                   "send also when the gateway is outside NEW's network under the mask",
                   "Without it such a gateway, given or filled in, refuses the modify, or "
                   "skips the plan's row."));
  t.push_back(Flag("--verify", ON_MODIFY,
                   "send only to the one device at OLD_IP, then check that it alone answers at NEW",
                   "First a search at OLD_IP learns the device's MAC from every reply, of any "
                   "kind: when no device or more than one answers there, when that MAC also "
                   "answers at another address, or another device answers at NEW, nothing is "
                   "sent (exit status 3). After sending it searches about once a second for the "
                   "whole `--verify-wait` and succeeds only when the change is verified at its "
                   "end (see VERIFIED); a change of the gateway alone cannot be, and exits with "
                   "1."));
  t.push_back(Flag("--no-probe", ON_MODIFY, "send without probing NEW first",
                   "Without it NEW is probed as `ping` does (see FREE) before anything is "
                   "sent, while the search of `--verify` runs: when a host holds it nothing is "
                   "sent (exit status 3); when it cannot be probed (no route to it, commonly) "
                   "a line on standard error says so and the request is sent. A plan skips "
                   "both kinds of rows instead (`new-answers-echo`, `new-unprobed`)."));
  t.push_back(Valued("--mac", "MAC", ON_MODIFY, "a MAC address (such as 02:00:5E:10:00:00)",
                     "with --verify: the device, instead of the search at OLD_IP",
                     "Six pairs of hexadecimal digits, either case, separated by colons or "
                     "by hyphens. Not with `--wait`, `--expect` or `--settle`."));
  t.push_back(Valued("--credentials", "FILE", ON_MODIFY | ON_PLAN, "",
                     "with --verify: the user name and password of an ONVIF device at OLD_IP "
                     "(with --plan: of its ONVIF rows)",
                     "The user name on the first line, the password on the second; a file "
                     "that other users can read or write is refused (exit status 2). Without "
                     "it `TELVIO_ONVIF_USER` and `TELVIO_ONVIF_PASSWORD` give them, else a "
                     "prompt when standard input is a terminal. Passwords are never taken from "
                     "an argument; once one is read, the process leaves no core dump and cannot "
                     "be traced by other processes of its user. See ONVIF DEVICES."));
  t.push_back(Seconds("--verify-wait", ON_MODIFY | ON_PLAN, "0", Seconds(DEFAULT_VERIFY_WAIT),
                      "how long to search after sending: a check that succeeds lasts it all",
                      "Devices restart to take a new address. A change is verified only when "
                      "nothing refutes it until the wait ends (see VERIFIED), so the searches "
                      "end sooner only when every change is refuted."));
  // modify --plan
  t.push_back(Valued("--plan", "FILE", ON_PLAN, "",
                     "re-address the devices of a CSV plan; - reads standard input",
                     "See `modify --plan`; at most " + to_string(MOST_PLAN_ROWS) + " rows."));
  t.push_back(Flag("--dry-run", ON_PLAN, "print the decisions and send no modify request",
                   "The search and the echo probes are sent."));
  t.push_back(Choice(ON_PLAN, {"table", "json", "csv"}, "the format of the plan's records"));
  // modify, modify --plan and ping
  t.push_back(Ranged(Valued("--echo-timeout", "SECONDS", ON_MODIFY | ON_PLAN | ON_PING,
                            "a number of seconds",
                            "how long an address probe waits for an answer",
                            "Fractions are allowed. A probe sends " +
                                to_string(ECHOES_PER_PROBE) +
                                " ICMP echoes in the first half of it and ends when something "
                                "answers (see FREE). A plan probes every NEW at once, while its "
                                "search runs."),
                     Seconds(SHORTEST_ECHO_TIMEOUT), Seconds(LONGEST_ECHO_TIMEOUT),
                     Seconds(DEFAULT_ECHO_TIMEOUT)));
  t.push_back(Ranged(
      Valued("--rate", "N", ON_PLAN, "a number of requests a second",
             "send at most N modify requests a second",
             "Every device hears every request (they are broadcasts) and one that cannot keep "
             "up loses them at its receive buffer; at the default a 5,000-row plan takes about "
             "10 s to send."),
      "1", to_string(MOST_MODIFY_RATE), to_string(DEFAULT_MODIFY_RATE)));
  t.push_back(Flag("--progress", ON_MODIFY | ON_PLAN,
                   "show progress on standard error also when it is not a terminal",
                   "On a terminal the search, the echo probes, the sending and the verifying "
                   "show their progress in one line rewritten in place; elsewhere nothing, "
                   "unless `--progress` asks for a line a second. The last line, which stays, "
                   "is the outcome: `verified: 20 of 20 in 4 s`, or `sent: N of N modify "
                   "requests` when nothing can be verified."));
  // watch
  t.push_back(Seconds("--interval", ON_WATCH, Seconds(SHORTEST_WATCH_INTERVAL),
                      Seconds(DEFAULT_WATCH_INTERVAL), "the time between two searches"));
  t.push_back(Seconds("--moved-within", ON_WATCH, "0", Seconds(DEFAULT_MOVED_WITHIN),
                      "how long a missing device may take to come back as moved, not gone",
                      "A device restarts to take a new address, and misses rounds meanwhile: "
                      "back at another address within this time after its last reply, it is one "
                      "`moved` event; back at the same address, nothing. Only past it is it "
                      "`gone`, so `gone` comes that much later. 0: gone after two missed "
                      "rounds, and a device back elsewhere `appeared`."));
  t.push_back(Choice(ON_WATCH, {"table", "jsonl"}, "the format of the change lines"));
  // Network options.
  OptionDoc interface =
      Valued("--interface", "NAME|ADDRESS", ON_NETWORK, "",
             "send and listen only on this interface's IPv4 addresses, or this local address",
             "Broadcast replies are heard only when they arrive on such an interface. By "
             "default every local IPv4 address (the window always uses every one). One that "
             "matches nothing exits with 4, saying why; loopback is never used (devices do not "
             "answer on it).");
  interface.repeatable = true;
  t.push_back(interface);
  t.push_back(Ranged(Valued("--source-port", "N", ON_NETWORK, "a port",
                            "send from this UDP port instead of ports the system chooses",
                            "So that one inbound firewall rule lets the replies in. The port is "
                            "this run's alone: port 6789 (the devices'), a port that another "
                            "telvio process holds, a port in use and a port below 1024 without "
                            "privilege are refused with exit status 4."),
                     "1", "65535"));
  t.push_back(
      Ranged(Valued("--receive-buffer", "BYTES", ON_NETWORK, "a number of bytes",
                    "the receive buffer to ask for on each socket",
                    "Without it `TELVIO_RECEIVE_BUFFER` says, else the default. A process with "
                    "CAP_NET_ADMIN gets exactly that size; for others the kernel caps it at "
                    "net.core.rmem_max (212992 on a stock system)."),
             "1", to_string(discovery::LARGEST_RECEIVE_BUFFER_BYTES),
             to_string(discovery::INTERFACE_RECEIVE_BUFFER_BYTES)));
  t.push_back(Flag("--help", ON_GENERAL, "show this help and exit (also -h)"));
  t.push_back(Flag("--version", ON_GENERAL, "show the version and exit (also -V)"));
  return t;
}

std::vector<VerdictGroup> MakeVerdictTable();

// "`invalid-ip`, ... and `new-unprobed`": the plan's reasons as the verdict table has them.
std::string ReasonList() {
  const std::vector<VerdictDoc> rows = MakeVerdictTable().front().rows;
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + ("`" + rows[i].code + "`");
  }
  return out;
}

std::vector<CommandDoc> MakeCommandTable() {
  return {
      {"search", ON_SEARCH,
       "search [--wait SECONDS] [--expect N] [--settle SECONDS]\n"
       "[--format table|json|jsonl|csv] [--csv-raw] [--all] [--encoding NAME]\n"
       "[--max-rows N] [--verbose] [--protocol all|native|onvif]\n"
       "[--sort COLUMN [--descending]] [--in NETWORK/PREFIX]..." +
           kNetworkSynopsis,
       "list the devices that answer a broadcast search",
       "Broadcast one search request to 255.255.255.255, UDP port 6789, from every local IPv4 "
       "address, wait for the replies and print one record per device: the window's nine "
       "columns (Index, Model, Device Name, IP address, Subnet Mask, MAC, HTTP Port, RTSP Port, "
       "Channels), the device information word, the local address the reply came in on, and "
       "whether devices with different MACs answered with the same address (factory-fresh "
       "devices often do, and a modify request for that address reaches all of them)."},
      {"modify", ON_MODIFY,
       "modify OLD_IP (--ip NEW --mask MASK [--gateway GW] [--echo-timeout SECONDS | "
       "--no-probe] | --dhcp)\n[--yes] "
       "[--verify [--mac MAC | [--wait SECONDS] [--expect N] [--settle SECONDS]\n"
       "[--credentials FILE]] [--verify-wait SECONDS] [--progress]]" + kNetworkSynopsis,
       "send the device at OLD_IP a new configuration",
       "Send the device that now has the address OLD_IP its new configuration, from every "
       "local IPv4 address, byte for byte the window's datagram. The checks are the window's, "
       "in its order: a new address whose last part is 0 or 255 is refused; without "
       "`--gateway` the gateway is the new address with 1 as its last part; an address, mask "
       "or gateway that no device can use is refused, naming the rule; a gateway outside the "
       "new address's network under the mask is refused unless `--yes` is given. "
       "Then NEW is probed as `ping` does (see FREE): when a host holds it nothing is sent "
       "(exit status 3) unless `--no-probe` is given; when it cannot be probed standard error "
       "says so, and the request is sent. "
       "`--dhcp` sends the DHCP request instead. `--verify` makes sure the right device "
       "changed: see VERIFIED."},
      {"modify --plan", ON_PLAN,
       "modify --plan FILE [--dry-run] [--yes] [--format table|json|csv]\n"
       "[--wait SECONDS] [--expect N] [--settle SECONDS] [--verify-wait SECONDS]\n"
       "[--echo-timeout SECONDS] [--rate N] [--credentials FILE] [--progress]" +
           kNetworkSynopsis,
       "re-address many devices from a CSV plan",
       "FILE is CSV (RFC 4180) with the header line `oldIp,newIp,subnetMask,gateway` and one "
       "row per device; the gateway may be empty (then it is NEW with 1 as its last part; "
       "0.0.0.0 is refused). A "
       "BOM, CRLF line ends, quoted fields and blank lines are accepted. A line with another "
       "number of fields, an address that is not a strict dotted quad or too many rows refuses "
       "the whole file, naming the line (exit status 2), before anything is sent; so do more "
       "than " + to_string(MOST_PLAN_LINES) + " lines, blank ones included. The header may "
       "add a fifth column, `credentials`: the path of a row's credentials file (as "
       "`--credentials`: user name, then password; refused with exit status 2, naming the "
       "line, when other users can read or write it); an empty field, or a plan without the "
       "column, takes `--credentials FILE`, else `TELVIO_ONVIF_USER` and "
       "`TELVIO_ONVIF_PASSWORD`. Every file is read before anything is sent. It may also "
       "add a column `mac` (the two in either order): a row with a MAC and an empty OLD names "
       "an ONVIF device by its MAC, found by reading the interfaces of the ONVIF devices that "
       "answer (with the row's or the plan's credentials; such a row without any is refused "
       "with exit status 2, since a native request names only an address), and its OLD is the "
       "address it was found at; a row with both is skipped as `mac-mismatch` when the device "
       "at OLD has another MAC.\n\n"
       "A row whose OLD no native device answers at and one ONVIF device does (ONVIF "
       "discovery runs beside the search, for the same wait) is an ONVIF row: the same checks "
       "and reasons (`old-several-macs` for two ONVIF endpoints at OLD, `new-in-use` for a "
       "native device or another endpoint at NEW, `invalid-ip` for a mask that is not "
       "contiguous), then it is changed through its device service as a single modify "
       "changes one (see ONVIF DEVICES), beside the native rows, and verified by the same "
       "rules; its MAC is the one GetNetworkInterfaces gives, its Device Name its name "
       "scope, and the detail of a row not verified is the single modify's reason.\n\n"
       "One search learns the MACs at every OLD (every reply counts, whatever its kind); then "
       "each row gets one decision, `send` or `skip` with a reason: " + ReasonList() +
       " (each, with what to do, in WHAT TO DO NEXT). A row whose NEW is its OLD is not in use "
       "by its own device.\n\n"
       "Then one modify request per sent row goes out from every local address (or those of "
       "`--interface`), at most `--rate` a second, and searches about once a second for the "
       "whole `--verify-wait` verify each row (see VERIFIED). The output has one record per row: line, addresses, gateway, "
       "MAC and Device Name (of the one device the search saw at OLD, so that a row can be "
       "checked against the device meant), decision, reason, detail, verified (true only "
       "when verified) and verification "
       "(`verified`, `not-verified`, `unverifiable` for a row that changes only the gateway, "
       "which no reply carries, or empty when not sent); the detail of a row not verified "
       "says why."},
      {"watch", ON_WATCH,
       "watch [--interval SECONDS] [--moved-within SECONDS] [--format table|jsonl]\n"
       "[--max-rows N] [--protocol all|native|onvif]" + kNetworkSynopsis,
       "print the devices that appear, change or go",
       "Search again and again and print one line per change as it is seen: a MAC "
       "`appeared`, `changed` (its mask or name at the same address; old and new values), "
       "`moved` (it answers at another address and no longer at the old one, also after "
       "missing rounds while it restarted, within `--moved-within`; old and new values), "
       "`several` (it answers at more than one address in one round; said once, with "
       "`addresses`) or `gone` (missing from two rounds in a row at every address it answered "
       "at, and not back within `--moved-within` of its last reply). Replies "
       "are collected as with `search --all`, so two MACs at one address are both seen. A "
       "round that had more replies than `--max-rows` says so on standard error and declares "
       "nothing gone. It follows at most three rounds' worth of addresses (3 x `--max-rows`): "
       "past that a new MAC is not reported until others are gone, and the round says how many "
       "replies it left out, on standard error and in jsonl as an `untracked` record with "
       "`count` and `bound`. `jsonl` has one object per line with `time` (UTC), `event`, `mac`, "
       "`ipAddress`, `subnetMask`, `deviceName`, for changed and moved `before` with the old "
       "three (so moved has the old address in `before` and the new one in `ipAddress`), and "
       "for several `addresses`. Between rounds it sleeps until a reply, the next round or a "
       "signal wakes it. It ends on SIGINT or SIGTERM with exit status 0."},
      {"ping", ON_PING, "ping ADDRESS [--echo-timeout SECONDS]",
       "tell whether a host holds ADDRESS (ICMP echo, and ARP on a local link)",
       "Probe ADDRESS as the window's Ping and `modify` do: " + to_string(ECHOES_PER_PROBE) +
           " ICMP echo requests within `--echo-timeout` seconds (default 2) and, on a local "
           "link, the kernel's neighbour table (see FREE). Exit status 0 when the address is "
           "taken (the line says what showed it), 1 when it is free. When a request cannot be "
           "sent, no reply can be awaited or an error comes back for it (no route, no "
           "permission for ICMP sockets, any send error) nothing is known of the address: one "
           "line on standard error says why, and the exit status is 6. A "
       "broadcast address (255.255.255.255 or that of a local network) or a multicast address "
       "(224.0.0.0 to 239.255.255.255) is a bad argument: the system refuses the echo."},
  };
}

std::vector<ExitDoc> MakeExitTable() {
  return {
      {EXIT_OK,
       "done; `ping`: the address is taken; `--verify`: the change is verified; `--plan`: "
       "every row sent and verified (`--dry-run`: every row would be sent)",
       "nothing, after a search or a verified change; after a dry run, run the plan without "
       "`--dry-run`; after `ping`, choose another address: this one is in use; after a "
       "`modify` without `--verify`, nothing checked the change: see with `telvio-cli search` "
       "that the device answers at NEW"},
      {EXIT_NEGATIVE,
       "`ping`: the address is free; `--verify`: the change is not verified (the device does "
       "not answer from NEW, another device answers there too, its MAC answers at OLD after "
       "the change, or only the gateway changes, which no reply carries); `--plan`: a row skipped, not verified or unverifiable (`--dry-run`: a row "
       "would be skipped)",
       "after `ping`, the address may be used; otherwise read the line on standard error or "
       "each row's `reason` and `detail` (WHAT TO DO NEXT in telvio-cli(1)), and search before "
       "sending anything again: a request that was sent may have been taken"},
      {EXIT_USAGE, "bad arguments, a bad plan file (the line is named), or a credentials file "
       "refused or missing; nothing was sent",
       "correct the command (`telvio-cli --help`) or the named line of the plan, and run it "
       "again"},
      {EXIT_REFUSED,
       "`modify` refused by its checks, a host holds NEW (without `--no-probe`), `--verify` "
       "found no device or several at OLD, its MAC "
       "also at another address or another device at NEW, or no row of a plan can be sent; "
       "nothing was sent",
       "act on the line on standard error or the rows' reasons (WHAT TO DO NEXT in "
       "telvio-cli(1)); give `--yes` only once you know that the gateway is right"},
      {EXIT_NETWORK,
       "no local IPv4 address to send from (none, none matching `--interface`, or a "
       "`--source-port` that cannot be used); nothing was sent",
       "give this computer an IPv4 address on the devices' network and bring its interface "
       "up (`ip -4 addr`), name an interface that has one, or choose another `--source-port`; "
       "then run it again"},
      {EXIT_OUTPUT,
       "standard output could not be written; a reader that stops early, as `head` does, is "
       "no error",
       "free the disk or fix the file or pipe; a `modify` may have been sent all the same: "
       "search to see where the devices are before sending again"},
      {EXIT_UNPROBED,
       "`ping`: the echo request could not be sent or no reply awaited (the reason is on "
       "standard error); nothing is known of the address",
       "do not take the address for free: probe it from a computer on its network, or give "
       "this one an address or a route there (the reason on standard error says which)"},
  };
}

// The codes of the plan's own tables, so that a reason can be neither misspelt nor left out.
std::string Code(PlanReason reason) { return PlanReasonCode(reason); }
std::string Code(Verification verification) { return VerificationCode(verification); }
std::string Code(WatchEvent::Kind kind) { return WatchEventName(kind); }

std::vector<VerdictGroup> MakeVerdictTable() {
  using R = PlanReason;
  const std::string oneAtATime =
      "give each device its own address first, one at a time, with only one of them "
      "connected (`telvio-cli modify OLD --ip NEW --mask MASK --verify`, then connect the next "
      "one)";
  return {
      {"reason",
       "modify --plan: why a row is skipped",
       "The `reason` of a row whose decision is `skip`, and its `detail`; nothing was sent to "
       "that row's device.",
       {
           {Code(R::InvalidNewIp),
            "NEW ends in 0 or 255, or NEW, the mask or the gateway is one that no device can "
            "use (the detail names the rule)",
            "correct the row in the plan, then run `--dry-run` again"},
           {Code(R::GatewaySegment),
            "the gateway, given or filled in, is outside NEW's network under the mask, and "
            "`--yes` was not given",
            "correct the gateway or the mask; only when the gateway really is on another "
            "segment, put such rows in a plan of their own and give it `--yes`, which answers "
            "for every row of a plan"},
           {Code(R::OldTwice), "another row names the same OLD: two requests for one device",
            "keep the one row that you mean and delete the other"},
           {Code(R::NewTwice), "another row names the same NEW: two devices would share it",
            "give one of the two rows another NEW"},
           {Code(R::Swap), "NEW is another row's OLD, where a device still answers",
            "do it in two plans: first the row that frees NEW, and once it is verified this "
            "one; to exchange two addresses, move one device to a free address in between"},
           {Code(R::OldNotAnswering), "no device answered at OLD in the search",
            "check OLD with `telvio-cli search`, that the device is powered and connected, and "
            "that the replies reach this computer (docs/NETWORKS.md); give a slow device a "
            "longer `--wait`; a device that an earlier run re-addressed answers at its NEW"},
           {Code(R::OldSeveralMacs),
            "more than one device (MAC) answers at OLD: the request names only an address, so "
            "it would change them all",
            oneAtATime + "; then correct the row's OLD to the address that device now has, "
            "or drop the row"},
           {Code(R::MacMismatch),
            "the row names OLD and a MAC, and the device at OLD is another (for an ONVIF "
            "device: none of its interfaces lists the MAC, or they could not be read)",
            "check which device holds OLD with `telvio-cli search --all`, then correct the "
            "row's oldIp or mac, or leave oldIp empty to key an ONVIF device by its MAC alone"},
           {Code(R::MacElsewhere),
            "the MAC at OLD also answers at NEW or at another address (the detail lists them): "
            "it is not one device at one address, or too many devices answered to rule that "
            "out",
            "find out why with `telvio-cli search --all` (a device with two addresses, a "
            "clone with a copied MAC, one that already took NEW) and change nothing until you "
            "know which device the row means; with too many devices, run the plan with "
            "`--interface` on the devices' network alone"},
           {Code(R::NewInUse), "another device answers at NEW in the search (the detail names "
            "its MAC)",
            "choose another NEW, or first move the device that holds it"},
           {Code(R::NewAnswersEcho),
            "a host holds NEW: it answers an ICMP echo, or address resolution on the local "
            "link, or it is this computer's own (the detail says which; see FREE)",
            "choose another NEW, or find the host that holds it (`telvio-cli ping NEW`) and "
            "free the address first"},
           {Code(R::NewUnprobed),
            "the probe of NEW could not be sent, no reply could be awaited or an error came "
            "back for it (the detail says why): nothing is known of NEW",
            "run the plan from a computer with an address on NEW's network, or with a route "
            "to it, so that NEW can be probed (`telvio-cli ping NEW` shows whether it can)"},
       }},
      {"verification",
       "modify --plan: whether a sent row took effect",
       "The `verification` of a row that was sent (empty for a row skipped, and in a dry "
       "run); the table's Verified column says yes, no or unverifiable.",
       {
           {Code(Verification::Verified),
            "the device itself answers at NEW, alone, and no longer at OLD, for the whole "
            "`--verify-wait` (see VERIFIED)",
            "nothing; note the new address with the row's MAC and Device Name"},
           {Code(Verification::NotVerified),
            "the request was sent, but the device was not seen to take it as it should; the "
            "`detail` says why (below)",
            "do not send the row again yet: search (`telvio-cli search --all`) to see where "
            "the device answers now, then act on the detail"},
           {Code(Verification::Unverifiable),
            "only the gateway changes, which no reply carries",
            "if the gateway matters, check it on the device itself (its web page)"},
       }},
      {"not verified",
       "Not verified: the detail",
       "The `detail` of a plan's row that is `not-verified`, and the line on standard error "
       "of `modify --verify` that exits with 1; each says it in these words.",
       {
           {"the address is shared",
            "the device answers at NEW, and so does another MAC: two devices now share NEW",
            "a request to NEW would reach both: disconnect the other device (its MAC is in the "
            "detail) and check with a search that the one left is the device meant; then "
            "connect the other alone and give it an address of its own"},
           {"a clone, or a device that never left",
            "the device answers at NEW, but its MAC answered at OLD after that: two devices "
            "may carry that MAC",
            "search for the MAC (`telvio-cli search --all`), take one of them off the network "
            "and check each on its web page before changing anything else"},
           {"answers there",
            "the device was not seen at NEW, another device (its MAC in the detail) was",
            "find that device by its MAC; search for the device meant (it may still be at OLD "
            "or restarting) before sending anything again"},
           {"it still answers at",
            "the device was not seen at NEW and still answers at OLD: it did not take the "
            "request (lost, ignored or refused by the device)",
            "check the device on its web page (it may refuse changes from the network); send "
            "again only with `--verify`, after a search shows it alone at OLD"},
           {"does not answer at",
            "the device was seen neither at NEW nor, after the request, at OLD within the wait "
            "(a reply that named NEW from elsewhere or with another mask is said too)",
            "it may still be restarting: search again in a minute, with a longer "
            "`--verify-wait` next time; a NEW outside this computer's networks may need a "
            "route to answer (docs/NETWORKS.md)"},
       }},
      {"modify",
       "modify: why nothing was sent",
       "The line on standard error of a single `modify` (exit status 3, or 1 when it was "
       "sent but cannot be verified), in these words.",
       {
           {"is not a device address", "NEW's last part is 0 or 255",
            "correct `--ip`: its last part is 1 to 254"},
           {"a device cannot use it",
            "NEW, the mask or the gateway is one that no device can use (the line names the "
            "rule)",
            "correct `--ip`, `--mask` or `--gateway` as the line says; leave `--gateway` out "
            "for NEW with 1 as its last part"},
           {"is outside",
            "the gateway, given or filled in, is outside NEW's network under the mask",
            "correct `--gateway` or `--mask`; give `--yes` only when the gateway really is on "
            "another segment"},
           {"no device answers at",
            "the search of `--verify` heard no device at OLD",
            "check OLD with `telvio-cli search`, the device's power and cable, and that its "
            "replies reach this computer (docs/NETWORKS.md); a slow device needs a longer "
            "`--wait`"},
           {"devices answer at",
            "more than one device answers at OLD: the request names only an address, so it "
            "would change them all",
            oneAtATime},
           {"also answers at",
            "the MAC at OLD also answers at NEW or at another address: it is not one device at "
            "one address",
            "find out why with `telvio-cli search --all` before changing anything"},
           {"is in use by",
            "another device answers at NEW",
            "choose another NEW, or first move the device that holds it"},
           {"is taken",
            "a host holds NEW (what showed it follows; see FREE)",
            "choose another NEW, or find the host that holds it and free the address first"},
           {"was not probed",
            "NEW could not be probed, and the request was sent all the same",
            "check with `telvio-cli search` that the device, and no other, answers at NEW "
            "(`--verify` checks it for you)"},
           {"the change cannot be verified",
            "only the gateway changes, which no reply carries; the request was sent",
            "if the gateway matters, check it on the device itself (its web page)"},
       }},
      {"ping",
       "ping",
       "The line of `telvio-cli ping ADDRESS`, and its exit status.",
       {
           {"taken",
            "a host holds the address (exit status 0; the line says what showed it)",
            "choose another address for a device"},
           {"free",
            "every echo went out and no host answered in the time (exit status 1)",
            "the address may be used; a host behind a gateway that drops echoes looks free "
            "too, so check the site's records when it is not on this computer's network"},
           {"not probed",
            "the echo could not be sent or an error came back (exit status 6): nothing is "
            "known of the address",
            "do not use it as free: probe it from a computer on its network (the reason on "
            "standard error says what failed)"},
       }},
      {"watch",
       "watch",
       "The `event` of a line of `telvio-cli watch`.",
       {
           {Code(WatchEvent::Appeared), "a device (MAC or ONVIF endpoint) answers for the first time",
            "nothing, if it is one you expect; otherwise find it by its MAC"},
           {Code(WatchEvent::Changed), "its mask or Device Name changed at the same address",
            "check that the change was meant"},
           {Code(WatchEvent::Moved),
            "it answers at another address and no longer at the old one",
            "nothing, when you re-addressed it; otherwise look for a DHCP server or someone "
            "else configuring devices"},
           {Code(WatchEvent::Several),
            "it answers at more than one address in one round",
            "find out why with `telvio-cli search --all` (two addresses, or a clone of its "
            "MAC) before changing it"},
           {Code(WatchEvent::Gone),
            "missing from two rounds in a row at every address, and not back within "
            "`--moved-within`",
            "check its power and cable; a device that restarts slowly needs a longer "
            "`--moved-within`"},
           {"untracked",
            "more devices answer than the watch follows; new ones are not reported",
            "watch with a larger `--max-rows`, or on the devices' network alone with "
            "`--interface`"},
       }},
  };
}

std::string Plain(std::string_view marked) {
  std::string out;
  for (const char c : marked) {
    if (c != '`') out += c;
  }
  return out;
}

// A clause as a sentence: its first letter upper case, a full stop at its end.
std::string Sentence(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  return text + ".";
}

// Words of text filled to lines of at most width columns; the first line starts at column
// `first` (already written), the others after indent blanks.
std::string Fill(std::string_view text, std::size_t first, std::size_t indent,
                 std::size_t width = 79) {
  std::string out;
  std::size_t column = first;
  std::size_t i = 0;
  bool lineStart = true;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t end = std::min(text.find(' ', i), text.size());
    if (i == end) break;
    const std::string_view word = text.substr(i, end - i);
    if (!lineStart && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
    i = end;
  }
  return out;
}

// "0 to 3600, default 2" and the like: what --help and the manual page say about a value.
std::string ValueFacts(const OptionDoc& option) {
  std::string facts;
  if (!option.low.empty()) facts = option.low + " to " + option.high;
  if (!option.defaultValue.empty()) {
    facts += (facts.empty() ? "" : ", ") + std::string("default ") + option.defaultValue;
  }
  return facts;
}

struct HelpGroup {
  unsigned commands;
  const char* title;
};

const HelpGroup kHelpGroups[] = {
    {ON_SEARCHES, "When a search ends (search, modify --verify, modify --plan):"},
    {ON_SEARCH, "search:"},
    {ON_SEARCH | ON_WATCH, "search and watch:"},
    {ON_MODIFY, "modify:"},
    {ON_MODIFY | ON_PLAN, "modify and modify --plan:"},
    {ON_PLAN, "modify --plan:"},
    {ON_MODIFY | ON_PLAN | ON_PING, "modify, modify --plan and ping:"},
    {ON_WATCH, "watch:"},
    {ON_NETWORK, "Network options (search, modify, watch):"},
    {ON_GENERAL, "General:"},
};

// --- roff ---------------------------------------------------------------------------------

std::string RoffEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\'') {
      out += "\\(aq";
    } else if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out;
}

// Marked text (`code` in bold) as roff text lines: one sentence per line, as man pages are
// written, and a line never starts with a control character.
std::string Roff(std::string_view marked) {
  std::string out;
  bool bold = false;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    const char c = marked[i];
    if (c == '`') {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else if (c == '\n') {
      out += '\n';
    } else if (c == ' ' && i > 0 && marked[i - 1] == '.' && i + 1 < marked.size() &&
               std::isupper(static_cast<unsigned char>(marked[i + 1]))) {
      out += '\n';
    } else {
      out += RoffEscape(std::string_view(&c, 1));
    }
  }
  std::string guarded;
  bool lineStart = true;
  for (const char c : out) {
    if (lineStart && (c == '.' || c == '\'')) guarded += "\\&";
    guarded += c;
    lineStart = c == '\n';
  }
  return guarded;
}

// Paragraphs (separated by a blank line) of marked text; macro starts each but the first
// (.PP, or .IP inside a tagged paragraph).
std::string RoffParagraphs(std::string_view marked, const char* macro = ".PP") {
  std::string out;
  std::size_t start = 0;
  while (start <= marked.size()) {
    const std::size_t end = std::min(marked.find("\n\n", start), marked.size());
    if (start != 0) out += std::string(macro) + "\n";
    out += Roff(marked.substr(start, end - start)) + "\n";
    start = end + 2;
  }
  return out;
}

// A synopsis: option names and literal words bold, placeholders italic.
std::string RoffSynopsis(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto isWord = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    };
    if (!isWord(text[i])) {
      out += text[i] == '|' ? "\\fR|" : std::string(1, text[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isWord(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    const bool placeholder = std::all_of(word.begin(), word.end(), [](char c) {
      return std::isupper(static_cast<unsigned char>(c)) || c == '_';
    });
    out += (placeholder ? "\\fI" : "\\fB") + RoffEscape(word) + "\\fR";
    i = end;
  }
  return out;
}

std::string RoffOptionHead(const OptionDoc& option) {
  std::string head = "\\fB" + RoffEscape(option.name) + "\\fR";
  if (option.value.empty()) return head;
  if (!option.choices.empty()) return head + " " + RoffSynopsis(option.value);
  return head + " " + RoffSynopsis(option.value);
}

// --- shells -------------------------------------------------------------------------------

std::string OptionNames(unsigned bits) {
  std::vector<std::string> names;
  for (const auto& option : OptionTable()) {
    if ((option.commands & bits) != 0 &&
        std::find(names.begin(), names.end(), option.name) == names.end()) {
      names.push_back(option.name);
    }
  }
  names.push_back("--help");
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

std::string SingleQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

const std::vector<OptionDoc>& OptionTable() {
  static const std::vector<OptionDoc> table = MakeOptionTable();
  return table;
}

const std::vector<CommandDoc>& CommandTable() {
  static const std::vector<CommandDoc> table = MakeCommandTable();
  return table;
}

const std::vector<ExitDoc>& ExitTable() {
  static const std::vector<ExitDoc> table = MakeExitTable();
  return table;
}

const std::vector<VerdictGroup>& VerdictTable() {
  static const std::vector<VerdictGroup> table = MakeVerdictTable();
  return table;
}

const VerdictGroup* FindVerdictGroup(std::string_view name) {
  for (const auto& group : VerdictTable()) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

const OptionDoc* FindOption(std::string_view name, unsigned command) {
  for (const auto& option : OptionTable()) {
    if (option.name == name && (option.commands & command) != 0) return &option;
  }
  return nullptr;
}

std::string RefusedValue(const OptionDoc& option, std::string_view value) {
  if (!option.choices.empty()) {
    std::string names;
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == option.choices.size() ? " or " : ", ") + option.choices[i];
    }
    return option.name + ": expected " + names + ", not " + Printable(value);
  }
  std::string text = option.name + ": not " + option.what;
  if (!option.low.empty()) text += " from " + option.low + " to " + option.high;
  return text + ": " + Printable(value);
}

std::string HelpText() {
  std::string out = "Usage:";
  for (const auto& command : CommandTable()) {
    // The synopsis's own line breaks, the later lines under the command's first option.
    const std::string indent(18 + command.synopsis.find(' ') + 1, ' ');
    std::string synopsis = command.synopsis;
    for (std::size_t at = synopsis.find('\n'); at != std::string::npos;
         at = synopsis.find('\n', at + 1)) {
      synopsis.insert(at + 1, indent);
    }
    out += (out == "Usage:" ? " " : "       ") + std::string("telvio-cli ") + synopsis + "\n";
  }
  out += "       telvio-cli --help | --version\n\n";
  out += "Finds network video devices by UDP broadcast and changes their IPv4 configuration.\n\n";
  out += "Commands:\n";
  for (const auto& command : CommandTable()) {
    std::string name = "  " + command.name;
    name.resize(18, ' ');
    out += name + Fill(command.summary, 18, 18) + "\n";
  }
  for (const auto& group : kHelpGroups) {
    out += "\n" + std::string(group.title) + "\n";
    for (const auto& option : OptionTable()) {
      if (option.commands != group.commands) continue;
      std::string head = "  " + option.name + (option.value.empty() ? "" : " " + option.value);
      std::string text = Plain(option.help);
      const std::string facts = ValueFacts(option);
      if (!facts.empty() && option.choices.empty()) text += " (" + facts + ")";
      if (option.repeatable) text += "; repeatable";
      if (head.size() + 2 > 26) {
        out += head + "\n" + std::string(26, ' ');
      } else {
        head.resize(26, ' ');
        out += head;
      }
      out += Fill(text, 26, 26) + "\n";
    }
  }
  out += "\nExit status, and what to do:\n";
  for (const auto& exit : ExitTable()) {
    out += "  " + to_string(exit.status) + "  " + Fill(Plain(exit.meaning), 5, 5) + "\n" +
           "     " + Fill("What to do: " + Plain(exit.next) + ".", 5, 5) + "\n";
  }
  out += "\n" +
         Fill("What each of a plan's reasons, verifications and details, each refusal of "
              "modify and each word of ping and watch means, and what to do next: WHAT TO DO "
              "NEXT in telvio-cli(1).",
              0, 0) +
         "\n";
  out += "\n" +
         Fill(
             "Every search, modify and watch broadcasts to 255.255.255.255: use them only on a "
             "network that you may probe. More in telvio-cli(1).",
             0, 0) +
         "\n";
  return out;
}

std::string VerifiedText() {
  return "A change is verified only by the replies to the searches sent after the modify "
         "request went out, about once a second for the whole --verify-wait: (a) a reply whose "
         "datagram comes from the new address and that names the MAC which answered at the old "
         "address before sending, with the new address and subnet mask; (b) from the first "
         "search to the end of the wait, no reply of another MAC at the new address (by its "
         "text or its source); (c) from the round of the first reply of (a) on, no reply of "
         "that MAC at the old address (when the two differ), however late it arrives: before "
         "it a restarting device may still answer there, after it that is a clone or a device "
         "that never left. Since any search may still bring a reply that refutes a change, a "
         "check that succeeds lasts the whole wait; the searches end sooner only when every "
         "change is refuted. Replies carry no gateway: a change of the gateway alone can never "
         "be verified, and is reported as sent and unverifiable. Devices answering elsewhere, "
         "however many, change nothing.";
}

std::string OnvifModifyText() {
  return "`modify OLD_IP --ip NEW --mask MASK [--gateway GW] --verify` also changes an ONVIF "
         "device: when no native device answers at OLD_IP and one ONVIF device does (by ONVIF "
         "discovery, during the same wait), the checks are the same (a usable address, the "
         "probe of NEW, one device at OLD_IP, no other device at NEW), then its device service "
         "is called at its XAddrs from the local address on its link: GetSystemDateAndTime "
         "(its clock, for the UsernameToken), GetNetworkInterfaces (the interface holding "
         "OLD_IP, its MAC), SetNetworkDefaultGateway when `--gateway` is given, "
         "SetNetworkInterfaces with NEW and the prefix length of MASK, and SystemReboot when "
         "the device answers RebootNeeded. Credentials are sent as HTTP digest when the device "
         "answers 401 with a digest challenge, as a WS-Security UsernameToken when it answers "
         "ter:NotAuthorized; the password itself never leaves this computer and is never "
         "printed. The change is verified when, for the whole `--verify-wait`, the device's "
         "EndpointReference is seen at NEW (a Hello or a probe answer from NEW) and not at "
         "OLD_IP after that, and GetNetworkInterfaces at NEW names NEW with the same MAC. A "
         "refused user name or password (ter:NotAuthorized, or 401 after the digest), a "
         "failed call, a device that keeps OLD_IP, goes back to it or answers at NEW with "
         "other interfaces exits with 1, naming the reason; a device that asks for "
         "credentials when none were given exits with 2.";
}

std::string FreeText() {
  return "An address is taken when something shows that a host holds it: it is an address of "
         "this computer; one of the " +
         to_string(ECHOES_PER_PROBE) +
         " ICMP echo requests, sent in the first half of `--echo-timeout`, is answered; the "
         "host at the address answers an echo with an ICMP error of its own; or, for an "
         "address on a local link (no gateway between), the kernel's neighbour table shows "
         "that a host answered address resolution (ARP) for it, now or in earlier traffic "
         "(REACHABLE, STALE, DELAY, PROBE, PERMANENT or NOARP), so that a host whose firewall "
         "drops echoes is taken. An address is free only when every echo went out, no error "
         "came back for one, and none of this was seen within `--echo-timeout`: no host "
         "answered there in that time. A host behind a gateway that drops echoes looks free. "
         "When an echo cannot be sent (no route, no permission for ICMP sockets, a send buffer "
         "still full when the timeout ends) or an error comes back for one (other than this "
         "computer finding no host on the link), the address is not probed: nothing is known "
         "of it, and it is never called free. Probes of addresses on a local link are paced so "
         "that the kernel's neighbour table, which every network namespace shares, never "
         "fills: at most a quarter of its size (net.ipv4.neigh.default.gc_thresh3, 1,024 where "
         "it cannot be read) is being resolved at once, and at most half was added in the "
         "last 5 s, so that thousands of them take about 3 s per 256 on a stock system.";
}

std::string ManualPage(std::string_view version) {
  std::string out;
  out += ".\\\" Written by telvio-cli-reference from telvio-cli's option table; do not edit.\n";
  out += ".TH TELVIO\\-CLI 1 \"December 2026\" \"Telvio " + std::string(version) +
         "\" \"User Commands\"\n";
  out += ".nh\n";  // no hyphens inside option names
  out += ".SH NAME\n";
  out +=
      "telvio\\-cli \\- find network video devices and change their IPv4 configuration "
      "from scripts\n";
  out += ".SH SYNOPSIS\n";
  for (const auto& command : CommandTable()) {
    out += ".B telvio\\-cli\n" + RoffSynopsis(command.synopsis) + "\n.br\n";
  }
  out += ".B telvio\\-cli\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  out += ".SH DESCRIPTION\n";
  out += Roff(
             "`telvio-cli` does what the telvio(1) window does, without a display. Addresses "
             "on the command line are strict dotted quads: four decimal parts of 0 to 255 "
             "without leading zeros (10.5 and 010.9.4.1 are errors); numbers are decimal, also "
             "without sign or leading zeros (0080 is an error). Errors go to standard "
             "error, one line each.") +
         "\n";
  out += ".SH COMMANDS\n";
  for (const auto& command : CommandTable()) {
    out += ".TP\n" + RoffSynopsis(command.name) + "\n" + RoffParagraphs(command.manual, ".IP");
    if (command.bit != 0) {
      out += "Options: ";
      std::string names;
      std::vector<std::string> seen;
      for (const auto& option : OptionTable()) {
        if ((option.commands & command.bit) == 0) continue;
        if (std::find(seen.begin(), seen.end(), option.name) != seen.end()) continue;
        seen.push_back(option.name);
        names +=
            (names.empty() ? "" : ", ") + std::string("\\fB") + RoffEscape(option.name) + "\\fR";
      }
      out += names + ".\n";
    }
  }
  out += ".SH OPTIONS\n";
  for (const auto& group : kHelpGroups) {
    std::string title = group.title;
    title.pop_back();  // the colon
    out += ".SS \"" + RoffEscape(title) + "\"\n";
    for (const auto& option : OptionTable()) {
      if (option.commands != group.commands) continue;
      out += ".TP\n" + RoffOptionHead(option) + "\n";
      std::string text = option.help;
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      const std::string facts = ValueFacts(option);
      if (!facts.empty()) text += " (" + facts + ")";
      if (option.repeatable) text += "; repeatable";
      text += ".";
      if (!option.detail.empty()) text += " " + option.detail;
      out += Roff(text) + "\n";
    }
  }
  out += ".SH ENVIRONMENT\n.TP\n.B TELVIO_RECEIVE_BUFFER\n";
  const OptionDoc* buffer = FindOption("--receive-buffer", ON_SEARCH);
  out += Roff("The receive buffer to ask for, in bytes (" + buffer->low + " to " + buffer->high +
              "), when `--receive-buffer` is not given. Another value exits with 2.") +
         "\n";
  out += ".TP\n.B TELVIO_ONVIF_USER\n.TQ\n.B TELVIO_ONVIF_PASSWORD\n";
  out += Roff("The user name and password of ONVIF devices, when `--credentials` is not given; "
              "the password is wiped from the process's environment once read.") +
         "\n";
  out += ".SH ONVIF DEVICES\n";
  out += RoffParagraphs(OnvifModifyText()) + "\n";
  out += ".SH JSON OUTPUT\n";
  out += RoffParagraphs(
      "`search --format json` prints one object: `schemaVersion`, `interfaces` (the local "
      "addresses the search went out from), `devices` (the records in arrival order) and "
      "`dropped` (replies past `--max-rows`). Each record has the device's texts as strings "
      "(`model`, `deviceName`, `ipAddress`, `subnetMask`) exactly as the window shows them, "
      "`mac` as a string, `index`, `httpPort`, `rtspPort` and `channels` as numbers (a port is "
      "what the device sent, as a signed 32-bit number: -1 occurs), `deviceInfo` as a number "
      "((RTSP port << 8) | (kind << 4) | subtype), `localAddress` as a string and "
      "`duplicateIp` as a boolean, and the two parts of the Model cell as strings of their own: "
      "`deviceType` (up to the space between them) and `modelName` (after it). jsonl prints each record as one line as it arrives "
      "(`duplicateIp` as known at that moment); when a second MAC answers at the address of "
      "a record already written, a line {\"duplicateIp\": {\"index\": N, \"ipAddress\": "
      "\"...\", \"mac\": \"...\", \"otherMac\": \"...\"}} says so at once, once per address "
      "(with `--all` before the second MAC's own record); last {\"summary\": {\"schemaVersion\": 2, "
      "\"interfaces\": [...], \"rows\": N, \"notListed\": N, \"dropped\": N}}, where "
      "notListed counts the replies that were not listed. CSV has the same fields as columns, "
      "a header line first. `modify --plan --format json` prints `schemaVersion`, `dryRun`, "
      "`interfaces` and `rows`, one record per row of the plan.\n\n"
      "JSON Schema files (draft 2020-12) in /usr/share/telvio-cli/schema describe each: "
      "search.schema.json, search-jsonl.schema.json (one line) and plan.schema.json. "
      "`schemaVersion` counts up when a field is removed or renamed or changes its type or "
      "meaning; new fields and new kinds of jsonl line (an object with one key of its own) may "
      "appear without it, so a script should ignore fields and lines it does not know. "
      "Version 2 gave `protocol`, `endpoint`, `xaddrs`, `deviceType` and `modelName`. The "
      "table format is for people and may change in any version.");
  out += ".SH VERIFIED\n";
  out += Roff(VerifiedText()) + "\n";
  out += ".SH FREE\n";
  out += Roff(FreeText()) + "\n";
  out += ".SH EXIT STATUS\n";
  for (const auto& exit : ExitTable()) {
    out += ".TP\n.B " + to_string(exit.status) + "\n" + Roff(Sentence(exit.meaning)) +
           "\n.br\n" + Roff("What to do: " + exit.next + ".") + "\n";
  }
  out += ".SH WHAT TO DO NEXT\n";
  out += Roff("Every verdict that a command prints, what it means and what to do next. No step "
              "changes more than one device at once or sends without the checks: where one "
              "sends, it is a `modify --verify` of one device.") +
         "\n";
  for (const auto& group : VerdictTable()) {
    out += ".SS \"" + RoffEscape(group.title) + "\"\n" + Roff(group.where) + "\n";
    for (const auto& row : group.rows) {
      out += ".TP\n.B \"" + RoffEscape(row.code) + "\"\n" + Roff(Sentence(row.meaning)) +
             "\n.br\n" + Roff("What to do: " + row.next + ".") + "\n";
    }
  }
  out += ".SH EXAMPLES\n.nf\n";
  for (const char* example : {
           "telvio-cli search --format json",
           "telvio-cli search --expect 4 --settle 0.2 --format jsonl",
           "telvio-cli modify 192.168.1.64 --ip 192.168.1.80 --mask 255.255.255.0 --verify",
           "telvio-cli ping 192.168.1.80 || echo free",
           "telvio-cli modify --plan site.csv --dry-run && telvio-cli modify --plan site.csv",
           "telvio-cli watch --interval 5 --format jsonl",
       }) {
    out += RoffEscape(example) + "\n";
  }
  out += ".fi\n";
  out += ".SH NOTES\n";
  out += RoffParagraphs(
      "Identical factory-fresh devices share one address, and the protocol names a device "
      "only by its address: a plan skips such a row. Connect them one at a time and re-address "
      "each before connecting the next.\n\n"
      "search, modify and watch broadcast on every local network: use them only on a network "
      "that you may probe.");
  out += ".SH SEE ALSO\n.BR telvio (1),\n.BR telvio\\-devsim (1)\n";
  return out;
}

std::string BashCompletion() {
  std::string out =
      "# bash completion for telvio-cli; written by telvio-cli-reference from its option "
      "table.\n"
      "# shellcheck shell=bash\n"
      "_telvio_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command='' word i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    case $word in\n"
      "      search | modify | watch | ping) command=$word; break ;;\n"
      "    esac\n"
      "  done\n"
      "  if [[ -z $command ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W 'search modify watch ping --help --version' -- "
      "\"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  case $prev in\n";
  // Values: choices, files, interfaces; other values have nothing to offer.
  struct Per {
    const char* command;
    unsigned bits;
  };
  const Per commands[] = {{"search", ON_SEARCH},
                          {"modify", ON_MODIFY | ON_PLAN},
                          {"watch", ON_WATCH},
                          {"ping", ON_PING}};
  std::string formats = "    --format)\n      case $command in\n";
  for (const auto& per : commands) {
    const OptionDoc* format = FindOption("--format", per.bits);
    if (format == nullptr) continue;
    std::string words;
    for (const auto& choice : format->choices) words += (words.empty() ? "" : " ") + choice;
    formats += "        " + std::string(per.command) + ") mapfile -t COMPREPLY < <(compgen -W " +
               SingleQuoted(words) + " -- \"$cur\") ;;\n";
  }
  out += formats + "      esac\n      return ;;\n";
  out +=
      "    --plan) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "
      "\"$cur\"); return ;;\n";
  out +=
      "    --interface) mapfile -t COMPREPLY < <(compgen -W \"$(ls /sys/class/net 2>/dev/null)"
      "\" -- \"$cur\"); return ;;\n";
  for (const auto& option : OptionTable()) {
    if (option.choices.empty() || option.name == "--format") continue;
    std::string words;
    for (const auto& choice : option.choices) words += (words.empty() ? "" : " ") + choice;
    out += "    " + option.name + ") mapfile -t COMPREPLY < <(compgen -W " + SingleQuoted(words) +
           " -- \"$cur\"); return ;;\n";
  }
  std::string valued;
  for (const auto& option : OptionTable()) {
    if (option.value.empty() || !option.choices.empty() || option.name == "--plan" ||
        option.name == "--interface" || valued.find(option.name + " ") != std::string::npos) {
      continue;
    }
    valued += (valued.empty() ? "" : " | ") + option.name + " ";
  }
  valued.pop_back();
  out += "    " + valued + ") return ;;\n";
  out += "  esac\n  local options\n  case $command in\n";
  for (const auto& per : commands) {
    out += "    " + std::string(per.command) + ") options=" + SingleQuoted(OptionNames(per.bits)) +
           " ;;\n";
  }
  out +=
      "  esac\n"
      "  [[ $cur == -* ]] || return\n"
      "  mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
      "}\n"
      "complete -F _telvio_cli telvio-cli\n";
  return out;
}

std::string ZshCompletion() {
  // In an _arguments description, brackets and colons have meanings of their own.
  const auto describe = [](std::string_view text) {
    std::string out;
    for (const char c : Plain(text)) {
      if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  std::string out =
      "#compdef telvio-cli\n"
      "# zsh completion for telvio-cli; written by telvio-cli-reference from its option "
      "table.\n"
      "_telvio-cli() {\n"
      "  local curcontext=$curcontext state line\n"
      "  typeset -A opt_args\n"
      "  _arguments -C \\\n"
      "    '(- :)'{-h,--help}'[show the help]' \\\n"
      "    '(- :)'{-V,--version}'[show the version]' \\\n"
      "    '1:command:->command' \\\n"
      "    '*::argument:->argument'\n"
      "  case $state in\n"
      "    command)\n"
      "      local -a commands=(\n";
  for (const char* name : {"search", "modify", "watch", "ping"}) {
    for (const auto& command : CommandTable()) {
      if (command.name == name) {
        out +=
            "        " + SingleQuoted(std::string(name) + ":" + describe(command.summary)) + "\n";
      }
    }
  }
  out += "      )\n      _describe command commands ;;\n    argument)\n      case $line[1] in\n";
  struct Per {
    const char* command;
    unsigned bits;
  };
  for (const Per per : {Per{"search", ON_SEARCH}, Per{"modify", ON_MODIFY | ON_PLAN},
                        Per{"watch", ON_WATCH}, Per{"ping", ON_PING}}) {
    out += "        " + std::string(per.command) + ")\n          _arguments \\\n";
    std::vector<std::string> seen;
    for (const auto& option : OptionTable()) {
      if ((option.commands & per.bits) == 0) continue;
      if (std::find(seen.begin(), seen.end(), option.name) != seen.end()) continue;
      seen.push_back(option.name);
      std::string spec =
          (option.repeatable ? "*" : "") + option.name + "[" + describe(option.help) + "]";
      if (!option.value.empty()) {
        std::string action;
        if (!option.choices.empty()) {
          action = "(";
          for (const auto& choice : option.choices) action += (action == "(" ? "" : " ") + choice;
          action += ")";
        } else if (option.name == "--plan") {
          action = "_files";
        } else if (option.name == "--interface") {
          action = "_net_interfaces";
        }
        std::string message = option.value;
        std::transform(message.begin(), message.end(), message.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        spec += ":" + describe(message) + ":" + action;
      }
      out += "            " + SingleQuoted(spec) + " \\\n";
    }
    if (per.bits & ON_MODIFY) out += "            '1::old address:' \\\n";
    if (per.bits & ON_PING) out += "            '1:address:' \\\n";
    out += "            '(- *)--help[show the help]'\n          ;;\n";
  }
  out +=
      "      esac ;;\n"
      "  esac\n"
      "}\n"
      "_telvio-cli \"$@\"\n";
  return out;
}

}  // namespace cli
