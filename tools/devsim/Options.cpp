#include "Options.h"

#include <charconv>
#include <fstream>
#include <limits>

namespace devsim {
namespace {

template <typename T>
bool ParseUnsigned(const std::string& text, T* value) {
  std::uint64_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || ec != std::errc() || ptr != end || parsed > std::numeric_limits<T>::max()) {
    return false;
  }
  *value = static_cast<T>(parsed);
  return true;
}

}  // namespace

std::string HelpText() {
  return std::string(
             R"(telvio-devsim: simulated network video devices answering Telvio's discovery protocol.

Listens on UDP 0.0.0.0:6789 and answers each search request (magic "search....." + NUL, type 2)
with one 208-byte reply per device, sent from the device's own address (where the namespace
lets it; else from the socket's) to the request's source address and port (a request
is answered whatever its length, from the 13-byte header on). Applies modify
requests (type 3) to the devices whose address text equals the request's oldIp; the next search
shows the new configuration. Refuses to start unless this network namespace is a private test
namespace (only loopback and veth interfaces, no default route).

Usage: telvio-devsim [OPTIONS]

Devices (explicit devices first, in order, then the generated ones, then the duplicates):
  --count N            generate N devices (default 1 when no --device/--devices-file is given,
                       else 0): addresses counting up from --base-ip, MACs counting up from
                       --base-mac, names "<prefix> 0001", "<prefix> 0002", ...
  --base-ip ADDR       first generated address (default 192.168.1.100)
  --base-mac MAC       first generated MAC (default 02:00:5e:10:00:00)
  --name-prefix TEXT   generated name prefix (default "Camera")
  --type TEXT          device type of every device (default IPCAMERA; the tool knows DVS,
                       IPCAMERA, DECODER and NVR)
  --model TEXT         model text (default SIM-100)
  --mask ADDR          subnet mask text (default 255.255.255.0)
  --http N, --rtsp N   ports, 0..4294967295 (default 80, 554)
  --channels N         0..255 (default 1)
  --subtype N          0..255 (default 0)
  --device SPEC        one explicit device; SPEC is key=value,... with keys type, model, name, ip,
                       mask, gateway, mac, http, rtsp, channels, subtype, reply, delay (MS more
                       than --delay before its replies, 0..3600000: a slow device), modify
                       (apply, the default, or ignore: it never takes a modify request and
                       keeps answering at its address, as a clone). Keys left out take the
                       defaults above (address, MAC and name as for a generated device of that
                       position). In values \xNN is a byte, \, a comma, \\ a backslash. Texts
                       as long as their reply field fill it without a NUL; longer ones are cut.
                       Repeatable.
  --devices-file PATH  one SPEC per line; blank lines and lines starting with # are skipped
  --duplicate-ip K     add K devices that share the first device's address (own MACs, names)

ONVIF devices (beside the native ones; each answers a WS-Discovery Probe on UDP
239.255.255.250:3702 with a ProbeMatch sent to the probe's source from its own address,
multicasts Hello when the simulator starts and Bye when it stops, and serves its device
service over HTTP on its port: GetSystemDateAndTime, GetDeviceInformation, GetHostname,
GetScopes, GetNetworkInterfaces, GetNetworkDefaultGateway, GetDNS, GetNTP,
GetNetworkProtocols, GetCapabilities, GetServices, and a media service with one profile
(GetProfiles, GetProfile, GetVideoSources, GetStreamUri), without credentials; the HTTP
service is reached where the device's address is one of this namespace's):
  --onvif-count N      N ONVIF devices (default 0; with it, --count defaults to 0): addresses
                       counting up from --onvif-base-ip, endpoints
                       urn:uuid:5e1c0000-0000-4000-8000-<number>, names "<prefix> 0001", ...
  --onvif-base-ip ADDR first address (default 192.168.1.200)
  --onvif-name-prefix TEXT  (default "Onvif")
  --onvif-hardware TEXT     the hardware scope and model (default SIM-ONVIF)
  --onvif-http N       device-service port, 1..65535 (default 80)
  --onvif-delay MS     each ProbeMatch waits a random 0..MS milliseconds (default 0)
  --onvif-repeat N     send each ProbeMatch N times, 20 ms apart (default 1)
  --onvif-prefixes plain|odd
                       namespace prefixes s, a, d, dn (plain, the default) or SOAP-ENV, wsa,
                       wsdd, tdn (odd)
  --onvif-no-xaddrs    answers and Hellos carry no XAddrs
  --onvif-ephemeral-port
                       ProbeMatches come from a port the system chose, not from 3702
  --onvif-no-announce  no Hello at start and no Bye at stop
  Changes (SetNetworkInterfaces, SetNetworkDefaultGateway, SystemReboot) need the user and
  password: HTTP digest (MD5, qop=auth, realm telvio-devsim) or a WS-Security UsernameToken
  with a password digest whose Created is within 30 s of the device's clock. A new address is
  taken by a restart: Bye from the old address, nothing answered for the restart delay, then
  Hello from the new one, which the device service answers at from then on.
  --onvif-user NAME    (default admin)
  --onvif-password TEXT  without it every change is refused (ter:NotAuthorized); a test
                       device's password, visible to every user of this computer
  --onvif-auth both|digest|token
                       what the device takes (default both)
  --onvif-refuse not-authorized|digest-401
                       refuse every change even with the right credentials: a fault
                       ter:NotAuthorized, or status 401 again after the digest
  --onvif-reboot-needed
                       SetNetworkInterfaces answers RebootNeeded true and takes effect at
                       SystemReboot (else it restarts at once)
  --onvif-keep-address restarts as asked, but comes back at its old address
  --onvif-revert       comes up at the new address, then after the restart delay goes back to
                       the old one (Bye from the new, Hello from the old)
  --onvif-clock-skew SECONDS
                       the device's clock runs this far ahead (negative: behind)
  --onvif-restart-delay MS
                       between the Bye and the Hello of a restart (default 1000)
  --onvif-hold-addresses
                       put each ONVIF device's address on the link interface of the
                       simulator's namespace (a /32) and move it as the device moves, so that
                       its device service is reached there
  Log events: onvif probe from=ADDR:PORT devices=N, onvif hello|bye devices=N,
  onvif http device=ADDR op=OPERATION, onvif refused device=ADDR op=OPERATION
  why=credentials|refused, onvif set device=ADDR new=ADDR/PREFIX reboot-needed=0|1
  auth=digest|token, onvif gateway device=ADDR gateway=ADDR auth=..., onvif reboot
  device=ADDR auth=..., onvif restart device=ADDR, onvif up device=ADDR, onvif reverted
  device=ADDR, onvif hold|release ip=ADDR.

Modify requests:
  A static request (useDhcp 0) needs dotted quads in newIp and subnetMask (gateway may be empty);
  otherwise it is rejected and nothing changes. Every device with the oldIp text changes.
  With useDhcp 1 the device is marked DHCP; it keeps its address, unless --dhcp-pool is given:
  --dhcp-pool ADDR     then each device switched to DHCP gets the next pool address
  --dhcp-mask ADDR     and this mask (default 255.255.255.0)

A site (commissioning):
  --restart-delay MS   a device that takes a modify request restarts: it answers nothing
                       (searches and modify requests alike) for MS milliseconds, then answers
                       with its new configuration (default 0: at once, without a restart)
  --drop-out N:FROM[:FOR]
                       device N (1-based, in device order) stops answering FROM milliseconds
                       after the simulator is ready, and comes back FOR milliseconds later
                       (never, without FOR). N:0:FOR is a device that appears after FOR.
                       Repeatable.
  Identical factory-fresh devices that share one address: --duplicate-ip K; a modify request
  for that address changes all of them, as it does on a real network.

Replies:
  --reply-path PATH    how devices without a reply= key, and the malformed datagrams, answer
                       (default unicast): unicast to the request's source address and port
                       (lost when there is no route back), broadcast to 255.255.255.255 or
                       subnet to the device's subnet broadcast (its ip | ~mask; for malformed
                       datagrams the arriving interface's), both at the request's source port
                       and out of the interface the request came in on, as a device on
                       another subnet answers
  --delay MS           wait before the first reply of each search
  --spread MS          spread the replies of one search evenly over MS milliseconds
  --jitter MS          add a random 0..MS milliseconds to each reply (see --seed)
  --seed N             random seed for jitter and random datagrams (default 1)
  --malformed KIND[:COUNT]
                       also send COUNT (default 1) malformed datagrams per search, spread among
                       the good replies.
                       Kinds: )") +
         MalformedKindNames() + R"(.
                       magic: "search......" (byte 11 a full stop); case: "SEARCH....."; type:
                       type 2; short: the 13-byte header alone; truncated: 100 bytes; long: a
                       reply padded to 256 bytes; random: 1..512 random bytes; empty: 0 bytes.
                       Each carries address 203.0.113.x and name "Malformed <kind> <n>".
                       Repeatable.
  --malformed-only     send only the malformed datagrams, no good replies

Network:
  --bind ADDR          local address to listen on (default 0.0.0.0)
  --port N             port to listen on (default 6789)
  --interface IF       bind the socket to interface IF (SO_BINDTODEVICE): it hears only what
                       arrives through IF and its replies leave through IF
  --receive-buffer BYTES
                       the socket's receive buffer as the kernel counts it (what SO_RCVBUF
                       reads back, twice the size set; default 16777216). 212992 is a stock
                       system's default, where requests sent faster than the simulator takes
                       them are lost as a real device loses them
  --only-iface IF      answer only requests that arrived on IF (others are still logged)
                       A broadcast sent from a local address of this namespace reaches the
                       simulator as the kernel's local copy, on the interface that sent it.

