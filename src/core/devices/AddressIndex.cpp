#include "core/devices/AddressIndex.h"

#include <QHashFunctions>

namespace devices {

std::uint32_t AddressIndex::Hash(QStringView text) {
  return static_cast<std::uint32_t>(qHash(text, 0));
}

void AddressIndex::Insert(std::uint32_t hash, std::uint32_t slot) {
  if ((m_count + 1) * 10 > m_entries.size() * 7) Grow();
  const std::size_t mask = m_entries.size() - 1;
  std::size_t at = hash & mask;
  while (m_entries[at].slot != kEmpty) at = (at + 1) & mask;
  m_entries[at].hash = hash;
  m_entries[at].slot = slot & kEmpty;
  m_entries[at].several = 0;
  ++m_count;
}

void AddressIndex::Grow() {
  std::vector<Entry> old(m_entries.empty() ? 1024 : m_entries.size() * 2);
  old.swap(m_entries);
  const std::size_t mask = m_entries.size() - 1;
  for (const Entry& e : old) {
    if (e.slot == kEmpty) continue;
    std::size_t at = e.hash & mask;
    while (m_entries[at].slot != kEmpty) at = (at + 1) & mask;
    m_entries[at] = e;
  }
}

void AddressIndex::Clear() {
  std::vector<Entry>().swap(m_entries);  // assigning {} would keep the capacity
  m_count = 0;
}

}  // namespace devices
