#pragma once
// The collation keys' test seam: what tests read that the product never does. Nothing in the
// product includes it.
#include "core/devices/CollationKeys.h"

namespace devices {

class CollationKeysSeam {
 public:
  // Whether the collation service has been opened (a text needed it, or the locale has rules
  // of its own for Latin letters).
  static bool IsServiceOpen(const CollationKeys& keys) { return keys.m_opened; }
};

}  // namespace devices
