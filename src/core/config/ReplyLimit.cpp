#include "core/config/ReplyLimit.h"

#include <ostream>
#include <string>

#include "core/discovery/DiscoveryEngine.h"
#include "core/settings/AppSettings.h"
#include "core/text/Printable.h"

std::size_t WindowRowLimit(const platform::AppSettings& settings, std::ostream& err) {
  const auto value = settings.GetProfileString(platform::SETTINGS_SECTION, MAX_ROWS_ENTRY);
  if (!value || value->empty()) return discovery::DEFAULT_REPLY_LIMIT;
  if (const auto limit = ParseRowLimit(*value)) return *limit;
  err << "telvio: " << settings.path() << ": [" << platform::SETTINGS_SECTION << "] "
      << MAX_ROWS_ENTRY << ": not a number of rows from 1 to " << LARGEST_ROW_LIMIT << ": "
      << Printable(*value) << ", using " << discovery::DEFAULT_REPLY_LIMIT << "\n";
  return discovery::DEFAULT_REPLY_LIMIT;
}
