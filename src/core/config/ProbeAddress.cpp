#include "core/config/ProbeAddress.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/config/DottedQuad.h"
#include "core/net/Icmp.h"
#include "core/net/Neighbours.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char ECHO_PAYLOAD[] = "Data Buffer";  // sent with its NUL: 12 bytes
// Probes waiting for their replies on one endpoint, and endpoints at most: a socket's send
// buffer holds only so many requests to a neighbour that is still being resolved.
constexpr std::size_t PROBES_PER_ENDPOINT = 128;
constexpr std::size_t MOST_ENDPOINTS = 16;
// The kernel reclaims a resolved neighbour entry only once it has not changed for this long.
constexpr auto NEIGHBOUR_GRACE = std::chrono::seconds(5);
// How often the neighbour table is read while probes on a local link run.
constexpr auto NEIGHBOUR_LOOK_INTERVAL = std::chrono::milliseconds(50);
// How soon a request the system held back is tried again.
constexpr auto RESEND_INTERVAL = std::chrono::milliseconds(10);
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

std::string ErrorText(int error) { return std::strerror(error); }

std::string OpenFailure(int error) {
  if (error == EACCES || error == EPERM) {
    return "no permission for ICMP echo sockets (net.ipv4.ping_group_range does not hold this "
           "group, and raw sockets need CAP_NET_RAW)";
  }
  return "cannot open an ICMP socket: " + ErrorText(error);
}

// Send failures that say something about the system's load rather than about the address:
// the request is tried again until its timeout has passed.
bool IsTransient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM ||
         error == EINVAL;
}

struct Endpoint {
  platform::IcmpEcho echo;
  std::uint16_t nextSequence = 0;
  std::size_t probes = 0;                                  // running on this endpoint
  std::unordered_map<std::uint16_t, std::size_t> waiting;  // sequence -> probe
};

struct Probe {
  platform::Route route;
  bool running = false;
  bool done = false;
  std::size_t endpoint = NONE;
  std::vector<std::uint16_t> sequences;
  Clock::time_point first{}, nextSend{}, sendBy{};
  Clock::time_point end = Clock::time_point::max();  // set once no echo is left to send
  int sendError = 0;        // why an echo did not go out, once the probe gave up on it
  std::string failure;      // an error reported for one of its echoes
  bool onLink = false;      // holds a place among the neighbour table's entries
  bool looked = false;      // the neighbour table was read since its first echo
  bool listed = false;      // ... and held an entry for it
  std::uint16_t state = 0;  // that entry's state
};

}  // namespace

std::string EvidenceText(ProbeEvidence evidence) {
  switch (evidence) {
    case ProbeEvidence::EchoReply:
      return "a host answers an ICMP echo there";
    case ProbeEvidence::ThisComputer:
      return "it is an address of this computer";
    case ProbeEvidence::HostError:
      return "a host there answers an ICMP echo with an error";
    case ProbeEvidence::LinkAnswer:
      return "a host answers address resolution (ARP) there, though not an ICMP echo";
    case ProbeEvidence::None:
      break;
  }
  return "";
}

