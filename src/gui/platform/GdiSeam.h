#pragma once
// The test seam of the GDI handles: the handle table as tests inspect it, to check that each
// owned object is deleted exactly once. Nothing in the product includes it.
#include <cstddef>

#include "gui/platform/Gdi.h"

namespace platform {

bool IsGdiObjectAlive(HGDIOBJ object);
std::size_t GdiObjectCount();  // live owned objects (stock and shared ones not counted)

}  // namespace platform
