#include "core/text/Decimal.h"

std::optional<std::size_t> ParseDecimalCount(std::string_view text, std::size_t largest) {
  if (text.empty() || text.front() == '0') return std::nullopt;
  std::size_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(c - '0');
    if (count > largest) return std::nullopt;  // also keeps a long text from overflowing
  }
  return count;
}
