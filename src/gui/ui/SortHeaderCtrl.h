#pragma once
// The device list's header: the sort arrow on one column and the stored column widths.
#include <cstdint>
#include <span>

#include "gui/platform/HeaderCtrl.h"

class CSortHeaderCtrl : public platform::CHeaderCtrl {
 public:
  CSortHeaderCtrl() = default;
  ~CSortHeaderCtrl() override = default;

  // Clears the sort flags of every item, keeping its other format bits, sets HDF_SORTUP or
  // HDF_SORTDOWN on `column` and repaints the header.
  void ShowSortIndicator(int column, bool ascending);

  // Loads item widths from a stored width block (platform::ReadWidthBlock): only a block
  // whose count equals the number of items and that holds all its widths changes anything.
  // A negative width counts as 0. Answers whether the widths were applied.
  bool Serialize(std::span<const std::uint8_t> block);

  const platform::MessageMap* GetMessageMap() const override;
};
