#pragma once
// A device text as people are shown it, in the window's list and in telvio-cli's table.
// Device texts come from the network: control characters are shown as \xNN, and the
// invisible characters that can make a list lie (bidirectional overrides, isolates and marks,
// zero-width characters, the BOM, U+2028 and U+2029) as \uNNNN, instead of acting on the text
// around them. Everything else, right-to-left scripts included, stays as it is.
#include <QString>

namespace devices {

// The text itself (shared, not copied) when it has nothing to show this way.
QString VisibleText(const QString& text);

}  // namespace devices
