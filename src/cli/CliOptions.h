#pragma once
// The command line of telvio-cli: commands, options and exit codes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/Printable.h"

namespace cli {

// Exit statuses, documented in the manual page and the README.
enum ExitCode : int {
  EXIT_OK = 0,        // done; ping: the address is taken; modify --verify: the device answers
  EXIT_NEGATIVE = 1,  // ping: the address is free; modify --verify: no answer at the new address;
                      // a plan: a row skipped or not verified
  EXIT_USAGE = 2,     // bad arguments or a bad plan file; nothing was sent
  EXIT_REFUSED = 3,   // modify refused by its checks (NEW in use included), a plan with no row to
                      // send; nothing was sent
  EXIT_NETWORK = 4,   // no local IPv4 address to send from; nothing was sent
  EXIT_OUTPUT = 5,    // standard output could not be written (a reader that left is no error)
  EXIT_UNPROBED = 6,  // ping: the echo could not be sent or no reply awaited; nothing is known
  EXIT_HIGHEST = EXIT_UNPROBED,  // the last status: a new one goes above and moves this
};

enum class Format { Table, Json, Csv, Jsonl };
enum class CommandKind { Help, Version, Search, Modify, Ping, Watch };

constexpr std::chrono::milliseconds DEFAULT_WAIT{2000};
constexpr std::chrono::milliseconds LONGEST_WAIT{3600 * 1000};
constexpr std::chrono::milliseconds DEFAULT_VERIFY_WAIT{30 * 1000};
constexpr std::chrono::milliseconds DEFAULT_WATCH_INTERVAL{15 * 1000};
constexpr std::chrono::milliseconds SHORTEST_WATCH_INTERVAL{1000};
// How long a watched device may be missing and still come back as moved instead of gone: the
// time a device takes to restart with a new address, and some.
constexpr std::chrono::milliseconds DEFAULT_MOVED_WITHIN{60 * 1000};
constexpr std::size_t MOST_EXPECTED_ROWS = 1000000;
// How long an echo probe waits for its replies (ping, the probe of NEW before a modify).
constexpr std::chrono::milliseconds DEFAULT_ECHO_TIMEOUT{2000};
constexpr std::chrono::milliseconds SHORTEST_ECHO_TIMEOUT{100};
constexpr std::chrono::milliseconds LONGEST_ECHO_TIMEOUT{60 * 1000};
// Modify requests a second: every device hears every request (they are broadcasts), and one
// that cannot keep up loses them at its receive buffer.
constexpr unsigned DEFAULT_MODIFY_RATE = 500;
constexpr unsigned MOST_MODIFY_RATE = 100000;

// How the sockets of a command that sends are opened.
struct NetworkOptions {
  std::optional<int> receiveBuffer;     // --receive-buffer BYTES (else TELVIO_RECEIVE_BUFFER)
  std::uint16_t sourcePort = 0;         // --source-port N; 0: ephemeral
  std::vector<std::string> interfaces;  // --interface NAME|ADDRESS, in order; empty: all
};

// --protocol: which discovery protocols a search or watch uses.
enum class ProtocolChoice { All, Native, Onvif };
// An IPv4 network: the addresses whose first `prefix` bits are those of `network`.
struct Subnet {
  std::uint32_t network = 0;
  int prefix = 0;
  bool Contains(std::uint32_t address) const {
    const std::uint32_t mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
    return (address & mask) == network;
  }
};

struct SearchOptions {
  std::chrono::milliseconds wait = DEFAULT_WAIT;
  std::size_t expect = 0;                           // --expect N; 0 when not given
  std::optional<std::chrono::milliseconds> settle;  // --settle SECONDS
  Format format = Format::Table;
  bool all = false;
  std::string encoding;  // code page of device texts that are not UTF-8; "" for the locale's
  bool verbose = false;  // the receive buffer granted on each socket, on standard error
  NetworkOptions network;
  bool csvRaw = false;  // CSV with the exact texts, formula-like ones included
  // --max-rows N: the most rows listed (and replies waiting); else the window's default.
  std::optional<std::size_t> maxRows;
  ProtocolChoice protocol = ProtocolChoice::All;
  std::optional<int> sortColumn;  // --sort COLUMN: a DeviceColumn
  bool descending = false;        // --descending
  std::vector<Subnet> in;         // --in NETWORK/PREFIX, repeatable: rows in any of them
};

struct ModifyOptions {
  std::uint32_t oldIp = 0;
  bool dhcp = false;
  std::uint32_t newIp = 0;       // static only
  std::uint32_t subnetMask = 0;  // static only
  // Not given: completed to .1 like the window's blank field; a given 0.0.0.0 is refused.
  std::optional<std::uint32_t> gateway;
  bool yes = false;              // answers the gateway segment question
  bool verify = false;
  // --no-probe: send without the echo probe of NEW (a single modify refuses a NEW in use).
  bool noProbe = false;
  // The search that learns the MAC at OLD before sending.
  std::chrono::milliseconds wait = DEFAULT_WAIT;
  std::size_t expect = 0;
  std::optional<std::chrono::milliseconds> settle;
  std::optional<std::string> mac;  // --mac, as the MAC cell shows it; then no search before
  // How long to search again, about once a second, for the device at NEW.
  std::chrono::milliseconds verifyWait = DEFAULT_VERIFY_WAIT;
  NetworkOptions network;
  // --plan FILE: many devices from a CSV plan ("-" for standard input) instead of OLD_IP.
  std::optional<std::string> plan;
  bool dryRun = false;
  Format format = Format::Table;  // of the plan's records
  // --echo-timeout SECONDS: how long the echo probe of each NEW waits.
  std::chrono::milliseconds echoTimeout = DEFAULT_ECHO_TIMEOUT;
  unsigned rate = DEFAULT_MODIFY_RATE;  // --rate N: modify requests a second
  // --progress: progress on standard error also when it is not a terminal.
  bool progress = false;
  // --credentials FILE: the user name and password of an ONVIF device (with --verify).
  std::optional<std::string> credentialsFile;
};

struct WatchOptions {
  std::chrono::milliseconds interval = DEFAULT_WATCH_INTERVAL;
  std::chrono::milliseconds movedWithin = DEFAULT_MOVED_WITHIN;  // --moved-within SECONDS
  Format format = Format::Table;  // Table or Jsonl
  NetworkOptions network;
  // --max-rows N: the most rows of a round (and replies waiting), else the window's default;
  // a round past it declares nothing gone.
  std::optional<std::size_t> maxRows;
  ProtocolChoice protocol = ProtocolChoice::All;
};

struct PingOptions {
  std::uint32_t address = 0;
  std::chrono::milliseconds echoTimeout = DEFAULT_ECHO_TIMEOUT;  // --echo-timeout SECONDS
};

struct Command {
  CommandKind kind = CommandKind::Help;
  SearchOptions search;
  ModifyOptions modify;
  PingOptions ping;
  WatchOptions watch;
};

struct ParseResult {
  std::optional<Command> command;
  std::string error;  // one line, set when command is empty
};

// args: the arguments after the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);

// Non-negative seconds with an optional fraction ("2", "0.5"), at most LONGEST_WAIT.
std::optional<std::chrono::milliseconds> ParseWaitSeconds(std::string_view text);

// A decimal count from 1 to MOST_EXPECTED_ROWS, without sign or leading zeros.
std::optional<std::size_t> ParseRowCount(std::string_view text);

// Six pairs of hexadecimal digits separated by colons or hyphens, either case; returned as the
// MAC cell shows it ("02:00:5E:10:00:00").
std::optional<std::string> ParseMacAddress(std::string_view text);

// "10.20.0.0/16": a strict dotted quad, a prefix length of 0 to 32 without leading zeros, and
// no address bits past the prefix (10.20.1.0/16 is refused: it names no network exactly).
std::optional<Subnet> ParseSubnet(std::string_view text);

// The column that --sort names (model, device-name, ip, mask, mac, http-port, rtsp-port,
// channels; either case), or nothing.
std::optional<int> ParseSortColumn(std::string_view text);

std::string UsageText();
std::string VersionText();

}  // namespace cli
