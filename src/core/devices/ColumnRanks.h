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
    std::uint32_t slot;
  };
  struct Run {
    std::size_t begin, end, depth;  // entries of one head so far; key bytes sorted by so far
  };

  std::vector<std::uint32_t> m_rank;  // by slot
  bool m_ready = false;
  // The steps: the heads, a radix sort of them (one pass a byte), the keys whose heads tie
  // sorted by the rest, the ranks.
  int m_stage = 0;
  std::size_t m_next = 0;
  std::uint32_t m_given = 0;  // the rank given last
  std::vector<Entry> m_entries, m_spare;
  std::vector<bool> m_starts;  // by place in entries: a key other than the one before begins
  std::vector<Run> m_runs;     // still to sort by the bytes after `depth`
};

}  // namespace devices
