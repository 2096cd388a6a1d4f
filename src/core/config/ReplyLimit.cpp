#include "core/config/ReplyLimit.h"

#include <ostream>
#include <string>

#include "core/discovery/DiscoveryEngine.h"
#include "core/settings/AppSettings.h"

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

std::size_t WindowRowLimit(const platform::AppSettings& settings, std::ostream& err) {
  const auto value = settings.GetProfileString(platform::SETTINGS_SECTION, MAX_ROWS_ENTRY);
  if (!value || value->empty()) return discovery::DEFAULT_REPLY_LIMIT;
  if (const auto limit = ParseRowLimit(*value)) return *limit;
  std::string shown = value->substr(0, 64);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  err << "telvio: " << settings.path() << ": [" << platform::SETTINGS_SECTION << "] "
      << MAX_ROWS_ENTRY << ": not a number of rows from 1 to " << LARGEST_ROW_LIMIT << ": "
      << shown << ", using " << discovery::DEFAULT_REPLY_LIMIT << "\n";
  return discovery::DEFAULT_REPLY_LIMIT;
}
