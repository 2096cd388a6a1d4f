#pragma once
// Whether modify requests took effect, judged from the searches sent after them, over the
// whole wait. A change is verified only by the device itself: a reply whose datagram comes
// from NEW, names NEW, the MAC that was at OLD and the new mask; and from the first search to
// the end of the wait no other MAC answers at NEW, and from the round of its first such reply
// on that MAC answers no more at OLD (when OLD and NEW differ). A device that restarts may
// answer at OLD before it answers at NEW; after that, a reply at OLD is a clone or a device
// that never left, however late it arrives. Only the requests' own MACs and addresses are
// looked at, so that the memory is that of the requests whatever else answers.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/search/ReplySightings.h"

namespace search {

struct ChangeTarget {
  std::uint32_t oldIp = 0;
  std::uint32_t newIp = 0;
  std::uint32_t mask = 0;
  MacValue mac = 0;
};

class ChangeVerifier {
 public:
  // Targets with one MAC each; a MAC (or a NEW) named twice keeps its first target.
  explicit ChangeVerifier(std::vector<ChangeTarget> targets);

  void See(const ReplyFacts& facts);
  // The replies of one search are in. The number of targets verified so far: any later
  // round may still refute them, until the wait ends.
  std::size_t EndRound();

  // Verified so far (and, once the wait has ended, verified).
  bool Verified(std::size_t target) const { return m_state[target].verified; }
  std::size_t VerifiedCount() const { return m_verified; }
  // Targets that can no longer be verified, whatever comes later: another MAC answered at
  // NEW, or the MAC answered at OLD after it answered at NEW. Nothing else is final before
  // the wait ends, since a clone or a slow device may answer in any round.
  bool Refuted(std::size_t target) const { return m_state[target].refuted; }
  std::size_t RefutedCount() const { return m_refuted; }
  std::size_t size() const { return m_targets.size(); }

  // The target answered at NEW as it should, in some round.
  bool SeenAtNew(std::size_t target) const { return m_state[target].firstNewRound != 0; }
  // It answered from NEW or named it, but not as it should (another mask, or only one of the
  // two).
  bool SeenNearNew(std::size_t target) const { return m_state[target].nearNew; }
  // It answered at OLD in some round after the requests went out.
  bool SeenAtOld(std::size_t target) const { return m_state[target].everAtOld; }
  // It answered at OLD in the round it first answered at NEW, or later.
  bool SeenAtOldAfterNew(std::size_t target) const { return m_state[target].oldAfterNew; }
  // Other MACs that answered at the target's NEW (the first MOST_OTHERS_KEPT of them), and
  // whether more did.
  const std::vector<MacValue>& OthersAtNew(std::size_t target) const {
    return m_state[target].othersAtNew;
  }
  bool MoreOthersAtNew(std::size_t target) const { return m_state[target].moreOthers; }
  static constexpr std::size_t MOST_OTHERS_KEPT = 4;

 private:
  struct State {
    bool atNew = false;  // this round
    bool atOld = false;  // this round
    std::size_t firstNewRound = 0;  // from 1; 0: not yet
    bool verified = false;
    bool nearNew = false;
    bool everAtOld = false;
    bool oldAfterNew = false;
    bool otherAtNew = false;
    bool moreOthers = false;
    bool refuted = false;  // as of the last round's end
    std::vector<MacValue> othersAtNew;
  };
  void NoteOther(std::uint32_t address, MacValue mac);
  void Settle(State& state);
  std::vector<ChangeTarget> m_targets;
  std::vector<State> m_state;
  std::unordered_map<MacValue, std::size_t> m_byMac;
  std::unordered_map<std::uint32_t, std::size_t> m_byNew;
  std::size_t m_round = 0;
  std::size_t m_verified = 0;
  std::size_t m_refuted = 0;
};

}  // namespace search
