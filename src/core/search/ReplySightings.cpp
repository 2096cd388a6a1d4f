#include "core/search/ReplySightings.h"

#include <algorithm>

#include "core/config/DottedQuad.h"
#include "core/discovery/ReplyDecoder.h"

namespace search {

std::string MacText(MacValue mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(17, ':');
  for (int i = 0; i < 6; ++i) {
    const auto b = static_cast<unsigned>((mac >> (8 * (5 - i))) & 0xFF);
    text[static_cast<std::size_t>(i) * 3] = kHex[b >> 4];
    text[static_cast<std::size_t>(i) * 3 + 1] = kHex[b & 0xF];
  }
  return text;
}

std::optional<MacValue> MacFromText(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  MacValue mac = 0;
  for (std::size_t i = 0; i < 17; i += 3) {
    unsigned byte = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      byte = byte * 16 + static_cast<unsigned>(digit);
    }
    mac = (mac << 8) | byte;
  }
  return mac;
}

ReplyFacts FactsOf(const discovery::SearchReply& reply, std::uint32_t source) {
  ReplyFacts facts;
  for (std::size_t i = 0; i < discovery::reply::MAC_WIDTH; ++i) {
    facts.mac = (facts.mac << 8) | reply[discovery::reply::MAC + i];
  }
  const discovery::ReplyBytes bytes(reply);
  facts.namedIp = ParseStrictDottedQuad(discovery::ReplyIpField(bytes));
  facts.mask = ParseStrictDottedQuad(discovery::ReplySubnetMaskBytes(bytes));
  facts.source = source;
  return facts;
}

SiteSurvey::SiteSurvey(const std::vector<std::uint32_t>& tracked) {
  for (const std::uint32_t address : tracked) m_tracked[address];
}

void SiteSurvey::See(const ReplyFacts& facts, const discovery::SearchReply* reply) {
  if (facts.namedIp) NoteAt(facts.mac, *facts.namedIp, facts.mask, reply);
  // A source the receive path could not tell (0) says nothing about where the device is.
  if (facts.source != 0 && facts.namedIp != facts.source) {
    NoteAt(facts.mac, facts.source, facts.mask, reply);
  }
}

void SiteSurvey::NoteAt(MacValue mac, std::uint32_t address,
                        const std::optional<std::uint32_t>& mask,
                        const discovery::SearchReply* reply) {
  const auto it = m_tracked.find(address);
  const bool tracked = it != m_tracked.end();
  if (tracked) {
    Tracked& at = it->second;
    const bool known =
        std::any_of(at.macs.begin(), at.macs.end(), [&](const MacAt& m) { return m.mac == mac; });
    if (!known) {
      if (at.macs.size() < MOST_MACS_PER_ADDRESS) {
        // Decoded only here: a bounded few per tracked address, never for the flood.
        at.macs.push_back(
            {mac, mask,
             reply != nullptr ? discovery::ReplyDeviceName(discovery::ReplyBytes(*reply))
                              : QString()});
      } else {
        at.crowded = true;
      }
    }
  }
  NotePlace(mac, address, tracked);
}

void SiteSurvey::NotePlace(MacValue mac, std::uint32_t address, bool tracked) {
  auto it = m_places.find(mac);
  if (it == m_places.end()) {
    // A MAC at a tracked address is always kept: there are only so many of those.
    if (m_places.size() >= MOST_SURVEYED_MACS && !tracked) {
      m_unrecorded = true;
      return;
    }
    it = m_places.emplace(mac, Places{}).first;
    it->second.complete = !m_unrecorded;
  }
  Places& places = it->second;
  const auto end = places.addresses + places.count;
  if (std::find(places.addresses, end, address) != end) return;
  if (places.count < ADDRESSES_PER_MAC) {
    places.addresses[places.count++] = address;
  } else {
    places.more = true;
  }
}

const std::vector<SiteSurvey::MacAt>& SiteSurvey::MacsAt(std::uint32_t address) const {
  static const std::vector<MacAt> none;
  const auto it = m_tracked.find(address);
  return it == m_tracked.end() ? none : it->second.macs;
}

bool SiteSurvey::Crowded(std::uint32_t address) const {
  const auto it = m_tracked.find(address);
  return it != m_tracked.end() && it->second.crowded;
}

SiteSurvey::Elsewhere SiteSurvey::AddressesBesides(MacValue mac, std::uint32_t except) const {
  Elsewhere elsewhere;
  const auto it = m_places.find(mac);
  if (it == m_places.end()) {
    elsewhere.complete = !m_unrecorded;
    return elsewhere;
  }
  const Places& places = it->second;
  for (std::uint8_t i = 0; i < places.count; ++i) {
    if (places.addresses[i] != except) elsewhere.addresses.push_back(places.addresses[i]);
  }
  elsewhere.complete = places.complete;
  return elsewhere;
}

std::string MacList(const std::vector<SiteSurvey::MacAt>& macs) {
  std::string out;
  for (const SiteSurvey::MacAt& m : macs) out += (out.empty() ? "" : ", ") + MacText(m.mac);
  return out;
}

}  // namespace search
