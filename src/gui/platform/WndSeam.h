#pragma once
// The test seam of the window layer: an observer of every invalidation, so that tests can tell
// which part of a control asked to be repainted. Nothing in the product includes it.
#include <functional>

#include "gui/platform/Wnd.h"

namespace platform {

// Sees every Invalidate / InvalidateRect (target widget, client rectangle, erase); an empty
// observer ends it.
using InvalidateObserver = std::function<void(QWidget*, const CRect&, BOOL)>;
void SetInvalidateObserver(InvalidateObserver observer);

}  // namespace platform
