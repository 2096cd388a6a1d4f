#include "cli/PlanFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "cli/CliOptions.h"
#include "cli/OutputFormat.h"
#include "core/config/DottedQuad.h"

namespace cli {
namespace {

constexpr std::array<const char*, 6> kHeader = {"oldIp", "newIp", "subnetMask", "gateway",
                                               "credentials", "mac"};
constexpr std::size_t kAddressColumns = 4;
constexpr char kOptional[] = "credentials and mac, either order";
constexpr char kBom[] = "\xEF\xBB\xBF";
// Longer than any address or header name; a bound, so that one endless line is refused early.
constexpr std::size_t kLongestField = 64;
// A credentials path: PATH_MAX.
constexpr std::size_t kLongestPath = 4096;

std::string HeaderText(std::size_t columns = kAddressColumns) {
  std::string text;
  for (std::size_t i = 0; i < columns; ++i) {
    if (!text.empty()) text += ',';
    text += kHeader[i];
  }
  return text;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

bool PlanReader::Fail(std::size_t line, const std::string& why) {
  if (!m_error) m_error = "line " + std::to_string(line) + ": " + why;
  return false;
}

bool PlanReader::NextLine() {
  // Blank lines count too: endless blank input is refused as early as endless rows.
  if (m_line >= MOST_PLAN_LINES) {
    return Fail(m_line + 1, "more than " + std::to_string(MOST_PLAN_LINES) + " lines");
  }
  ++m_line;
  return true;
}

bool PlanReader::EndField() {
  // Before the header, either width may come.
  const std::size_t columns = m_headerSeen ? m_columns : kHeader.size();
  if (m_fields.size() >= columns) {
    return Fail(m_recordLine, "more than " + std::to_string(columns) + " fields (" +
                                  HeaderText(columns) + ")");
  }
  m_fields.push_back(std::move(m_field));
  m_field.clear();
  m_quoted = false;
  m_afterClosingQuote = false;
  return true;
}

bool PlanReader::EndRecord() {
  const bool blank = m_fields.empty() && !m_quoted && IsBlank(m_field);
  if (blank) {
    m_field.clear();
  } else if (!EndField()) {
    return false;
  }
  const std::size_t line = m_recordLine;
  m_recordLine = m_line;
  if (blank) return true;
  std::vector<std::string> fields = std::move(m_fields);
  m_fields.clear();
  if (!m_headerSeen) {
    bool header = fields.size() >= kAddressColumns;
    for (std::size_t i = 0; header && i < fields.size(); ++i) {
      if (i < kAddressColumns) {
        header = fields[i] == kHeader[i];
      } else if (fields[i] == "credentials" && m_credentialsColumn == 0) {
        m_credentialsColumn = i;
      } else if (fields[i] == "mac" && m_macColumn == 0) {
        m_macColumn = i;
      } else {
        header = false;
      }
    }
    if (!header) {
      return Fail(line, std::string("the header must be ") + HeaderText() + " (then optionally " + kOptional +
                            ")");
    }
    m_columns = fields.size();
    m_headerSeen = true;
    return true;
  }
  if (fields.size() != m_columns) {
    return Fail(line, std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s") +
                          ", expected " + std::to_string(m_columns) + " (" +
                          HeaderText(m_columns) + ")");
  }
  if (m_rows.size() >= MOST_PLAN_ROWS) {
    return Fail(line, "more than " + std::to_string(MOST_PLAN_ROWS) + " rows");
  }
  PlanRow row;
  row.line = line;
  std::uint32_t gateway = 0;
  std::uint32_t* targets[] = {&row.oldIp, &row.newIp, &row.subnetMask, &gateway};
  if (m_macColumn != 0 && !fields[m_macColumn].empty()) {
    const std::optional<std::string> mac = ParseMacAddress(fields[m_macColumn]);
    if (!mac) {
      return Fail(line, "mac: not a MAC address: " + TerminalSafeBytes(fields[m_macColumn]));
    }
    std::uint64_t value = 0;
    for (const char c : *mac) {
      if (c == ':') continue;
      value = value << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    row.mac = value;
  }
  for (std::size_t i = 0; i < kAddressColumns; ++i) {
    if (i == 3 && fields[i].empty()) continue;
    if (i == 0 && fields[i].empty() && row.mac) {
      row.byMac = true;
      continue;
    }
    const auto value = ParseStrictDottedQuad(fields[i]);
    if (!value) {
      return Fail(line, std::string(kHeader[i]) + ": not an IPv4 address: " +
                            TerminalSafeBytes(fields[i]));
    }
    *targets[i] = *value;
    if (i == 3) row.gateway = gateway;
  }
  if (m_credentialsColumn != 0) {
    for (const char c : fields[m_credentialsColumn]) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        return Fail(line, "credentials: a control character in the path");
      }
    }
    row.credentials = std::move(fields[m_credentialsColumn]);
  }
  m_rows.push_back(std::move(row));
  return true;
}

bool PlanReader::Feed(std::string_view data) {
  for (const char c : data) {
    if (m_error) return false;
    if (!m_started) {
      if (c == kBom[m_bomSeen]) {
        if (++m_bomSeen == 3) m_started = true;
        continue;
      }
      // Not a BOM after all: its first bytes are text.
      m_field.append(kBom, m_bomSeen);
      m_started = true;
    }
    if (m_pendingCr) {
      m_pendingCr = false;
      if (c == '\n') {
        if (!NextLine() || !EndRecord()) return false;
        continue;
      }
      if (!m_afterClosingQuote) {
        m_field += '\r';  // a lone CR is text, which no address holds
      } else {
        return Fail(m_recordLine, "text after a closing quote");
      }
    }
    if (m_inQuotes) {
      if (c == '"') {
        m_inQuotes = false;
        m_afterClosingQuote = true;
        continue;
      }
      if (c == '\n' && !NextLine()) return false;
    } else if (m_afterClosingQuote && c == '"') {  // "" inside quotes
      m_inQuotes = true;
      m_afterClosingQuote = false;
    } else if (c == ',') {
      if (!EndField()) return false;
      continue;
    } else if (c == '\r') {
      m_pendingCr = true;
      continue;
    } else if (c == '\n') {
      if (!NextLine() || !EndRecord()) return false;
      continue;
    } else if (m_afterClosingQuote) {
      return Fail(m_recordLine, "text after a closing quote");
    } else if (c == '"' && m_field.empty() && !m_quoted) {
      m_quoted = true;
      m_inQuotes = true;
      continue;
    }
    // The credentials column holds a path; every other field an address.
    const std::size_t longest =
        m_headerSeen && m_credentialsColumn != 0 && m_fields.size() == m_credentialsColumn
            ? kLongestPath
            : kLongestField;
    if (m_field.size() >= longest) {
      return Fail(m_recordLine, "a field longer than " + std::to_string(longest) + " bytes");
    }
    m_field += c;
  }
  return !m_error;
}

PlanFile PlanReader::Finish() {
  PlanFile plan;
  if (!m_error) {
    if (!m_started) m_field.append(kBom, m_bomSeen);
    const bool afterQuote = m_afterClosingQuote;
    if (m_pendingCr && !afterQuote) m_field += '\r';
    if (m_inQuotes) {
      Fail(m_recordLine, "a quoted field without its closing quote");
    } else if (!m_fields.empty() || !m_field.empty() || m_quoted) {
      EndRecord();
    }
  }
  if (!m_error && !m_headerSeen) Fail(1, "no header (" + HeaderText() + ")");
  if (m_error) {
    plan.error = m_error;
  } else {
    plan.rows = std::move(m_rows);
  }
  return plan;
}

std::optional<std::string> CheckMacRows(const std::vector<PlanRow>& rows, bool planCredentials) {
  for (const PlanRow& row : rows) {
    if (row.byMac && row.credentials.empty() && !planCredentials) {
      return "line " + std::to_string(row.line) +
             ": oldIp is empty and no credentials are given: a row keyed by mac alone is for an "
             "ONVIF device (a native request names only an address)";
    }
  }
  return std::nullopt;
}

PlanFile ParsePlanText(std::string_view text) {
  PlanReader reader;
  reader.Feed(text);
  return reader.Finish();
}

PlanFile ReadPlanFile(const std::string& path) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  PlanFile failed;
  const auto cannot = [&](int error) {
    failed.error = "cannot read " +
                   (standardInput ? std::string("standard input") : TerminalSafeBytes(path)) + ": " +
                   std::strerror(error);
    return failed;
  };
  if (fd < 0) return cannot(errno);
  PlanReader reader;
  std::array<char, 65536> buffer{};
  int error = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0 || !reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  if (!standardInput) close(fd);
  if (error != 0 && !reader.error()) return cannot(error);
  PlanFile plan = reader.Finish();
  if (plan.error) {
    plan.error =
        (standardInput ? std::string("standard input") : TerminalSafeBytes(path)) + ": " + *plan.error;
  }
  return plan;
}

}  // namespace cli
