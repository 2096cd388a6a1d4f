#pragma once
// Whether modify requests took effect, judged from the searches sent after them. A change is
// verified only by the device itself: a reply whose datagram comes from NEW, names NEW, the
// MAC that was at OLD and the new mask, in a round (the replies to one search) in which that
// MAC no longer answers at OLD (when OLD and NEW differ). Only the requests' own MACs are
// looked at, so that any number of other devices answering changes nothing, and the memory
// is that of the requests.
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
  // Targets with one MAC each; a MAC named twice keeps its first target.
  explicit ChangeVerifier(std::vector<ChangeTarget> targets);

  void See(const ReplyFacts& facts);
  // The replies of one search are in: a target seen as it should be, and not at OLD, in this
  // round is verified; one seen at OLD again is not. The number verified now.
  std::size_t EndRound();

  bool Verified(std::size_t target) const { return m_state[target].verified; }
  std::size_t VerifiedCount() const { return m_verified; }
  std::size_t size() const { return m_targets.size(); }
  // For the single modify's message: the target answered from NEW or named it, but not as it
  // should (another mask, or only one of the two).
  bool SeenNearNew(std::size_t target) const { return m_state[target].nearNew; }
  bool SeenAtOld(std::size_t target) const { return m_state[target].everAtOld; }
  // Other MACs that answered at the target's NEW (the first MOST_OTHERS_KEPT of them).
  const std::vector<MacValue>& OthersAtNew(std::size_t target) const {
    return m_state[target].othersAtNew;
  }
  static constexpr std::size_t MOST_OTHERS_KEPT = 4;

 private:
  struct State {
    bool atNew = false;  // this round
    bool atOld = false;  // this round
    bool verified = false;
    bool nearNew = false;
    bool everAtOld = false;
    std::vector<MacValue> othersAtNew;
  };
  void NoteOther(std::uint32_t address, MacValue mac);
  std::vector<ChangeTarget> m_targets;
  std::vector<State> m_state;
  std::unordered_map<MacValue, std::size_t> m_byMac;
  std::unordered_map<std::uint32_t, std::size_t> m_byNew;
  std::size_t m_verified = 0;
};

}  // namespace search
