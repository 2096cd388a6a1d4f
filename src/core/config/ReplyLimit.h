#pragma once
// How many replies a search keeps: the rows of the device list (telvio-cli: of its output)
// and the replies waiting to be taken. A flood of distinct senders would otherwise grow both
// without end; replies past the bound are counted and dropped.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/Decimal.h"

namespace platform {
class AppSettings;
}

// The window's setting:
//   [Settings]
//   MaxRows=131072
inline constexpr char MAX_ROWS_ENTRY[] = "MaxRows";
inline constexpr std::size_t LARGEST_ROW_LIMIT = 16777216;

// A decimal count from 1 to LARGEST_ROW_LIMIT, nothing else.
inline std::optional<std::size_t> ParseRowLimit(std::string_view text) {
  return ParseDecimalCount(text, LARGEST_ROW_LIMIT);
}

// [Settings] MaxRows of the settings, else the default (DEFAULT_REPLY_LIMIT). A bad value
// gives the default and its reason in *problem, for the window to word.
std::size_t WindowRowLimit(const platform::AppSettings& settings, std::string* problem);
