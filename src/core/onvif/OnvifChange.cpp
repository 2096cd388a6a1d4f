#include "core/onvif/OnvifChange.h"

#include <QSet>
#include <thread>

#include "core/config/DottedQuad.h"
#include "core/onvif/OnvifRow.h"
#include "core/search/DeviceSearch.h"
#include "core/text/Printable.h"

namespace onvif {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRound{1000};

// The engine and the signal it posts to, started on `only`.
struct Watch {
  explicit Watch(const std::vector<std::uint32_t>& only) {
    engine.RestrictToAddresses(only);
    engine.Start(&signal);
  }
  ~Watch() { engine.Stop(); }
  // Probes, then collects until `until`.
  std::vector<Sighting> Round(Clock::time_point until) {
    engine.ForgetReported();
    engine.Probe();
    std::vector<Sighting> all;
    while (Clock::now() < until) {
      signal.WaitUntil(until);
      for (Sighting& s : engine.TakeSightings()) all.push_back(std::move(s));
    }
    engine.AwaitReceivedSoFar(search::RECEIVED_SO_FAR_LIMIT);
    for (Sighting& s : engine.TakeSightings()) all.push_back(std::move(s));
    return all;
  }
  search::ReplySignal signal;
  WsDiscoveryEngine engine;
};

std::optional<ServiceUrl> UrlAt(const Sighting& sighting, std::uint32_t address) {
  std::optional<ServiceUrl> first;
  for (const QString& xaddr : sighting.endpoint.xaddrs) {
    const auto url = ParseServiceUrl(xaddr.toStdString());
    if (!url) continue;
    if (url->address == address) return url;
    if (!first) first = url;
  }
  return first;
}

OnvifVerdict VerdictOfError(const CallError& error) {
  switch (error.kind) {
    case CallError::Kind::NotAuthorized:
      return OnvifVerdict::NotAuthorized;
    case CallError::Kind::NeedsCredentials:
      return OnvifVerdict::NeedsCredentials;
    default:
      return OnvifVerdict::CallFailed;
  }
}

}  // namespace

bool SightingAt(const Sighting& sighting, std::uint32_t address) {
  if (const auto service = FirstIpv4Service(sighting.endpoint.xaddrs)) {
    return service->address == address;
  }
  return sighting.sourceAddress == address;
}

std::vector<Sighting> DiscoverEndpoints(std::chrono::milliseconds wait,
                                        const std::vector<std::uint32_t>& only,
                                        std::vector<std::uint32_t>* interfaces,
                                        const std::atomic<bool>* stop) {
  Watch watch(only);
  const auto deadline = Clock::now() + wait;
  std::vector<Sighting> found;
  QSet<QString> seen;
  // Probed again each second within the wait, as a device may miss one.
  while (true) {
    const auto until = std::min(deadline, Clock::now() + kRound);
    for (Sighting& s : watch.Round(until)) {
      if (s.kind == MessageKind::Bye || seen.contains(s.endpoint.address)) continue;
      seen.insert(s.endpoint.address);
      found.push_back(std::move(s));
    }
    if (interfaces != nullptr && interfaces->empty()) *interfaces = watch.engine.OpenSocketAddresses();
    if (Clock::now() >= deadline || (stop != nullptr && stop->load())) break;
  }
  return found;
}

SightingsCheck CheckSightings(const std::vector<Sighting>& found, std::uint32_t oldIp,
                              std::uint32_t newIp, const Sighting** device, std::string* reason) {
  std::vector<const Sighting*> atOld, atNew;
  for (const Sighting& s : found) {
    if (SightingAt(s, oldIp)) atOld.push_back(&s);
    if (SightingAt(s, newIp) && newIp != oldIp) atNew.push_back(&s);
  }
  const auto names = [](const std::vector<const Sighting*>& list) {
    std::string text;
    for (const Sighting* s : list) {
      text += (text.empty() ? "" : ", ") + Printable(s->endpoint.address.left(100).toStdString());
    }
    return text;
  };
  const std::string old = FormatDottedQuad(oldIp);
  if (atOld.empty()) {
    *reason = "no ONVIF device answers at " + old;
    return SightingsCheck::NoneAtOld;
  }
  if (atOld.size() > 1) {
    *reason = std::to_string(atOld.size()) + " ONVIF devices answer at " + old + " (" +
              names(atOld) + ")";
    return SightingsCheck::SeveralAtOld;
  }
  if (!atNew.empty()) {
    *reason = "new address " + FormatDottedQuad(newIp) + " is in use by the ONVIF device " +
              names(atNew);
    return SightingsCheck::InUseAtNew;
  }
  *device = atOld.front();
  return SightingsCheck::Ready;
}

