#include "core/devices/ColumnKeys.h"

#include <QHashFunctions>
#include <cstring>

namespace devices {
namespace {

constexpr std::size_t kKnownTextsLimit = 256;  // texts remembered
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

}  // namespace

void ColumnKeys::Add(std::size_t slot, const QString& text, const DeviceRows& rows, int column,
                     const CollationKeys& maker) {
  const auto hash = static_cast<std::uint32_t>(qHash(QStringView(text), 0));
  std::size_t free = 0;  // where the text goes when it is new (m_known not empty)
  bool known = false;
  std::uint32_t at = 0;
  if (!m_known.empty()) {
    const std::size_t mask = m_known.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Known& k = m_known[i];
      if (k.slot == kNoSlot) {
        free = i;
        break;
      }
      if (k.hash == hash && rows.CellInSlot(k.slot, column) == text) {
        known = true;
        at = m_at[k.slot];
        break;
      }
    }
  }
  if (!known) {
    at = static_cast<std::uint32_t>(m_bytes.size());
    maker.Append(text, m_bytes);
    if (m_knownCount < kKnownTextsLimit) {
      if ((m_knownCount + 1) * 2 > m_known.size()) {
        // Grown (from 16 entries) and filled again.
        std::vector<Known> old(m_known.empty() ? 16 : m_known.size() * 2, Known{0, kNoSlot});
        old.swap(m_known);
        const std::size_t mask = m_known.size() - 1;
        for (const Known& k : old) {
          if (k.slot == kNoSlot) continue;
          std::size_t i = k.hash & mask;
          while (m_known[i].slot != kNoSlot) i = (i + 1) & mask;
          m_known[i] = k;
        }
        free = hash & mask;
        while (m_known[free].slot != kNoSlot) free = (free + 1) & mask;
      }
      m_known[free] = {hash, static_cast<std::uint32_t>(slot)};
      ++m_knownCount;
    }
    // The bytes every key begins with: the first key, cut to what this one shares with it.
    const char* first = m_bytes.data();
    const char* key = first + at;
    if (at == 0) {
      m_common = std::strlen(key);
    } else {
      std::size_t same = 0;
      while (same < m_common && first[same] == key[same]) ++same;
      m_common = same;
    }
  }
  if (m_at.size() < slot) m_at.resize(slot, 0);
  m_at.resize(slot + 1);
  m_at[slot] = at;
}

}  // namespace devices
