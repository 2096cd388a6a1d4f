#pragma once
// The texts of the device rows in shared blocks of some thousands of characters: one
// allocation for many rows instead of one a cell, which is most of a row's memory and, when a
// long list goes, of the time spent freeing it. Each cell is a string of its own over its part
// of a block (the block counts the references of every cell; a cell that is changed gets a
// block of its own first, as any shared string does). Only this class writes into a block, and
// only past every cell made so far, while it holds a reference of its own.
#include <QString>
#include <array>

#include "core/devices/DeviceListColumns.h"

namespace devices {

class CellBlocks {
 public:
  // Moves the texts of a row's cells after the Index (whose texts are shared numbers) into the
  // current block, or a new one when they do not fit; empty cells become null strings.
  void Pack(std::array<QString, DEVICE_LIST_COLUMNS>& cells);
  // Lets the current block go: it is freed with the last cell over it.
  void Clear();

 private:
  static constexpr qsizetype kBlockUnits = 8192;
  QString m_block;
  char16_t* m_base = nullptr;
  qsizetype m_size = 0, m_used = 0;
};

}  // namespace devices
