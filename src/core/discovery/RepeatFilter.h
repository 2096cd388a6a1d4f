#pragma once
// The receive thread's half of "the first reply per address wins": the IP address texts of the
// replies queued since the receiver last emptied its list, each with the first MAC heard at it.
// A later reply at such an address can never become a row, so it need not be queued at all,
// and a flood of repeats takes neither memory nor room under the reply bound.
//
// It drops only what the device table would drop: equal bytes make equal texts, so a reply
// whose address bytes equal an earlier reply's is a repeat of that reply's row (or of a full
// list). A text that fills its field equals no cell (cells hold 29 bytes) and is never a
// repeat. Another MAC at a known address passes once, so that the table learns that two devices
// share it.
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

class RepeatFilter {
 public:
  enum class Verdict {
    NewAddress,  // no reply at its address yet (noted, unless refused)
    FullField,   // its address text fills the field: a new row each time
    AnotherMac,  // a second device at a known address (noted: it passes once)
    Repeat,      // nothing new: the receiver would drop it
  };

  // What `reply` is. A NewAddress is noted only when `note` is true (a reply refused by the
  // bound leaves no trace); AnotherMac is always noted, so that it passes once per address.
  Verdict See(const SearchReply& reply, bool note = true);
  // Forgets every address; keeps the memory of the slot array's first size only.
  void Forget();
  std::size_t AddressCount() const { return m_count; }

 private:
  struct Entry {
    std::uint32_t hash = 0;
    std::uint8_t length = 0;
    bool severalMacs = false;
    std::array<std::uint8_t, reply::MAC_WIDTH> mac{};
    std::array<char, reply::IP_ADDRESS_WIDTH - 1> ip{};
  };
  static constexpr std::size_t kChunk = 4096;  // entries per chunk
  static constexpr std::uint32_t kEmpty = 0;   // slot numbers are entry index + 1

  Entry& At(std::uint32_t index) { return m_chunks[index / kChunk][index % kChunk]; }
  void Grow();

  std::vector<std::unique_ptr<Entry[]>> m_chunks;
  std::vector<std::uint32_t> m_slots;  // a power of two of them, at most half used
  std::size_t m_count = 0;
};

}  // namespace discovery