std::vector<ProbeResult> ProbeAddresses(const std::vector<std::uint32_t>& addresses,
                                        std::chrono::milliseconds timeout) {
  std::vector<ProbeResult> results(addresses.size());
  if (addresses.empty()) return results;
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);

  // Without an ICMP socket nothing is probed, not even this computer's own addresses.
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  const std::size_t wanted =
      std::min(MOST_ENDPOINTS, (addresses.size() + PROBES_PER_ENDPOINT - 1) / PROBES_PER_ENDPOINT);
  for (std::size_t i = 0; i < wanted; ++i) {
    auto endpoint = std::make_unique<Endpoint>();
    if (!endpoint->echo.Open()) {
      if (endpoints.empty()) {
        const std::string reason = OpenFailure(endpoint->echo.LastError());
        for (ProbeResult& result : results) result.reason = reason;
        return results;
      }
      break;  // fewer endpoints: the probes take turns
    }
    endpoints.push_back(std::move(endpoint));
  }

  platform::RouteTable table;
  std::vector<Probe> probes(addresses.size());
  std::deque<std::size_t> pendingOnLink, pendingElsewhere;
  std::size_t left = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    probes[i].route = table.Lookup(addresses[i]);
    if (probes[i].route.kind == platform::RouteKind::Local) {
      results[i] = {ProbeVerdict::Taken, {}, ProbeEvidence::ThisComputer};
      probes[i].done = true;
      continue;
    }
    // Where the route is not known every address may need an entry of its own.
    probes[i].onLink = probes[i].route.kind == platform::RouteKind::OnLink ||
                       probes[i].route.kind == platform::RouteKind::Unknown;
    (probes[i].onLink ? pendingOnLink : pendingElsewhere).push_back(i);
    ++left;
  }
  if (left == 0) return results;

  // The neighbour table is shared by every namespace of the computer: this call keeps to a
  // quarter of it being resolved and half of it too young to be reclaimed.
  const int limit = platform::NeighbourTableLimit();
  const std::size_t mostResolving = static_cast<std::size_t>(std::max(1, limit / 4));
  const std::size_t mostYoung = static_cast<std::size_t>(std::max(1, limit / 2));
  std::vector<std::size_t> placed;  // probes holding a place in the neighbour table
  std::vector<std::size_t> running;
  std::unordered_map<std::uint32_t, bool> localReporter;
  std::vector<platform::Neighbour> neighbours;
  std::unordered_multimap<std::uint32_t, const platform::Neighbour*> byAddress;
  auto nextLook = Clock::now();
  std::vector<pollfd> waiters;

  const auto finish = [&](std::size_t p, ProbeVerdict verdict, ProbeEvidence evidence,
                          std::string reason = {}) {
    Probe& probe = probes[p];
    if (probe.done) return;
    results[p] = {verdict, std::move(reason), evidence};
    probe.done = true;
    --left;
    if (probe.running) {
      probe.running = false;
      Endpoint& endpoint = *endpoints[probe.endpoint];
      for (const std::uint16_t sequence : probe.sequences) endpoint.waiting.erase(sequence);
      --endpoint.probes;
    }
  };
  const auto isLocal = [&](std::uint32_t address) {
    const auto it = localReporter.find(address);
    if (it != localReporter.end()) return it->second;
    const bool local = table.Lookup(address).kind == platform::RouteKind::Local;
    localReporter.emplace(address, local);
    return local;
  };
  // The entry that the kernel made for a probe's address on its link.
  const auto entryOf = [&](const Probe& probe, std::uint32_t address) -> const platform::Neighbour* {
    const platform::Neighbour* found = nullptr;
    const auto range = byAddress.equal_range(address);
    for (auto it = range.first; it != range.second; ++it) {
      const platform::Neighbour* entry = it->second;
      if (probe.route.ifindex != 0 && entry->ifindex != probe.route.ifindex) continue;
      if (found == nullptr || platform::AnsweredResolution(entry->state)) found = entry;
    }
    return found;
  };
  const auto resolving = [&](const Probe& probe) {
    if (probe.running && !(probe.looked && probe.listed && platform::AnsweredResolution(probe.state))) {
      return true;
    }
    return probe.looked && probe.listed && platform::Resolving(probe.state);
  };
  const auto young = [&](const Probe& probe, Clock::time_point now) {
    if (now - probe.first >= NEIGHBOUR_GRACE) return false;
    // Reclaimable at once: failed, or gone already.
    return !(probe.looked && (!probe.listed || platform::ResolutionFailed(probe.state)));
  };

  while (left > 0) {
    // The clock first, then the replies, then the verdicts: every reply that had come by `now`
    // is read before a probe is called free, however late this thread got here (a loaded
    // machine can hold it up past a probe's time anywhere in this loop).
    const auto now = Clock::now();
    for (const auto& endpoint : endpoints) {
      std::uint32_t from = 0;
      std::uint16_t sequence = 0;
      while (endpoint->echo.ReceiveReply(&from, &sequence)) {
        const auto it = endpoint->waiting.find(sequence);
        if (it == endpoint->waiting.end() || addresses[it->second] != from) continue;
        finish(it->second, ProbeVerdict::Taken, ProbeEvidence::EchoReply);
      }
      platform::EchoError error;
      while (endpoint->echo.ReceiveError(&error)) {
        const auto it = endpoint->waiting.find(error.sequence);
        if (it == endpoint->waiting.end() || addresses[it->second] != error.destination) continue;
        const std::size_t p = it->second;
        if (error.reporter != 0 && error.reporter == addresses[p]) {
          finish(p, ProbeVerdict::Taken, ProbeEvidence::HostError);
        } else if (error.error == EHOSTUNREACH && (error.reporter == 0 || isLocal(error.reporter))) {
          // This computer found no host on the link: no answer, as silence is.
        } else if (probes[p].failure.empty()) {
          probes[p].failure = "an error came back for the echo request: " + ErrorText(error.error);
          if (error.reporter != 0) {
            probes[p].failure += " (from " + FormatDottedQuad(error.reporter) + ")";
          }
        }
      }
    }

    // The neighbour table: read again when a probe on a link is due, and now and then while
    // entries of this call may still be resolving or young.
    bool due = false;
    for (const std::size_t p : running) due = due || (probes[p].onLink && probes[p].end <= now);
    if (!placed.empty() && (due || now >= nextLook)) {
      byAddress.clear();
      if (table.Neighbours(&neighbours)) {
        for (const platform::Neighbour& entry : neighbours) byAddress.emplace(entry.address, &entry);
        for (const std::size_t p : placed) {
          Probe& probe = probes[p];
          const platform::Neighbour* entry = entryOf(probe, addresses[p]);
          probe.looked = true;
          probe.listed = entry != nullptr;
          probe.state = entry != nullptr ? entry->state : 0;
          if (probe.running && probe.listed && platform::AnsweredResolution(probe.state)) {
            finish(p, ProbeVerdict::Taken, ProbeEvidence::LinkAnswer);
          }
        }
      }
      nextLook = Clock::now() + NEIGHBOUR_LOOK_INTERVAL;
    }

    for (const std::size_t p : running) {
      Probe& probe = probes[p];
      if (probe.done || probe.end > now) continue;
      if (!probe.failure.empty()) {
        finish(p, ProbeVerdict::Unprobed, ProbeEvidence::None, probe.failure);
      } else if (probe.sendError != 0) {
        finish(p, ProbeVerdict::Unprobed, ProbeEvidence::None,
               "cannot send the echo request: " + ErrorText(probe.sendError));
      } else {
        finish(p, ProbeVerdict::Free, ProbeEvidence::None);
      }
    }
    std::erase_if(running, [&](std::size_t p) { return probes[p].done; });
    std::erase_if(placed, [&](std::size_t p) {
      return !resolving(probes[p]) && !young(probes[p], now);
    });

    // New probes where an endpoint has room, those on a link while the table has room.
    std::size_t resolvingNow = 0, youngNow = 0;
    for (const std::size_t p : placed) {
      resolvingNow += resolving(probes[p]) ? 1 : 0;
      youngNow += young(probes[p], now) ? 1 : 0;
    }
    const auto start = [&](std::deque<std::size_t>& queue) {
      while (!queue.empty()) {
        if (&queue == &pendingOnLink && (resolvingNow >= mostResolving || youngNow >= mostYoung)) {
          return;
        }
        std::size_t chosen = NONE;
        for (std::size_t e = 0; e < endpoints.size(); ++e) {
          if (endpoints[e]->probes < PROBES_PER_ENDPOINT &&
              (chosen == NONE || endpoints[e]->probes < endpoints[chosen]->probes)) {
            chosen = e;
          }
        }
        if (chosen == NONE) return;
        const std::size_t p = queue.front();
        queue.pop_front();
        Probe& probe = probes[p];
        probe.running = true;
        probe.endpoint = chosen;
        probe.first = probe.nextSend = now;
        probe.sendBy = now + timeout;
        ++endpoints[chosen]->probes;
        running.push_back(p);
        if (probe.onLink) {
          placed.push_back(p);
          ++resolvingNow;
          ++youngNow;
        }
      }
    };
    start(pendingElsewhere);
    start(pendingOnLink);

    // The echoes that are due: the first at once, the others a quarter of the timeout apart.
    // On a link the neighbour table tells whether a host answers: while the address is being
    // resolved a further echo would only wait behind the first (and fill the socket's send
    // buffer), so one goes out only when the table shows no attempt under way.
    for (const std::size_t p : running) {
      Probe& probe = probes[p];
      const auto count = static_cast<int>(probe.sequences.size());
      if (probe.done || probe.nextSend > now || count >= ECHOES_PER_PROBE) continue;
      const bool linkPaced = probe.route.kind == platform::RouteKind::OnLink && table.ok();
      if (probe.end != Clock::time_point::max()) {
        if (!linkPaced || now >= probe.end || probe.sendError != 0) continue;
        if (!(probe.looked && (!probe.listed || platform::ResolutionFailed(probe.state)))) continue;
      }
      Endpoint& endpoint = *endpoints[probe.endpoint];
      std::uint16_t sequence = ++endpoint.nextSequence;
      while (endpoint.waiting.count(sequence) != 0) sequence = ++endpoint.nextSequence;
      const int error = endpoint.echo.SendRequest(addresses[p], sequence, ECHO_PAYLOAD,
                                                  sizeof ECHO_PAYLOAD);
      const auto sentAt = Clock::now();
      if (error == 0) {
        endpoint.waiting[sequence] = p;
        probe.sequences.push_back(sequence);
        probe.nextSend = std::max(sentAt, probe.first + timeout * (count + 1) / 4);
        if (probe.end == Clock::time_point::max() &&
            (linkPaced || count + 1 == ECHOES_PER_PROBE)) {
          probe.end = std::max(probe.first + timeout, sentAt + timeout / 2);
        }
        continue;
      }
      if (probe.sequences.empty() && !IsTransient(error)) {
        // Nothing went out and nothing will: said at once rather than after the timeout.
        finish(p, ProbeVerdict::Unprobed, ProbeEvidence::None,
               "cannot send the echo request: " + ErrorText(error));
      } else if (IsTransient(error) && sentAt < probe.sendBy) {
        probe.nextSend = sentAt + RESEND_INTERVAL;
      } else if (error == EHOSTUNREACH && probe.route.kind == platform::RouteKind::OnLink) {
        // The link's address resolution for the echoes that went out got no answer: the
        // silence of a free address, not a failure to probe it. No further echo can go out.
        probe.nextSend = Clock::time_point::max();
        if (probe.end == Clock::time_point::max()) {
          probe.end = std::max(probe.first + timeout, sentAt + timeout / 2);
        }
      } else {
        // Unprobed unless something answers the echoes that did go out.
        probe.sendError = error;
        if (probe.end == Clock::time_point::max()) {
          probe.end = std::max(probe.first + timeout, sentAt + timeout / 2);
        }
      }
    }
    std::erase_if(running, [&](std::size_t p) { return probes[p].done; });
    if (left == 0) break;

    // Until a reply, an echo that is due, a probe's end or the next look at the table; what
    // woke this is looked at on the next round.
    auto wake = Clock::time_point::max();
    for (const std::size_t p : running) {
      const Probe& probe = probes[p];
      wake = std::min(wake, probe.end);
      // An echo held back for the neighbour table waits for the next look.
      if (probe.end == Clock::time_point::max()) wake = std::min(wake, std::max(probe.nextSend, now));
    }
    if (!placed.empty()) wake = std::min(wake, nextLook);
    waiters.clear();
    for (const auto& endpoint : endpoints) waiters.push_back({endpoint->echo.Handle(), POLLIN, 0});
    long long waitMs = 0;
    if (wake != Clock::time_point::max()) {
      waitMs = std::max<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count(), 0);
    } else {
      waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(NEIGHBOUR_LOOK_INTERVAL).count();
    }
    waitMs = std::min<long long>(waitMs, 1000);
    if (poll(waiters.data(), waiters.size(), static_cast<int>(waitMs)) < 0 && errno != EINTR) {
      const std::string reason = "cannot wait for the echo reply: " + ErrorText(errno);
      for (std::size_t p = 0; p < probes.size(); ++p) {
        finish(p, ProbeVerdict::Unprobed, ProbeEvidence::None, reason);
      }
      break;
    }
  }
  return results;
}

ProbeResult ProbeAddress(const char* text, std::chrono::milliseconds timeout) {
  const auto destination = ParseStrictDottedQuad(text != nullptr ? text : "");
  if (!destination) return {ProbeVerdict::Unprobed, "not an IPv4 address"};
  return ProbeAddresses({*destination}, timeout).front();
}
