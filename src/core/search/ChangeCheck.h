#pragma once
// Sending modify requests and checking that they took: searches from sockets of its own, about
// once a second, until every target is verified or the wait ends. telvio-cli's modify and plans
// and the window's check after Modify IP share it, so that a verdict means the same everywhere.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "core/search/ChangeVerifier.h"

namespace search {

struct ChangeCheckHooks {
  // After each request sent.
  std::function<void(std::size_t sent)> sending;
  // After each round of replies: how many targets are verified so far, and the time left.
  std::function<void(std::size_t verified, std::chrono::milliseconds left)> round;
  // Set from another thread: the check ends within STOP_LOOK (see DeviceSearch.h).
  const std::atomic<bool>* stop = nullptr;
};

// Sends the requests, `rate` a second (0: without a pause), from every local address of
// `sockets`, then searches about once a second for `verifyWait`: a verdict holds only for the
// whole wait, since a clone or a slow device may answer in any round, so the searches end
// sooner only once every target is refuted. Requests may be empty (they went out elsewhere):
// only the searches go out. `interfaces` gets the addresses searched from (empty: none,
// nothing was sent).
void SendAndVerify(const std::vector<discovery::ModifyRequest>& requests, unsigned rate,
                   std::chrono::milliseconds verifyWait, const discovery::SocketSettings& sockets,
                   ChangeVerifier& verifier, const ChangeCheckHooks& hooks,
                   std::vector<std::uint32_t>* interfaces);

// What a check of one change found, as a sentence would say it.
enum class ChangeVerdict {
  Verified,       // the device answers at NEW, alone, and no longer at OLD
  SharedNew,      // the device answers at NEW, and so does another device
  OtherAtNew,     // another device answers at NEW, and this one was not seen there
  OldAfterNew,    // the device answers at NEW, but its MAC answered at OLD after that too (a
                  // clone, or a device that never left and answers late)
  StillAtOld,     // the device was not seen at NEW, and answered at OLD after the request
  NotSeenAtNew,   // the device was not seen at NEW
  Unverifiable,   // nothing that a reply carries changes (only the gateway; DHCP)
  NoNetwork,      // no local address to search from: nothing could be checked
};

// The verdict of target `target` once SendAndVerify has returned.
ChangeVerdict VerdictOf(const ChangeVerifier& verifier, std::size_t target);

}  // namespace search
