#include "core/search/ChangeCheck.h"

#include <algorithm>

#include "core/search/DeviceSearch.h"

namespace search {

void SendAndVerify(const std::vector<discovery::ModifyRequest>& requests, unsigned rate,
                   std::chrono::milliseconds verifyWait, const discovery::SocketSettings& sockets,
                   ChangeVerifier& verifier, const ChangeCheckHooks& hooks,
                   std::vector<std::uint32_t>* interfaces) {
  SearchLimits limits;
  limits.wait = verifyWait;
  limits.repeat = std::chrono::seconds(1);
  SearchHooks search;
  search.stop = hooks.stop;
  search.beforeFirst = [&](discovery::DiscoveryEngine& engine) {
    *interfaces = engine.OpenSocketAddresses();
    if (interfaces->empty()) return;
    SendPaced(engine, requests, rate, [&](std::size_t sent) {
      if (hooks.sending) hooks.sending(sent);
    });
  };
  search.tap = [&](const discovery::SearchReply& reply, std::uint32_t source) {
    verifier.See(FactsOf(reply, source));
  };
  const auto start = std::chrono::steady_clock::now();
  search.endRound = [&] {
    const std::size_t verified = verifier.EndRound();
    if (hooks.round) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          verifyWait - (std::chrono::steady_clock::now() - start));
      hooks.round(verified, std::max(left, std::chrono::milliseconds(0)));
    }
    return verifier.RefutedCount() < verifier.size();
  };
  if (verifier.size() == 0) {
    // Nothing to verify: send, and search no longer than it takes to start.
    limits.wait = std::chrono::milliseconds(0);
  }
  RunSearch(limits, true, sockets, {}, nullptr, &search);
}

ChangeVerdict VerdictOf(const ChangeVerifier& verifier, std::size_t target) {
  if (verifier.Verified(target)) return ChangeVerdict::Verified;
  if (!verifier.OthersAtNew(target).empty()) {
    return verifier.SeenAtNew(target) ? ChangeVerdict::SharedNew : ChangeVerdict::OtherAtNew;
  }
  if (verifier.SeenAtOldAfterNew(target)) return ChangeVerdict::OldAfterNew;
  if (verifier.SeenAtOld(target)) return ChangeVerdict::StillAtOld;
  return ChangeVerdict::NotSeenAtNew;
}

}  // namespace search
