#pragma once
// The search result as a table for people, JSON or CSV for scripts. All output is UTF-8.
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "core/search/DeviceSearch.h"

namespace cli {

// The CLI is the searches, sightings and verdicts of the core, given options and output.
using namespace search;

// The version of the JSON documents (search json, the jsonl summary, a plan's json), each
// described by a JSON Schema file in schema/. It counts up when a field is removed, renamed or
// changes its type or meaning; new fields may come without it. 2: records give protocol, endpoint and
// xaddrs (ONVIF), and the two parts of the Model cell, deviceType and modelName.
constexpr int JSON_SCHEMA_VERSION = 2;

// Whether the record's IP address cell is a dotted quad in one of the subnets; every record is
// when there is none.
bool InSubnets(const DeviceRecord& record, const std::vector<Subnet>& subnets);
// The records in the window's order of a column (stable), numbered 1 to n from the top as the
// window renumbers them after a sort.
void SortRecords(std::vector<DeviceRecord>& records, int column, bool descending);

std::string FormatTable(const SearchOutcome& outcome);
std::string FormatJson(const SearchOutcome& outcome);
// Safe by default: a text cell that a spreadsheet would take for a formula (=, +, -, @, TAB or
// CR first) gets a leading '. raw keeps the exact texts.
std::string FormatCsv(const SearchOutcome& outcome, bool raw = false);
// The whole output at once; for jsonl the rows of the outcome, then the summary line.
std::string FormatSearch(const SearchOutcome& outcome, const SearchOptions& options);

// One record as a JSON object on one line, without the line end: an element of "devices",
// and a line of jsonl.
std::string JsonRecord(const DeviceRecord& record);
// The jsonl line that tells of a record already written that its address is shared: a second
// MAC answered there.
// {"duplicateIp": {"index": N, "ipAddress": "...", "mac": "...", "otherMac": "..."}}
std::string JsonlShared(const DeviceRecord& first, const QString& otherMac);
// The last line of jsonl:
// {"summary": {"schemaVersion": 2, "interfaces": [...], "rows": N, "notListed": N,
// "dropped": N}}.
std::string JsonlSummary(const SearchOutcome& outcome);

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
// The text with a leading ' when a spreadsheet would take it for a formula.
std::string SpreadsheetSafe(std::string text);

// A JSON string literal of the text, quotes included.
std::string JsonString(const QString& text);
// The text for a terminal: device texts come from the network, so control characters are
// shown as \xNN, and the invisible characters that can make a table lie (bidirectional
// overrides, isolates and marks, zero-width characters, BOM, line and paragraph separators)
// as \uNNNN, instead of reaching the terminal.
QString TerminalSafe(const QString& text);
// The columns a terminal gives the text: two for a wide character (CJK, fullwidth forms, most
// emoji), none for a combining mark or a zero-width character, one for others. Measured with
// the C library's wcwidth in a UTF-8 locale of its own, whatever the process's locale is.
int DisplayWidth(const QString& text);
// The same for 8-bit text from a file or the command line, for an error line: valid UTF-8 as
// TerminalSafe shows it, every byte that is not part of valid UTF-8 as \xNN; at most the first
// 64 bytes, then "...".
std::string TerminalSafeBytes(std::string_view text);

}  // namespace cli
