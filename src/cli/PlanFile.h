#pragma once
// A commissioning plan: CSV (RFC 4180) with the header oldIp,newIp,subnetMask,gateway, then
// optionally credentials (the file of an ONVIF device's user name and password) and mac, in
// either order, and one row per device. A row with a MAC may leave oldIp empty: it names an
// ONVIF device by its MAC. A file that is wrong anywhere is refused as a whole, with the line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

constexpr std::size_t MOST_PLAN_ROWS = 65536;
// Lines read at most, the header and blank lines included: room for a blank line after each row.
constexpr std::size_t MOST_PLAN_LINES = 2 * MOST_PLAN_ROWS;

struct PlanRow {
  std::size_t line = 0;  // where the row starts in the file, 1 for the header
  std::uint32_t oldIp = 0;
  std::uint32_t newIp = 0;
  std::uint32_t subnetMask = 0;
  // Nothing when the field is empty: completed as a blank field is.
  std::optional<std::uint32_t> gateway;
  std::string credentials;  // a path, as written; empty: the plan's own (--credentials)
  std::optional<std::uint64_t> mac;  // the mac column, the first byte on top
  bool byMac = false;                // oldIp was empty: the device is the one with `mac`
};

struct PlanFile {
  std::vector<PlanRow> rows;
  std::optional<std::string> error;  // "line N: why", one line; then rows is empty
};

// Reads the plan in pieces, so that a huge input is refused at the row past the limit
// instead of being read to its end. A BOM, CRLF or LF line ends, quoted fields (with "" and
// line breaks inside), blank lines and a last line without a line end are accepted.
class PlanReader {
 public:
  // False once the input is refused; error() then says why.
  bool Feed(std::string_view data);
  // The end of the input. The plan, or its error.
  PlanFile Finish();
  const std::optional<std::string>& error() const { return m_error; }

 private:
  bool Fail(std::size_t line, const std::string& why);
  // A line end: false past MOST_PLAN_LINES.
  bool NextLine();
  bool EndField();
  bool EndRecord();

  std::vector<PlanRow> m_rows;
  std::optional<std::string> m_error;
  std::vector<std::string> m_fields;
  std::string m_field;
  bool m_started = false;  // past a leading BOM
  std::size_t m_bomSeen = 0;
  std::size_t m_line = 1;        // the line being read
  std::size_t m_recordLine = 1;  // the line the record started on
  bool m_quoted = false;         // the field started with a quote
  bool m_inQuotes = false;       // inside the quotes
  bool m_afterClosingQuote = false;
  bool m_pendingCr = false;  // a CR that may start a CRLF
  bool m_headerSeen = false;
  std::size_t m_columns = 4;  // with the credentials and mac columns, up to 6
  std::size_t m_credentialsColumn = 0;  // 0: none
  std::size_t m_macColumn = 0;          // 0: none
};

// The plan in `text` (what PlanReader reads).
PlanFile ParsePlanText(std::string_view text);

// A row keyed by MAC alone can only be an ONVIF device's, which is reached with credentials
// (`planCredentials`: the plan has its own); a native request names only an address. The
// error line for the first row that has none, or nothing.
std::optional<std::string> CheckMacRows(const std::vector<PlanRow>& rows, bool planCredentials);

// FILE, or standard input for "-". A file that cannot be read is an error too.
PlanFile ReadPlanFile(const std::string& path);

}  // namespace cli
