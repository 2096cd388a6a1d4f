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
  // A width below 0 or past LARGEST_STORED_WIDTH leaves its item as it was (the template's
  // width at start-up), so that a bad value cannot hide a column for good; 0 hides it, as
  // stored. Answers whether the block was applied.
  bool Serialize(std::span<const std::uint8_t> block);
  static constexpr int LARGEST_STORED_WIDTH = 4096;

  const platform::MessageMap* GetMessageMap() const override;
};
