#include "core/devices/CellBlocks.h"

#include <algorithm>

namespace devices {

void CellBlocks::Pack(std::array<QString, DEVICE_LIST_COLUMNS>& cells) {
  qsizetype total = 0;
  for (int column = COL_INDEX + 1; column < DEVICE_LIST_COLUMNS; ++column) {
    total += cells[column].size() + 1;
  }
  if (total <= DEVICE_LIST_COLUMNS - 1) return;  // every cell empty
  if (m_block.isNull() || m_used + total > m_size) {
    m_size = std::max(total, kBlockUnits);
    m_block = QString(m_size - 1, Qt::Uninitialized);  // its last 0 is the string's own
    m_base = reinterpret_cast<char16_t*>(m_block.data());
    m_used = 0;
  }
  for (int column = COL_INDEX + 1; column < DEVICE_LIST_COLUMNS; ++column) {
    QString& cell = cells[column];
    const qsizetype size = cell.size();
    if (size == 0) {
      cell = QString();
      continue;
    }
    char16_t* const at = m_base + m_used;
    std::copy_n(reinterpret_cast<const char16_t*>(cell.constData()), size, at);
    at[size] = u'\0';  // as every string's data ends
    m_used += size + 1;
    QString::DataPointer part = m_block.data_ptr();  // one more reference to the block
    part.ptr = at;
    part.size = size;
    cell = QString(std::move(part));
  }
}

void CellBlocks::Clear() {
  m_block = QString();
  m_base = nullptr;
  m_size = m_used = 0;
}

}  // namespace devices
