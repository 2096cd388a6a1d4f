#include "core/search/ChangeVerifier.h"

#include <algorithm>

namespace search {

ChangeVerifier::ChangeVerifier(std::vector<ChangeTarget> targets)
    : m_targets(std::move(targets)), m_state(m_targets.size()) {
  for (std::size_t i = 0; i < m_targets.size(); ++i) {
    m_byMac.emplace(m_targets[i].mac, i);
    m_byNew.emplace(m_targets[i].newIp, i);
  }
}

void ChangeVerifier::NoteOther(std::uint32_t address, MacValue mac) {
  const auto it = m_byNew.find(address);
  if (it == m_byNew.end() || m_targets[it->second].mac == mac) return;
  State& state = m_state[it->second];
  state.otherAtNew = true;
  std::vector<MacValue>& others = state.othersAtNew;
  if (std::find(others.begin(), others.end(), mac) != others.end()) return;
  if (others.size() < MOST_OTHERS_KEPT) {
    others.push_back(mac);
  } else {
    state.moreOthers = true;
  }
}

void ChangeVerifier::See(const ReplyFacts& facts) {
  if (facts.namedIp) NoteOther(*facts.namedIp, facts.mac);
  if (facts.namedIp != facts.source) NoteOther(facts.source, facts.mac);
  const auto it = m_byMac.find(facts.mac);
  if (it == m_byMac.end()) return;
  const ChangeTarget& target = m_targets[it->second];
  State& state = m_state[it->second];
  const bool fromNew = facts.source == target.newIp;
  const bool namesNew = facts.namedIp == target.newIp;
  if (fromNew && namesNew && facts.mask == target.mask) {
    state.atNew = true;
  } else if (fromNew || namesNew) {
    state.nearNew = true;
  }
  if (target.oldIp != target.newIp &&
      (facts.source == target.oldIp || facts.namedIp == target.oldIp)) {
    state.atOld = true;
    state.everAtOld = true;
  }
}

void ChangeVerifier::Settle(State& state) {
  if (state.atNew && state.firstNewRound == 0) state.firstNewRound = m_round;
  // At OLD in the round it first answered at NEW counts too: a device that restarts answers
  // at OLD only before it is seen at NEW.
  if (state.atOld && state.firstNewRound != 0) state.oldAfterNew = true;
  const bool refuted = state.oldAfterNew || state.otherAtNew;
  if (refuted && !state.refuted) {
    state.refuted = true;
    ++m_refuted;
  }
  const bool verified = state.firstNewRound != 0 && !refuted;
  if (verified != state.verified) {
    state.verified = verified;
    verified ? ++m_verified : --m_verified;
  }
  state.atNew = state.atOld = false;
}

std::size_t ChangeVerifier::EndRound() {
  ++m_round;
  for (State& state : m_state) Settle(state);
  return m_verified;
}

}  // namespace search
