#include "core/devices/ColumnKeys.h"

#include <cstring>

namespace devices {
namespace {

constexpr int kKeysByTextLimit = 256;  // texts remembered

}  // namespace

void ColumnKeys::Add(std::size_t slot, const QString& text, const CollationKeys& maker) {
  const auto known = m_byText.constFind(text);
  std::uint32_t at = 0;
  if (known != m_byText.constEnd()) {
    at = *known;
  } else {
    at = static_cast<std::uint32_t>(m_bytes.size());
    maker.Append(text, m_bytes);
    if (m_byText.size() < kKeysByTextLimit) m_byText.insert(text, at);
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
