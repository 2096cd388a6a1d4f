#pragma once
// Changing an ONVIF device's IPv4 address and checking that it took, as the native modify
// does: the device is found by ONVIF discovery at OLD, its interface read (its MAC and token),
// the gateway and interface set, the device restarted where it says RebootNeeded; then, for
// the whole wait, probes about once a second must see its EndpointReference at NEW (a Hello
// or a probe answer from NEW) and not at OLD after that, and GetNetworkInterfaces at NEW must
// name NEW and the same MAC. A device that refuses the credentials, keeps its old address or
// goes back to it is never called verified.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/onvif/DeviceService.h"
#include "core/onvif/WsDiscoveryEngine.h"

namespace onvif {

// Whether the sighting is of a device at `address`: its first IPv4 XAddrs host is, or (without
// one) the answer came from it.
bool SightingAt(const Sighting& sighting, std::uint32_t address);

// ONVIF discovery for `wait` from the local addresses `only` (empty: all): the first answer
// of each video endpoint, in arrival order. `interfaces` gets the addresses probed from.
// A set `stop` ends it at the end of the round (within a second).
std::vector<Sighting> DiscoverEndpoints(std::chrono::milliseconds wait,
                                        const std::vector<std::uint32_t>& only,
                                        std::vector<std::uint32_t>* interfaces = nullptr,
                                        const std::atomic<bool>* stop = nullptr);

// The checks of what discovery found before a change is sent: exactly one ONVIF device at OLD
// and no other at NEW. Ready with `*device` the device at OLD, else `*reason` says why not
// (one line, printable).
enum class SightingsCheck { Ready, NoneAtOld, SeveralAtOld, InUseAtNew };
SightingsCheck CheckSightings(const std::vector<Sighting>& found, std::uint32_t oldIp,
                              std::uint32_t newIp, const Sighting** device, std::string* reason);

// The MACs of the network interfaces the device's service lists (its clock read first, for the
// UsernameToken); nothing when a call fails, with `*why` one line.
std::optional<std::vector<std::uint64_t>> InterfaceMacs(const Sighting& sighting,
                                                        const Credentials* credentials,
                                                        const HttpTimeouts& timeouts,
                                                        std::string* why);

enum class OnvifVerdict {
  Verified,
  NeedsCredentials,  // the device asks for credentials and none were given; nothing was changed
  NotAuthorized,     // the device refused the credentials
  CallFailed,        // a call failed otherwise (network, fault, bad answer)
  NoInterface,       // no network interface of the device holds OLD
  StillAtOld,        // not seen at NEW, seen at OLD after the change
  Reverted,          // seen at NEW, then at OLD again
  NotSeenAtNew,      // not seen at NEW within the wait
  OtherAtNew,        // another endpoint answered at NEW
  InterfacesDisagree,  // seen at NEW, but its interfaces there do not name NEW and its MAC
};

struct OnvifChangeRequest {
  Sighting device;  // as found at OLD
  std::uint32_t oldIp = 0, newIp = 0;
  int prefix = 24;
  std::optional<std::uint32_t> gateway;  // set only when given
  const Credentials* credentials = nullptr;
  HttpTimeouts timeouts;
  std::chrono::milliseconds verifyWait{30000};
  const std::atomic<bool>* stop = nullptr;
};

struct OnvifChangeOutcome {
  OnvifVerdict verdict = OnvifVerdict::CallFailed;
  bool changed = false;        // the device accepted SetNetworkInterfaces
  bool rebootNeeded = false;   // it said RebootNeeded (and SystemReboot was sent)
  AuthKind auth = AuthKind::None;
  std::optional<std::uint64_t> mac;
  std::string detail;  // one line: why, for every verdict but Verified
};

struct OnvifChangeHooks {
  std::function<void(const char* step)> step;  // "reading", "setting", "rebooting", "verifying"
  std::function<void(std::chrono::milliseconds left)> round;
};

OnvifChangeOutcome ChangeOnvifAddress(const OnvifChangeRequest& request,
                                      const OnvifChangeHooks& hooks = {});

}  // namespace onvif