Test support:
  --log PATH           write one line per received datagram to PATH (truncated at start):
                         rx from=ADDR:PORT if=IF len=N hex=HEX type=T [fields]
                       where fields are senderIp=... (type 2), or oldIp= newIp= subnetMask=
                       gateway= useDhcp= (type 3); type=none without the magic. Texts escape
                       bytes outside '!'..'~' and '\' as \xNN. Events follow as
                         event search replies=N malformed=M to=ADDR:PORT
                         event modify applied|unknown|rejected oldIp=... [devices=N]
                         event ignored if=IF
                         event exit sent=N lost=N
                       Flushed per line.
  --ready-file PATH    write "ready" to PATH once listening ("ready" also goes to stdout)
  --allow-host-namespace
                       start even outside a private test namespace (never needed by tests)
  --help               this text

Exits 0 on SIGTERM or SIGINT, 2 on a bad option, 3 when refusing to start, 1 on other errors.
)";
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  DeviceDefaults defaults;
  std::optional<std::uint32_t> count;
  std::uint32_t duplicates = 0;
  std::vector<std::string> specs;  // explicit devices in command-line order
  std::vector<Options::DropOut> dropOuts;

  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto bad = [&](const char* what) {
      *error = "bad value '" + value + "' for " + name + " (" + what + ")";
      return false;
    };
    auto number = [&](auto* target, const char* what) {
      if (!take()) return false;
      return ParseUnsigned(value, target) || bad(what);
    };
    auto address = [&](std::uint32_t* target) {
      if (!take()) return false;
      const auto parsed = ParseStrictDottedQuad(value);
      if (!parsed) return bad("a dotted quad");
      *target = *parsed;
      return true;
    };
    auto flag = [&](bool* target) {
      if (hasValue) {
        *error = name + " takes no value";
        return false;
      }
      *target = true;
      return true;
    };
    auto text = [&](std::string* target) {
      if (!take()) return false;
      *target = value;
      return true;
    };

    bool ok = true;
    std::uint32_t scratch = 0;
    std::string scratchText;
    if (name == "--help" || name == "-h") {
      ok = flag(&options->help);
    } else if (name == "--count") {
      ok = number(&scratch, "a count");
      count = scratch;
    } else if (name == "--base-ip") {
      ok = address(&defaults.baseIp);
    } else if (name == "--base-mac") {
      ok = take() && (ParseMac(value, &defaults.baseMac) || bad("00:11:22:33:44:55"));
    } else if (name == "--name-prefix") {
      ok = text(&defaults.namePrefix);
    } else if (name == "--type") {
      ok = text(&defaults.base.deviceType);
    } else if (name == "--model") {
      ok = text(&defaults.base.model);
    } else if (name == "--mask") {
      ok = text(&defaults.base.mask);
    } else if (name == "--http") {
      ok = number(&defaults.base.httpPort, "0..4294967295");
    } else if (name == "--rtsp") {
      ok = number(&defaults.base.rtspPort, "0..4294967295");
    } else if (name == "--channels") {
      ok = number(&defaults.base.channels, "0..255");
    } else if (name == "--subtype") {
      ok = number(&defaults.base.subtype, "0..255");
    } else if (name == "--device") {
      ok = take();
      specs.push_back(value);
    } else if (name == "--devices-file") {
      if (!take()) return false;
      std::ifstream file(value);
      if (!file) {
        *error = "cannot read " + value;
        return false;
      }
      for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        specs.push_back(line);
      }
    } else if (name == "--duplicate-ip") {
      ok = number(&duplicates, "a count");
    } else if (name == "--restart-delay") {
      ok = number(&options->restartDelayMs, "milliseconds");
    } else if (name == "--drop-out") {
      if (!take()) return false;
      Options::DropOut drop;
      std::uint32_t device = 0, forMs = 0;
      const auto first = value.find(':');
      const auto second = first == std::string::npos ? first : value.find(':', first + 1);
      const bool parsed =
          first != std::string::npos && ParseUnsigned(value.substr(0, first), &device) &&
          device > 0 &&
          ParseUnsigned(value.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                            : second - first - 1),
                        &drop.fromMs) &&
          (second == std::string::npos || ParseUnsigned(value.substr(second + 1), &forMs));
      if (!parsed) return bad("N:FROM[:FOR], N from 1, milliseconds");
      drop.device = device - 1;
      if (second != std::string::npos) drop.forMs = forMs;
      dropOuts.push_back(drop);
    } else if (name == "--dhcp-pool") {
      ok = address(&scratch);
      options->dhcp.next = scratch;
    } else if (name == "--dhcp-mask") {
      ok = text(&options->dhcp.mask);
    } else if (name == "--delay") {
      ok = number(&options->delayMs, "milliseconds");
    } else if (name == "--spread") {
      ok = number(&options->spreadMs, "milliseconds");
    } else if (name == "--jitter") {
      ok = number(&options->jitterMs, "milliseconds");
    } else if (name == "--seed") {
      ok = number(&options->seed, "a number");
    } else if (name == "--malformed") {
      ok = take();
      if (ok) {
        const auto colon = value.find(':');
        const auto kind = ParseMalformedKind(value.substr(0, colon));
        std::uint32_t times = 1;
        if (!kind ||
            (colon != std::string::npos && !ParseUnsigned(value.substr(colon + 1), &times))) {
          return bad((std::string("KIND[:COUNT], kinds: ") + MalformedKindNames()).c_str());
        }
        options->malformed.emplace_back(*kind, times);
      }
    } else if (name == "--reply-path") {
      if (!take()) return false;
      const auto path = ParseReplyPath(value);
      if (!path) return bad("unicast, broadcast or subnet");
      defaults.base.replyPath = *path;
      options->malformedPath = *path;
    } else if (name == "--onvif-count") {
      ok = number(&options->onvif.count, "a count") &&
           (options->onvif.count <= 65536 || bad("at most 65536"));
    } else if (name == "--onvif-base-ip") {
      ok = address(&options->onvif.baseIp);
    } else if (name == "--onvif-name-prefix") {
      ok = text(&options->onvif.namePrefix);
    } else if (name == "--onvif-hardware") {
      ok = text(&options->onvif.hardware);
    } else if (name == "--onvif-http") {
      ok = number(&options->onvif.httpPort, "1..65535") &&
           (options->onvif.httpPort != 0 || bad("1..65535"));
    } else if (name == "--onvif-delay") {
      ok = number(&options->onvif.delayMs, "milliseconds");
    } else if (name == "--onvif-repeat") {
      ok = number(&options->onvif.repeat, "1..100") &&
           ((options->onvif.repeat >= 1 && options->onvif.repeat <= 100) || bad("1..100"));
    } else if (name == "--onvif-prefixes") {
      ok = text(&scratchText) &&
           ((scratchText == "plain" || scratchText == "odd") || bad("plain or odd"));
      options->onvif.oddPrefixes = scratchText == "odd";
    } else if (name == "--onvif-no-xaddrs") {
      ok = flag(&options->onvif.noXAddrs);
    } else if (name == "--onvif-ephemeral-port") {
      ok = flag(&options->onvif.ephemeralPort);
    } else if (name == "--onvif-no-announce") {
      bool off = false;
      ok = flag(&off);
      options->onvif.announce = !off;
    } else if (name == "--onvif-user") {
      ok = text(&options->onvif.user);
    } else if (name == "--onvif-password") {
      ok = text(&options->onvif.password);
    } else if (name == "--onvif-auth") {
      ok = text(&scratchText) &&
           (scratchText == "both" || scratchText == "digest" || scratchText == "token" ||
            bad("both, digest or token"));
      options->onvif.auth = scratchText == "digest"  ? OnvifAuth::Digest
                            : scratchText == "token" ? OnvifAuth::Token
                                                     : OnvifAuth::Both;
    } else if (name == "--onvif-refuse") {
      ok = text(&scratchText) && (scratchText == "not-authorized" || scratchText == "digest-401" ||
                                  bad("not-authorized or digest-401"));
      options->onvif.refuse = scratchText == "digest-401" ? OnvifRefusal::Digest401
                                                          : OnvifRefusal::NotAuthorized;
    } else if (name == "--onvif-reboot-needed") {
      ok = flag(&options->onvif.rebootNeeded);
    } else if (name == "--onvif-keep-address") {
      ok = flag(&options->onvif.keepAddress);
    } else if (name == "--onvif-revert") {
      ok = flag(&options->onvif.revert);
    } else if (name == "--onvif-hold-addresses") {
      ok = flag(&options->onvif.holdAddresses);
    } else if (name == "--onvif-restart-delay") {
      ok = number(&options->onvif.restartDelayMs, "milliseconds");
    } else if (name == "--onvif-clock-skew") {
      ok = text(&scratchText);
      if (ok) {
        char* end = nullptr;
        const long long skew = std::strtoll(scratchText.c_str(), &end, 10);
        ok = (!scratchText.empty() && *end == '\0' && skew >= -100000000 && skew <= 100000000) ||
             bad("seconds, a signed number");
        options->onvif.clockSkewS = skew;
      }
    } else if (name == "--malformed-only") {
      ok = flag(&options->malformedOnly);
    } else if (name == "--bind") {
      ok = address(&scratch);
      options->bindAddress = value;
    } else if (name == "--port") {
      ok = number(&options->port, "1..65535") && (options->port != 0 || bad("1..65535"));
    } else if (name == "--interface") {
      ok = text(&options->bindDevice);
    } else if (name == "--receive-buffer") {
      ok = number(&options->receiveBuffer, "4096..1073741824") &&
           ((options->receiveBuffer >= 4096 && options->receiveBuffer <= (1u << 30)) ||
            bad("4096..1073741824"));
    } else if (name == "--only-iface") {
      ok = text(&options->onlyIface);
    } else if (name == "--log") {
      ok = text(&options->logPath);
    } else if (name == "--ready-file") {
      ok = text(&options->readyFile);
    } else if (name == "--allow-host-namespace") {
      ok = flag(&options->allowHostNamespace);
    } else {
      *error = "unknown option '" + name + "' (see --help)";
      return false;
    }
    if (!ok) return false;
  }

  // Every device costs a prebuilt reply; a count beyond any test's need is a typo.
  constexpr std::uint64_t kMostDevices = 1000000;
  const std::uint32_t generated =
      count.value_or(specs.empty() && options->onvif.count == 0 ? 1 : 0);
  if (specs.size() + std::uint64_t{generated} + duplicates > kMostDevices) {
    *error = "more than " + std::to_string(kMostDevices) + " devices";
    return false;
  }
  std::uint64_t malformedTotal = 0;
  for (const auto& entry : options->malformed) malformedTotal += entry.second;
  if (malformedTotal > kMostDevices) {
    *error = "more than " + std::to_string(kMostDevices) + " malformed datagrams per search";
    return false;
  }

  std::uint32_t index = 0;
  for (const std::string& spec : specs) {
    SimDevice device = GenerateDevice(defaults, index++);
    std::string why;
    if (!ApplyDeviceSpec(spec, &device, &why)) {
      *error = "--device '" + spec + "': " + why;
      return false;
    }
    options->devices.push_back(device);
  }
  for (std::uint32_t n = 0; n < generated; ++n) {
    options->devices.push_back(GenerateDevice(defaults, index++));
  }
  if (duplicates > 0 && options->devices.empty()) {
    *error = "--duplicate-ip needs at least one device";
    return false;
  }
  for (std::uint32_t n = 0; n < duplicates; ++n) {
    SimDevice device = GenerateDevice(defaults, index++);
    device.ip = options->devices.front().ip;
    options->devices.push_back(device);
  }
  for (const Options::DropOut& drop : dropOuts) {
    if (drop.device >= options->devices.size()) {
      *error = "--drop-out: there is no device " + std::to_string(drop.device + 1);
      return false;
    }
  }
  options->dropOuts = std::move(dropOuts);
  return true;
}

}  // namespace devsim
