#pragma once
// Who answered where, as the checks of a modify need it: every accepted reply counts, whatever
// its kind, however many others came and whatever bound the device list has. A device
// "answers at" an address when its reply names that address or comes from it.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/discovery/Datagrams.h"

namespace search {

// A MAC as a 48-bit number, the first byte on top.
using MacValue = std::uint64_t;

// "02:00:5E:10:00:00", as the MAC cell shows it.
std::string MacText(MacValue mac);
// The text as ParseMacAddress gives it, or nothing.
std::optional<MacValue> MacFromText(const std::string& text);

// What the checks read of one reply.
struct ReplyFacts {
  MacValue mac = 0;
  std::optional<std::uint32_t> namedIp;  // the ipAddress text, when it is a strict dotted quad
  std::optional<std::uint32_t> mask;     // the subnetMask text, likewise
  std::uint32_t source = 0;              // the datagram's source address
};
ReplyFacts FactsOf(const discovery::SearchReply& reply, std::uint32_t source);

// The search before anything is sent. Every MAC at a tracked address (the OLD and NEW
// addresses of the requests) is kept; for any MAC it keeps the first few addresses it answered
// at, for up to MOST_SURVEYED_MACS distinct MACs. Memory stays bounded under any flood.
class SiteSurvey {
 public:
  static constexpr std::size_t MOST_SURVEYED_MACS = 262144;
  // MACs kept per tracked address; past it the address only counts as crowded.
  static constexpr std::size_t MOST_MACS_PER_ADDRESS = 16;
  static constexpr std::size_t ADDRESSES_PER_MAC = 3;

  explicit SiteSurvey(const std::vector<std::uint32_t>& tracked);

  // reply, when given, is the one the facts are of: the Device Name of a MAC first seen at a
  // tracked address is kept from it.
  void See(const ReplyFacts& facts, const discovery::SearchReply* reply = nullptr);

  struct MacAt {
    MacValue mac = 0;
    std::optional<std::uint32_t> mask;  // the mask its first reply there named
    QString deviceName;                 // the name its first reply there gave
  };
  // The distinct MACs at a tracked address, in arrival order (at most MOST_MACS_PER_ADDRESS).
  const std::vector<MacAt>& MacsAt(std::uint32_t address) const;
  // More MACs answered there than MacsAt keeps.
  bool Crowded(std::uint32_t address) const;

  // Addresses other than `except` that the MAC answered at (at most ADDRESSES_PER_MAC), and
  // whether that list can be trusted to be complete: false when the MAC was first seen after
  // the bound of distinct MACs was reached, so that earlier replies of it may be unrecorded.
  struct Elsewhere {
    std::vector<std::uint32_t> addresses;
    bool complete = true;
  };
  Elsewhere AddressesBesides(MacValue mac, std::uint32_t except) const;

 private:
  struct Places {
    std::uint32_t addresses[ADDRESSES_PER_MAC] = {};
    std::uint8_t count = 0;
    bool more = false;     // answered at further addresses
    bool complete = true;  // first seen before any MAC went unrecorded
  };
  struct Tracked {
    std::vector<MacAt> macs;
    bool crowded = false;
  };
  void NoteAt(MacValue mac, std::uint32_t address, const std::optional<std::uint32_t>& mask,
              const discovery::SearchReply* reply);
  void NotePlace(MacValue mac, std::uint32_t address, bool tracked);

  std::unordered_map<std::uint32_t, Tracked> m_tracked;
  std::unordered_map<MacValue, Places> m_places;
  bool m_unrecorded = false;  // a MAC went unrecorded past the bound
};

// The text of a MAC list for people: "02:00:5E:10:00:00, 02:00:5E:10:00:01".
std::string MacList(const std::vector<SiteSurvey::MacAt>& macs);

}  // namespace search
