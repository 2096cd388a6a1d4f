#pragma once
// The collation keys of one text column of the device table, made as each row is appended: by
// slot, where its key begins in one block of keys (each ends in a 0 byte and holds no other).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/devices/CollationKeys.h"
#include "core/devices/DeviceRows.h"

namespace devices {

class ColumnKeys {
 public:
  // Gives `slot` (the one after the last keyed, or a later one) the key of `text`, its cell
  // in `column` of `rows` (whose earlier slots' cells tell the texts already keyed).
  void Add(std::size_t slot, const QString& text, const DeviceRows& rows, int column,
           const CollationKeys& maker);

  // Slots up to this have a key (slots skipped have the first key).
  std::size_t Count() const { return m_at.size(); }
  // Where each slot's key begins in Bytes(); slots of one text share one key.
  const std::uint32_t* Offsets() const { return m_at.data(); }
  const char* Bytes() const { return m_bytes.data(); }
  // How many bytes every key begins with.
  std::size_t Common() const { return m_common; }

 private:
  std::vector<std::uint32_t> m_at;  // by slot
  std::vector<char> m_bytes;
  // Keys already made, for at most a few hundred texts (rows often repeat a model, a mask, a
  // port): open addressing over the text's hash and the first slot that showed it, whose own
  // cell is compared, so that no text is held twice.
  struct Known {
    std::uint32_t hash;
    std::uint32_t slot;
  };
  std::vector<Known> m_known;  // a power of two of them, at most half used
  std::size_t m_knownCount = 0;
  std::size_t m_common = 0;
};

}  // namespace devices
