#pragma once
// The search result as a table for people, JSON or CSV for scripts. All output is UTF-8.
#include <QString>
#include <string>

#include "cli/CliOptions.h"
#include "cli/DeviceSearch.h"

namespace cli {

std::string FormatTable(const SearchOutcome& outcome);
std::string FormatJson(const SearchOutcome& outcome);
std::string FormatCsv(const SearchOutcome& outcome);
std::string FormatSearch(const SearchOutcome& outcome, Format format);

// A JSON string literal of the text, quotes included.
std::string JsonString(const QString& text);
// The text for a terminal: device texts come from the network, so control characters are
// shown as \xNN instead of reaching the terminal.
QString TerminalSafe(const QString& text);

}  // namespace cli