std::optional<std::vector<std::uint64_t>> InterfaceMacs(const Sighting& sighting,
                                                        const Credentials* credentials,
                                                        const HttpTimeouts& timeouts,
                                                        std::string* why) {
  const auto address = FirstIpv4Service(sighting.endpoint.xaddrs);
  const auto url = UrlAt(sighting, address ? address->address : sighting.sourceAddress);
  if (!url) {
    *why = "the device names no http device-service address";
    return std::nullopt;
  }
  DeviceService service(*url, sighting.localAddress, credentials, timeouts);
  service.GetSystemDateAndTime();
  if (service.LastError().kind == CallError::Kind::Network) {
    *why = service.LastError().text;
    return std::nullopt;
  }
  const auto interfaces = service.GetNetworkInterfaces();
  if (!interfaces) {
    *why = service.LastError().text;
    return std::nullopt;
  }
  std::vector<std::uint64_t> macs;
  for (const NetworkInterface& ni : *interfaces) {
    if (ni.mac) macs.push_back(*ni.mac);
  }
  return macs;
}

OnvifChangeOutcome ChangeOnvifAddress(const OnvifChangeRequest& request,
                                      const OnvifChangeHooks& hooks) {
  OnvifChangeOutcome outcome;
  const auto step = [&](const char* name) {
    if (hooks.step) hooks.step(name);
  };
  const std::string oldText = FormatDottedQuad(request.oldIp);
  const std::string newText = FormatDottedQuad(request.newIp);
  const auto url = UrlAt(request.device, request.oldIp);
  if (!url) {
    outcome.detail = "the device at " + oldText + " names no http device-service address";
    return outcome;
  }
  const std::uint32_t local = request.device.localAddress;
  DeviceService service(*url, local, request.credentials, request.timeouts);
  step("reading");
  // Its own clock for the UsernameToken's Created; a device that wants credentials even for
  // this is taken at our clock.
  service.GetSystemDateAndTime();
  if (service.LastError().kind == CallError::Kind::Network) {
    outcome.detail = service.LastError().text;
    return outcome;
  }
  const auto interfaces = service.GetNetworkInterfaces();
  outcome.auth = service.Auth();
  if (!interfaces) {
    outcome.verdict = VerdictOfError(service.LastError());
    outcome.detail = service.LastError().text + "; nothing was changed";
    return outcome;
  }
  const NetworkInterface* chosen = nullptr;
  for (const NetworkInterface& ni : *interfaces) {
    if (ni.Holds(request.oldIp) && !ni.token.isEmpty()) {
      chosen = &ni;
      break;
    }
  }
  if (chosen == nullptr) {
    outcome.verdict = OnvifVerdict::NoInterface;
    outcome.detail = "no network interface that the device at " + oldText +
                     " lists holds that address; nothing was changed";
    return outcome;
  }
  outcome.mac = chosen->mac;
  // Heard from before the change, so that the Bye and Hello of its restart are not missed.
  Watch watch({local});
  step("setting");
  if (request.gateway && !service.SetNetworkDefaultGateway(*request.gateway)) {
    outcome.verdict = VerdictOfError(service.LastError());
    outcome.detail = service.LastError().text + "; nothing was changed";
    return outcome;
  }
  const auto rebootNeeded = service.SetNetworkInterfaces(chosen->token, request.newIp, request.prefix);
  outcome.auth = service.Auth();
  if (!rebootNeeded) {
    outcome.verdict = VerdictOfError(service.LastError());
    outcome.detail = service.LastError().text +
                     (request.gateway ? "; only the gateway was changed" : "; nothing was changed");
    return outcome;
  }
  outcome.changed = true;
  outcome.rebootNeeded = *rebootNeeded;
  if (*rebootNeeded) {
    step("rebooting");
    if (!service.SystemReboot()) {
      outcome.verdict = VerdictOfError(service.LastError());
      outcome.detail = "the device needs a restart to take the change, and " +
                       service.LastError().text;
      return outcome;
    }
  }

  step("verifying");
  const auto deadline = Clock::now() + request.verifyWait;
  bool atNew = false, atOld = false, oldAfterNew = false;
  std::optional<Sighting> newSighting;
  QString other;
  const QString& endpoint = request.device.endpoint.address;
  while (Clock::now() < deadline && !oldAfterNew && other.isEmpty()) {
    if (request.stop != nullptr && request.stop->load()) break;
    for (const Sighting& s : watch.Round(std::min(deadline, Clock::now() + kRound))) {
      if (s.kind == MessageKind::Bye) continue;
      const bool mine = s.endpoint.address == endpoint;
      if (mine && SightingAt(s, request.newIp)) {
        atNew = true;
        newSighting = s;
      } else if (mine && SightingAt(s, request.oldIp)) {
        atOld = true;
        if (atNew) oldAfterNew = true;
      } else if (!mine && SightingAt(s, request.newIp) && other.isEmpty()) {
        other = s.endpoint.address;
      }
    }
    if (hooks.round) {
      hooks.round(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - Clock::now(), Clock::duration::zero())));
    }
  }
  const std::string waited = std::to_string(request.verifyWait.count() / 1000) + " s";
  if (!other.isEmpty()) {
    outcome.verdict = OnvifVerdict::OtherAtNew;
    outcome.detail = "another ONVIF device (" + other.left(100).toStdString() + ") answers at " +
                     newText;
    return outcome;
  }
  if (oldAfterNew) {
    outcome.verdict = OnvifVerdict::Reverted;
    outcome.detail = "the device answered at " + newText + ", then at " + oldText +
                     " again: it went back to its old address";
    return outcome;
  }
  if (!atNew) {
    outcome.verdict = atOld ? OnvifVerdict::StillAtOld : OnvifVerdict::NotSeenAtNew;
    outcome.detail =
        atOld ? "the device still answers at " + oldText + " and not at " + newText + " within " +
                    waited + (*rebootNeeded ? " (after RebootNeeded and SystemReboot)" : "")
              : "the device did not answer at " + newText + " within " + waited;
    return outcome;
  }
  // Its interfaces as it reports them at NEW.
  auto newUrl = UrlAt(*newSighting, request.newIp);
  if (!newUrl || newUrl->address != request.newIp) {
    newUrl = *url;
    newUrl->address = request.newIp;
    newUrl->host = newText;
    if (url->port != 80) {
      newUrl->host += ':';
      newUrl->host += std::to_string(url->port);
    }
  }
  DeviceService atNewService(*newUrl, local, request.credentials, request.timeouts);
  atNewService.GetSystemDateAndTime();
  const auto after = atNewService.GetNetworkInterfaces();
  if (!after) {
    outcome.verdict = OnvifVerdict::InterfacesDisagree;
    outcome.detail = "the device answers at " + newText + ", but " + atNewService.LastError().text;
    return outcome;
  }
  for (const NetworkInterface& ni : *after) {
    if (ni.Holds(request.newIp) && (!outcome.mac || ni.mac == outcome.mac)) {
      outcome.verdict = OnvifVerdict::Verified;
      return outcome;
    }
  }
  outcome.verdict = OnvifVerdict::InterfacesDisagree;
  outcome.detail = "the device answers at " + newText +
                   ", but no network interface it lists there holds " + newText +
                   (outcome.mac ? " with its MAC" : "");
  return outcome;
}

}  // namespace onvif
