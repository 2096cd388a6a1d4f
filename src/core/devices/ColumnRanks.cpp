#include "core/devices/ColumnRanks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace devices {
namespace {

std::uint64_t HashOfKey(const char* key) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (; *key != '\0'; ++key) h = (h ^ static_cast<unsigned char>(*key)) * 0x100000001b3ull;
  return h;
}

}  // namespace

bool ColumnRanks::FindDistinctKeys(const ColumnKeys& keys, std::size_t n,
                                   Clock::time_point deadline) {
  const std::uint32_t* const at = keys.Offsets();
  const char* const bytes = keys.Bytes();
  constexpr std::size_t kStep = 4096;
  if (m_distinctTable.empty()) {
    m_distinctTable.assign(1024, 0);
    m_keyOfSlot.resize(n);
  }
  while (m_next < n) {
    const std::size_t end = std::min(n, m_next + kStep);
    for (std::size_t slot = m_next; slot < end; ++slot) {
      const char* key = bytes + at[slot];
      const std::size_t mask = m_distinctTable.size() - 1;
      std::size_t i = static_cast<std::size_t>(HashOfKey(key)) & mask;
      for (;; i = (i + 1) & mask) {
        const std::uint32_t number = m_distinctTable[i];
        if (number == 0) break;
        const std::uint32_t other = m_distinctAt[number - 1];
        if (other == at[slot] || std::strcmp(bytes + other, key) == 0) break;
      }
      if (m_distinctTable[i] == 0) {
        m_distinctAt.push_back(at[slot]);
        m_distinctTable[i] = static_cast<std::uint32_t>(m_distinctAt.size());
        if (m_distinctAt.size() * 2 > m_distinctTable.size()) {  // grown, and filled again
          std::vector<std::uint32_t> table(m_distinctTable.size() * 2, 0);
          const std::size_t wider = table.size() - 1;
          for (std::uint32_t number = 1; number <= m_distinctAt.size(); ++number) {
            std::size_t j =
                static_cast<std::size_t>(HashOfKey(bytes + m_distinctAt[number - 1])) & wider;
            while (table[j] != 0) j = (j + 1) & wider;
            table[j] = number;
          }
          m_distinctTable.swap(table);
        }
        m_keyOfSlot[slot] = static_cast<std::uint32_t>(m_distinctAt.size() - 1);
      } else {
        m_keyOfSlot[slot] = m_distinctTable[i] - 1;
      }
    }
    m_next = end;
    // Where as yet more than half the slots had a key of their own, the column is ranked slot
    // by slot: sorting its distinct keys would save little, and counting them costs.
    if (m_distinctAt.size() * 2 > m_next) {
      std::vector<std::uint32_t>().swap(m_keyOfSlot);
      std::vector<std::uint32_t>().swap(m_distinctAt);
      std::vector<std::uint32_t>().swap(m_distinctTable);
      m_next = 0;
      return true;
    }
    if (Clock::now() >= deadline) return false;
  }
  m_byDistinctKey = true;
  std::vector<std::uint32_t>().swap(m_distinctTable);
  m_next = 0;
  return true;
}

