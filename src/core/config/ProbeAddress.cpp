#include "core/config/ProbeAddress.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "core/config/DottedQuad.h"
#include "core/net/Icmp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char ECHO_PAYLOAD[] = "Data Buffer";  // sent with its NUL: 12 bytes
// Requests waiting for their reply on one endpoint, and endpoints at most: a socket's send
// buffer holds only so many requests to a neighbour that is still being resolved.
constexpr std::size_t PROBES_PER_ENDPOINT = 128;
constexpr std::size_t MOST_ENDPOINTS = 16;

std::string ErrorText(int error) { return std::strerror(error); }

std::string OpenFailure(int error) {
  if (error == EACCES || error == EPERM) {
    return "no permission for ICMP echo sockets (net.ipv4.ping_group_range does not hold this "
           "group, and raw sockets need CAP_NET_RAW)";
  }
  return "cannot open an ICMP socket: " + ErrorText(error);
}

// Send failures that say something about the system's load rather than about the address:
// the request is tried again once earlier probes have ended.
bool IsTransient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM ||
         error == EINVAL;
}

struct Endpoint {
  platform::IcmpEcho echo;
  std::uint16_t nextSequence = 0;
  std::unordered_map<std::uint16_t, std::size_t> waiting;  // sequence -> probe
};

struct InFlight {
  std::size_t probe;
  Clock::time_point deadline;
  Endpoint* endpoint;
  std::uint16_t sequence;
};

}  // namespace

std::vector<ProbeResult> ProbeAddresses(const std::vector<std::uint32_t>& addresses,
                                        std::chrono::milliseconds timeout) {
  std::vector<ProbeResult> results(addresses.size());
  if (addresses.empty()) return results;
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);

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

  std::deque<std::size_t> pending;
  for (std::size_t i = 0; i < addresses.size(); ++i) pending.push_back(i);
  std::deque<InFlight> inFlight;  // in sending order, so deadlines ascend
  std::vector<char> done(addresses.size(), 0);
  std::size_t outstanding = 0;
  std::vector<pollfd> waiters;

  const auto finish = [&](std::size_t probe, ProbeVerdict verdict, std::string reason = {}) {
    results[probe] = {verdict, std::move(reason)};
    done[probe] = 1;
  };

  while (!pending.empty() || outstanding > 0) {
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
        finish(it->second, ProbeVerdict::Taken);
        endpoint->waiting.erase(it);
        --outstanding;
      }
    }
    while (!inFlight.empty() &&
           (done[inFlight.front().probe] || inFlight.front().deadline <= now)) {
      const InFlight flight = inFlight.front();
      inFlight.pop_front();
      if (done[flight.probe]) continue;
      finish(flight.probe, ProbeVerdict::Free);
      flight.endpoint->waiting.erase(flight.sequence);
      --outstanding;
    }

    // Send while an endpoint has room and the system takes the requests.
    bool heldBack = false;
    for (std::size_t e = 0; !pending.empty() && !heldBack && e < endpoints.size(); ++e) {
      Endpoint& endpoint = *endpoints[e];
      while (!pending.empty() && endpoint.waiting.size() < PROBES_PER_ENDPOINT) {
        const std::size_t probe = pending.front();
        std::uint16_t sequence = ++endpoint.nextSequence;
        while (endpoint.waiting.count(sequence) != 0) sequence = ++endpoint.nextSequence;
        const int error = endpoint.echo.SendRequest(addresses[probe], sequence, ECHO_PAYLOAD,
                                                    sizeof ECHO_PAYLOAD);
        if (error != 0) {
          if (IsTransient(error) && outstanding > 0) {
            heldBack = true;  // again once a probe in flight has ended
            break;
          }
          pending.pop_front();
          finish(probe, ProbeVerdict::Unprobed,
                 "cannot send the echo request: " + ErrorText(error));
          continue;
        }
        pending.pop_front();
        endpoint.waiting[sequence] = probe;
        inFlight.push_back({probe, Clock::now() + timeout, &endpoint, sequence});
        ++outstanding;
      }
    }
    if (outstanding == 0) continue;

    // Until a reply or the first probe's time; what woke this is looked at on the next round.
    waiters.clear();
    for (const auto& endpoint : endpoints) waiters.push_back({endpoint->echo.Handle(), POLLIN, 0});
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(inFlight.front().deadline - Clock::now());
    if (poll(waiters.data(), waiters.size(),
             static_cast<int>(std::max<long long>(left.count(), 0))) < 0 &&
        errno != EINTR) {
      const std::string reason = "cannot wait for the echo reply: " + ErrorText(errno);
      for (const InFlight& flight : inFlight) {
        if (!done[flight.probe]) finish(flight.probe, ProbeVerdict::Unprobed, reason);
      }
      for (const std::size_t probe : pending) finish(probe, ProbeVerdict::Unprobed, reason);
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
