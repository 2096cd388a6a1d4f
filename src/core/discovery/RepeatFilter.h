#pragma once
// The receive thread's half of "the first reply per address wins": the IP address texts of the
// replies queued since the receiver last emptied its list, each with the first MAC heard at it.
// A later reply at such an address can never become a row, so it need not be queued at all,
// and a flood of repeats takes neither memory nor room under the reply bound.
//
// It drops only what the device table would drop: equal bytes make equal texts, so a reply
// whose address bytes equal an earlier reply's is a repeat of that reply's row (or of a full
// list). A text that fills its field equals no cell (cells hold 29 bytes) and is never a
// repeat. Each further MAC at a known address passes once, so that the table counts the
// devices that share it, up to MACS_PER_ADDRESS at one address and OTHER_MACS_AT_MOST in all: a
// flood of made-up MACs stops there.
//
// Open addressing over 32-bit slot numbers; the entries sit in chunks that never move, so that
// growing rewrites the slot array only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/discovery/Datagrams.h"

namespace discovery {

// The distinct MACs told apart at one address (the first included); past them a reply at the
// address is a repeat whatever its MAC.
constexpr std::size_t MACS_PER_ADDRESS = 64;
// Further MACs remembered at all addresses together, until the list is emptied.
constexpr std::size_t OTHER_MACS_AT_MOST = 65536;

class RepeatFilter {
 public:
  enum class Verdict {
    NewAddress,  // no reply at its address yet (noted, unless refused)
    FullField,   // its address text fills the field: a new row each time
    AnotherMac,  // a device of a MAC not yet heard at a known address (noted: passes once)
    Repeat,      // nothing new: the receiver would drop it
  };

  // What `reply` is. A NewAddress is noted only when `note` is true (a reply refused by the
  // bound leaves no trace); AnotherMac is always noted, so that each MAC passes once.
  Verdict See(const SearchReply& reply, bool note = true);
  // Forgets every address; keeps the memory of the slot array's first size only.
  void Forget();
  std::size_t AddressCount() const { return m_count; }

 private:
  struct Entry {
    std::uint32_t hash = 0;
    std::uint8_t length = 0;
    std::uint8_t macs = 1;  // distinct MACs heard, up to MACS_PER_ADDRESS
    std::array<std::uint8_t, reply::MAC_WIDTH> mac{};  // the first one's
    std::uint32_t others = 0;  // where the others are in m_otherMacs, + 1; 0: none
    std::array<char, reply::IP_ADDRESS_WIDTH - 1> ip{};
  };
  static constexpr std::size_t kChunk = 4096;  // entries per chunk
  static constexpr std::uint32_t kEmpty = 0;   // slot numbers are entry index + 1

  Entry& At(std::uint32_t index) { return m_chunks[index / kChunk][index % kChunk]; }
  void Grow();

  std::vector<std::unique_ptr<Entry[]>> m_chunks;
  std::vector<std::uint32_t> m_slots;  // a power of two of them, at most half used
  std::size_t m_count = 0;
  using Mac = std::array<std::uint8_t, reply::MAC_WIDTH>;
  std::vector<std::vector<Mac>> m_otherMacs;  // per address that has several
  std::size_t m_otherMacCount = 0;
};

}  // namespace discovery
