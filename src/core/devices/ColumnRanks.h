#pragma once
// The order of one text column of the device table as one integer per slot: slots whose cells
// collate equal share a rank, and a smaller rank sorts first. Made from the column's keys in
// short steps that stop at a deadline and go on at the next call, so that the list makes them
// while it is quiet without holding up its thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/devices/ColumnKeys.h"

namespace devices {

class ColumnRanks {
 public:
  using Clock = std::chrono::steady_clock;

  // Goes on making the ranks of slots 0 to n - 1 from `keys`, until they are made (true) or
  // the deadline passes. Slots the keys do not cover (a column past the records' cells) all
  // rank equal.
  bool Make(const ColumnKeys& keys, std::size_t n, Clock::time_point deadline);
  bool IsReady() const { return m_ready; }
  // Whether any of the work is done (the ranks then belong to the slots they were made for).
  bool IsBegun() const { return m_ready || m_stage != 0 || m_next != 0; }
  // By slot, once ready.
  const std::uint32_t* Ranks() const { return m_rank.data(); }

 private:
  struct Entry {
    std::uint64_t head;  // the 8 key bytes after the column's common ones, the first highest
    std::uint32_t slot;  // or, where the slots go through their distinct keys, the key's number
  };
  // Finds the distinct keys of slots m_next onwards, until done (true) or late.
  bool FindDistinctKeys(const ColumnKeys& keys, std::size_t n, Clock::time_point deadline);
  struct Run {
    std::size_t begin, end, depth;  // entries of one head so far; key bytes sorted by so far
  };

  std::vector<std::uint32_t> m_rank;  // by slot
  bool m_ready = false;
  // The steps: the distinct keys (where slots repeat them), the heads, a radix sort of them
  // (one pass a byte), the keys whose heads tie sorted by the rest, the ranks.
  int m_stage = 0;
  // Where most slots repeat a key (a few hundred models, masks or channel counts over 100,000
  // rows, most of them past what the keys' memo of texts shares), each distinct key is sorted
  // once and each slot takes its key's rank: by slot the key's number, by number where the key
  // begins, and the numbers by the hash of their bytes (open addressing, number + 1; 0 free).
  bool m_byDistinctKey = false;
  std::vector<std::uint32_t> m_keyOfSlot, m_distinctAt, m_distinctTable;
  std::size_t m_keyCount = 0;  // entries to sort: slots, or distinct keys
  std::size_t m_next = 0;
  std::uint32_t m_given = 0;  // the rank given last
  std::vector<Entry> m_entries, m_spare;
  std::vector<bool> m_starts;  // by place in entries: a key other than the one before begins
  std::vector<Run> m_runs;     // still to sort by the bytes after `depth`
};

}  // namespace devices
