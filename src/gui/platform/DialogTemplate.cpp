#include "gui/platform/DialogTemplate.h"

#include "gui/platform/Gdi.h"

namespace platform {

int DialogUnitsToPixelsX(int units) { return MulDiv(units, kDialogBaseUnitX, 4); }

int DialogUnitsToPixelsY(int units) { return MulDiv(units, kDialogBaseUnitY, 8); }

}  // namespace platform
