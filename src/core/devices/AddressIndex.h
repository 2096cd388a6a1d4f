#pragma once
// The duplicate index of the device table: each listed IP address text, as the slot of the
// first row that showed it, and whether devices of more than one MAC answered at it. Open
// addressing over 8-byte entries that carry the text's hash, so that growing moves entries
// without reading a text again (a hash table of strings rehashed at 65,536 rows stalled the
// window's thread for 16 ms), and no text is stored twice: the row's own cell is compared.
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace devices {

class AddressIndex {
 public:
  struct Found {
    std::uint32_t slot;  // of the first row with the text
    bool severalMacs;    // another MAC answered at it
  };

  static std::uint32_t Hash(QStringView text);

  // The entry of `text`; textOfSlot(slot) gives the text a stored slot stands for.
  template <class TextOfSlot>
  std::optional<Found> Find(QStringView text, std::uint32_t hash, TextOfSlot textOfSlot) const {
    const std::size_t at = Probe(text, hash, textOfSlot);
    if (at == kNone || m_entries[at].slot == kEmpty) return std::nullopt;
    return Found{m_entries[at].slot, m_entries[at].several != 0};
  }
  // Notes that another MAC answered at `text`, which must be in the index.
  template <class TextOfSlot>
  void MarkSeveralMacs(QStringView text, std::uint32_t hash, TextOfSlot textOfSlot) {
    const std::size_t at = Probe(text, hash, textOfSlot);
    if (at != kNone && m_entries[at].slot != kEmpty) m_entries[at].several = 1;
  }
  // Adds a text not in the index yet (slot below 2^31).
  void Insert(std::uint32_t hash, std::uint32_t slot);
  std::size_t Size() const { return m_count; }
  // Empties the index and gives its memory back.
  void Clear();

 private:
  static constexpr std::uint32_t kEmpty = 0x7FFFFFFFu;
  static constexpr std::size_t kNone = ~std::size_t{0};
  struct Entry {
    std::uint32_t hash = 0;
    std::uint32_t slot : 31 = kEmpty;
    std::uint32_t several : 1 = 0;
  };

  template <class TextOfSlot>
  std::size_t Probe(QStringView text, std::uint32_t hash, TextOfSlot textOfSlot) const {
    if (m_entries.empty()) return kNone;
    const std::size_t mask = m_entries.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Entry& e = m_entries[at];
      if (e.slot == kEmpty || (e.hash == hash && textOfSlot(e.slot) == text)) return at;
    }
  }
  void Grow();

  std::vector<Entry> m_entries;  // a power of two of them, at most 70 % used
  std::size_t m_count = 0;
};

}  // namespace devices
