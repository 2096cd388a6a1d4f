#include "core/discovery/RepeatFilter.h"

#include <algorithm>
#include <cstring>

#include "core/discovery/ReplyDecoder.h"

namespace discovery {
namespace {

constexpr std::size_t kFirstSlots = 256;

std::uint32_t HashOf(std::string_view bytes) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace

RepeatFilter::Verdict RepeatFilter::See(const SearchReply& reply, bool note) {
  const std::string_view ip = ReplyIpField(reply);
  if (ip.size() >= reply::IP_ADDRESS_WIDTH) return Verdict::FullField;
  if (m_slots.empty()) m_slots.assign(kFirstSlots, kEmpty);
  const std::uint32_t hash = HashOf(ip);
  const std::size_t mask = m_slots.size() - 1;
  std::size_t at = hash & mask;
  for (; m_slots[at] != kEmpty; at = (at + 1) & mask) {
    Entry& e = At(m_slots[at] - 1);
    if (e.hash != hash || e.length != ip.size() || std::memcmp(e.ip.data(), ip.data(), ip.size()))
      continue;
    Mac mac;
    std::copy_n(reply.begin() + reply::MAC, mac.size(), mac.begin());
    if (mac == e.mac || e.macs >= MACS_PER_ADDRESS || m_otherMacCount >= OTHER_MACS_AT_MOST) {
      return Verdict::Repeat;
    }
    if (e.others == 0) {
      m_otherMacs.emplace_back();
      e.others = static_cast<std::uint32_t>(m_otherMacs.size());
    }
    std::vector<Mac>& others = m_otherMacs[e.others - 1];
    if (std::find(others.begin(), others.end(), mac) != others.end()) return Verdict::Repeat;
    others.push_back(mac);
    ++m_otherMacCount;
    ++e.macs;
    return Verdict::AnotherMac;
  }
  if (!note) return Verdict::NewAddress;
  const auto index = static_cast<std::uint32_t>(m_count);
  if (index / kChunk >= m_chunks.size()) m_chunks.push_back(std::make_unique<Entry[]>(kChunk));
  Entry& e = At(index);
  e.hash = hash;
  e.length = static_cast<std::uint8_t>(ip.size());
  e.macs = 1;
  e.others = 0;
  std::copy_n(reply.begin() + reply::MAC, e.mac.size(), e.mac.begin());
  std::memcpy(e.ip.data(), ip.data(), ip.size());
  m_slots[at] = index + 1;
  if (++m_count * 2 > m_slots.size()) Grow();
  return Verdict::NewAddress;
}

void RepeatFilter::Grow() {
  std::vector<std::uint32_t> grown(m_slots.size() * 2, kEmpty);
  const std::size_t mask = grown.size() - 1;
  for (std::uint32_t index = 0; index < m_count; ++index) {
    std::size_t at = At(index).hash & mask;
    while (grown[at] != kEmpty) at = (at + 1) & mask;
    grown[at] = index + 1;
  }
  m_slots.swap(grown);
}

void RepeatFilter::Forget() {
  m_count = 0;
  m_otherMacs.clear();
  m_otherMacs.shrink_to_fit();
  m_otherMacCount = 0;
  if (m_slots.size() > kFirstSlots) {
    m_slots.assign(kFirstSlots, kEmpty);
    m_slots.shrink_to_fit();
    m_chunks.resize(std::min<std::size_t>(m_chunks.size(), 1));
  } else {
    std::fill(m_slots.begin(), m_slots.end(), kEmpty);
  }
}

}  // namespace discovery