// The slots sorted by key, then one rank for each run of equal keys. Every key of the column
// begins with the same `common` bytes; after them a radix sort orders the slots by 8 bytes at a
// time (the head), first over all slots, then again within each run of slots whose heads tie,
// further into their keys; small runs are sorted by comparing the rest of their keys. Slots of
// one repeated text share one key, so that equal keys are told by where they lie.
bool ColumnRanks::Make(const ColumnKeys& keys, std::size_t n, Clock::time_point deadline) {
  if (m_ready) return true;
  if (keys.Count() != n) {  // not a text column the records cover: every cell is empty
    m_rank.assign(n, 0);
    m_ready = true;
    return true;
  }
  const char* const bytes = keys.Bytes();
  const std::size_t skip = keys.Common();
  constexpr std::size_t kStep = 4096;    // entries between looks at the clock
  constexpr std::size_t kSmallRun = 48;  // sorted by comparing keys
  const auto late = [&] { return Clock::now() >= deadline; };
  if (m_stage == 0) {  // the distinct keys, and whether to sort them instead of the slots
    if (!FindDistinctKeys(keys, n, deadline)) return false;
    m_keyCount = m_byDistinctKey ? m_distinctAt.size() : n;
    m_stage = 1;
    if (late()) return false;
  }
  // Where each entry's key begins.
  const std::uint32_t* const at = m_byDistinctKey ? m_distinctAt.data() : keys.Offsets();
  const std::size_t count = m_keyCount;
  const auto key = [&](const Entry& e) { return bytes + at[e.slot] + skip; };
  const auto head = [&](const Entry& e, std::size_t depth) {
    const char* k = key(e) + depth;
    std::uint64_t h = 0;
    int i = 0;
    for (; i < 8 && k[i] != '\0'; ++i) h = (h << 8) | static_cast<unsigned char>(k[i]);
    if (i > 0 && i < 8) h <<= 8 * (8 - i);
    return h;
  };
  // Sorts entries [begin, end) by their heads, least significant byte first; a pass where all
  // bytes agree is skipped.
  const auto radix = [&](std::size_t begin, std::size_t end) {
    m_spare.resize(std::max(m_spare.size(), end - begin));
    for (unsigned shift = 0; shift < 64; shift += 8) {
      std::array<std::size_t, 257> start{};
      for (std::size_t i = begin; i < end; ++i) ++start[((m_entries[i].head >> shift) & 0xFF) + 1];
      if (std::find(start.begin() + 1, start.end(), end - begin) != start.end()) continue;
      for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
      for (std::size_t i = begin; i < end; ++i) {
        m_spare[start[(m_entries[i].head >> shift) & 0xFF]++] = m_entries[i];
      }
      std::copy_n(m_spare.begin(), end - begin,
                  m_entries.begin() + static_cast<std::ptrdiff_t>(begin));
    }
  };
  // After [begin, end) is sorted by heads at `depth`: where a head changes a new key begins,
  // and each run of one head whose keys go on is sorted further.
  const auto split = [&](std::size_t begin, std::size_t end, std::size_t depth) {
    std::size_t i = begin;
    while (i < end) {
      std::size_t j = i + 1;
      while (j < end && m_entries[j].head == m_entries[i].head) ++j;
      if (i > begin) m_starts[i] = true;
      if (j - i > 1 && (m_entries[i].head & 0xFF) != 0) m_runs.push_back({i, j, depth + 8});
      i = j;
    }
  };
  if (m_stage == 1) {  // the heads
    m_entries.resize(count);
    while (m_next < count) {
      const std::size_t end = std::min(count, m_next + kStep);
      for (std::size_t e = m_next; e < end; ++e) {
        m_entries[e].slot = static_cast<std::uint32_t>(e);
        m_entries[e].head = head(m_entries[e], 0);
      }
      m_next = end;
      if (late()) return false;
    }
    m_stage = 2;
  }
  if (m_stage == 2) {  // all entries by their heads
    radix(0, count);
    m_starts.assign(count, false);
    split(0, count, 0);
    m_stage = 3;
    if (late()) return false;
  }
  if (m_stage == 3) {  // the runs whose heads tie, further into their keys
    std::size_t done = 0;
    while (!m_runs.empty()) {
      const Run run = m_runs.back();
      m_runs.pop_back();
      const auto first = m_entries.begin() + static_cast<std::ptrdiff_t>(run.begin);
      const auto last = m_entries.begin() + static_cast<std::ptrdiff_t>(run.end);
      if (run.end - run.begin <= kSmallRun) {
        const auto less = [&](const Entry& a, const Entry& b) {
          return at[a.slot] != at[b.slot] &&
                 std::strcmp(key(a) + run.depth, key(b) + run.depth) < 0;
        };
        std::sort(first, last, less);
        for (std::size_t i = run.begin + 1; i < run.end; ++i) {
          const Entry& a = m_entries[i - 1];
          const Entry& b = m_entries[i];
          if (at[a.slot] != at[b.slot] &&
              std::strcmp(key(a) + run.depth, key(b) + run.depth) != 0) {
            m_starts[i] = true;
          }
        }
      } else {
        for (auto e = first; e != last; ++e) e->head = head(*e, run.depth);
        radix(run.begin, run.end);
        split(run.begin, run.end, run.depth);
      }
      done += run.end - run.begin;
      if (done >= kStep && late()) return false;
    }
    std::vector<Entry>().swap(m_spare);
    std::vector<Run>().swap(m_runs);
    m_stage = 4;
    m_next = 0;
    m_given = 0;
  }
  if (m_stage == 4) {  // the entries' ranks
    m_rank.resize(count);
    while (m_next < count) {
      const std::size_t end = std::min(count, m_next + kStep);
      for (std::size_t i = m_next; i < end; ++i) {
        if (m_starts[i]) ++m_given;
        m_rank[m_entries[i].slot] = m_given;
      }
      m_next = end;
      if (m_next < count && late()) return false;
    }
    std::vector<Entry>().swap(m_entries);
    std::vector<bool>().swap(m_starts);
    m_stage = 5;
    m_next = 0;
  }
  if (m_byDistinctKey) {  // each slot takes its key's rank
    std::vector<std::uint32_t> byKey;
    byKey.swap(m_rank);
    m_rank.resize(n);
    for (std::size_t slot = 0; slot < n; ++slot) m_rank[slot] = byKey[m_keyOfSlot[slot]];
    std::vector<std::uint32_t>().swap(m_keyOfSlot);
    std::vector<std::uint32_t>().swap(m_distinctAt);
  }
  // Scratch memory goes (assigning {} to a vector would keep its capacity).
  m_ready = true;
  return true;
}

}  // namespace devices
