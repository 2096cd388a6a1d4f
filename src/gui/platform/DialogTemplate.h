#pragma once
// A dialog template as a data table: the dialog's size and styles, and one row per control
// in template order (which is also the tab order). Positions and sizes are dialog units.
#include <cstddef>
#include <span>

#include "core/platform/Types.h"

namespace platform {

enum class ControlClass { PushButton, CheckBox, ListView, IpAddress, Static };

struct DialogControl {
  int id;
  ControlClass kind;
  const char16_t* text;  // template text (nullptr: none)
  int x, y, cx, cy;      // dialog units
  DWORD style;           // WS_VISIBLE marks a shown control; class styles in the low bits
  DWORD exStyle;
};

struct DialogTemplate {
  int id;
  int x, y, cx, cy;  // dialog units
  DWORD style;
  DWORD exStyle;
  const char16_t* caption;
  const char16_t* fontFace;
  int fontPoints;
  std::span<const DialogControl> controls;
};

// Dialog base units of the template font at 96 dots per inch.
constexpr int kDialogBaseUnitX = 6;
constexpr int kDialogBaseUnitY = 13;

// Dialog units to pixels: x * 6 / 4 and y * 13 / 8, rounded.
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

}  // namespace platform
