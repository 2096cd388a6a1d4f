#include "core/config/ReplyLimit.h"

#include <string>

#include "core/discovery/DiscoveryEngine.h"
#include "core/settings/AppSettings.h"
#include "core/text/Printable.h"

std::size_t WindowRowLimit(const platform::AppSettings& settings, std::string* problem) {
  const auto value = settings.GetProfileString(platform::SETTINGS_SECTION, MAX_ROWS_ENTRY);
  if (!value || value->empty()) return discovery::DEFAULT_REPLY_LIMIT;
  if (const auto limit = ParseRowLimit(*value)) return *limit;
  *problem = settings.path() + ": [" + platform::SETTINGS_SECTION + "] " + MAX_ROWS_ENTRY +
             ": not a number of rows from 1 to " + std::to_string(LARGEST_ROW_LIMIT) + ": " +
             Printable(*value) + ", using " + std::to_string(discovery::DEFAULT_REPLY_LIMIT);
  return discovery::DEFAULT_REPLY_LIMIT;
}
