#include "cli/OutputFormat.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/config/DottedQuad.h"
#include "core/devices/DeviceListColumns.h"
#include "core/devices/VisibleText.h"

namespace cli {
namespace {

// Field names of a record, in output order: the nine cells, then the additions.
constexpr std::array<const char*, DEVICE_LIST_COLUMNS> kCellKeys = {
    "index", "model",    "deviceName", "ipAddress", "subnetMask",
    "mac",   "httpPort", "rtspPort",   "channels"};

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The cells that hold a number this program wrote from the reply: numbers in JSON.
bool IsNumberCell(std::size_t column) {
  return column == COL_INDEX || column == COL_HTTP_PORT || column == COL_RTSP_PORT ||
         column == COL_CHANNELS;
}

// The cells that hold text from the device; the others are numbers this program wrote.
bool IsTextCell(std::size_t column) {
  return column == COL_MODEL || column == COL_DEVICE_NAME || column == COL_IP_ADDRESS ||
         column == COL_SUBNET_MASK || column == COL_MAC;
}

// A spreadsheet takes a cell starting with one of these for a formula.
bool StartsLikeAFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos;
}

std::string HexWord(std::uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kHex[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + out;
}

const char* ProtocolName(devices::Protocols protocols) {
  switch (protocols) {
    case devices::Protocols::Native:
      return "native";
    case devices::Protocols::Onvif:
      return "onvif";
    case devices::Protocols::Both:
      return "both";
  }
  return "native";
}

QString EndpointOf(const DeviceRecord& record) {
  return record.onvif ? record.onvif->endpoint : QString();
}

QStringList XAddrsOf(const DeviceRecord& record) {
  return record.onvif ? record.onvif->xaddrs : QStringList();
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string SpreadsheetSafe(std::string text) {
  if (StartsLikeAFormula(text)) text.insert(0, 1, '\'');
  return text;
}

QString TerminalSafe(const QString& text) { return devices::VisibleText(text); }

int DisplayWidth(const QString& text) {
  // wcwidth answers for the thread's locale; a UTF-8 one is made once and used only here.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t before = utf8 != static_cast<locale_t>(0) ? uselocale(utf8) : nullptr;
  int width = 0;
  for (const char32_t c : text.toUcs4()) {
    const int w = before != nullptr ? wcwidth(static_cast<wchar_t>(c)) : 1;
    // Not printable here (unassigned, or a control character TerminalSafe left): one column,
    // as terminals draw a replacement.
    width += w < 0 ? 1 : w;
  }
  if (before != nullptr) uselocale(before);
  return width;
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = b(0);
  std::size_t length = 0;
  std::uint32_t code = 0, least = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string TerminalSafeBytes(std::string_view text) {
  static constexpr std::size_t kShown = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string_view shown = text.substr(0, kShown);
  std::string out;
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t length = Utf8SequenceLength(shown.substr(i));
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(shown[i]);
      out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
      ++i;
      continue;
    }
    const std::string_view sequence = shown.substr(i, length);
    out += TerminalSafe(QString::fromUtf8(sequence.data(), static_cast<qsizetype>(length)))
               .toStdString();
    i += length;
  }
  if (text.size() > kShown) out += "...";
  return out;
}

std::string JsonString(const QString& text) {
  // Escaped as UTF-16, converted once: surrogate pairs stay whole, lone halves are replaced.
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'"':
        out += QStringLiteral("\\\"");
        break;
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029) {
          out += QStringLiteral("\\u%1").arg(unsigned{u}, 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return Utf8(out);
}

namespace {

std::string JsonAddressList(const std::vector<std::uint32_t>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    out += (i == 0 ? "\"" : ", \"") + FormatDottedQuad(addresses[i]) + "\"";
  }
  return out + "]";
}

}  // namespace

std::string JsonRecord(const DeviceRecord& record) {
  std::string out = "{";
  for (std::size_t c = 0; c < kCellKeys.size(); ++c) {
    bool isNumber = false;
    const qlonglong number = IsNumberCell(c) ? record.row.cells[c].toLongLong(&isNumber) : 0;
    // A number an ONVIF answer does not tell (an RTSP port, channels) is null.
    const bool unknown = IsNumberCell(c) && record.row.cells[c].isEmpty();
    out += std::string("\"") + kCellKeys[c] + "\": " +
           (unknown    ? std::string("null")
            : isNumber ? std::to_string(number)
                       : JsonString(record.row.cells[c])) +
           ", ";
  }
  out += "\"deviceInfo\": " + std::to_string(record.row.deviceInfo) + ", \"localAddress\": \"" +
         FormatDottedQuad(record.localAddress) +
         "\", \"duplicateIp\": " + (record.duplicateIp ? "true" : "false") +
         ", \"protocol\": \"" + ProtocolName(record.protocols) +
         "\", \"endpoint\": " + JsonString(EndpointOf(record)) + ", \"xaddrs\": [";
  const QStringList xaddrs = XAddrsOf(record);
  for (qsizetype i = 0; i < xaddrs.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(xaddrs[i]);
  out += "], \"deviceType\": " + JsonString(discovery::RowDeviceType(record.row)) +
         ", \"modelName\": " + JsonString(discovery::RowModelName(record.row)) + "}";
  return out;
}

std::string JsonlShared(const DeviceRecord& first, const QString& otherMac) {
  return "{\"duplicateIp\": {\"index\": " +
         std::to_string(first.row.cells[COL_INDEX].toLongLong()) +
         ", \"ipAddress\": " + JsonString(first.row.cells[COL_IP_ADDRESS]) +
         ", \"mac\": " + JsonString(first.row.cells[COL_MAC]) +
         ", \"otherMac\": " + JsonString(otherMac) + "}}";
}

std::string JsonlSummary(const SearchOutcome& outcome) {
  return "{\"summary\": {\"schemaVersion\": " + std::to_string(JSON_SCHEMA_VERSION) +
         ", \"interfaces\": " + JsonAddressList(outcome.interfaces) +
         ", \"rows\": " + std::to_string(outcome.devices.size()) +
         ", \"notListed\": " + std::to_string(outcome.notListed) +
         ", \"dropped\": " + std::to_string(outcome.dropped) + "}}\n";
}

std::string FormatJson(const SearchOutcome& outcome) {
  std::string out = "{\n  \"schemaVersion\": " + std::to_string(JSON_SCHEMA_VERSION) +
                    ",\n  \"interfaces\": " + JsonAddressList(outcome.interfaces);
  out += ",\n  \"devices\": [";
  for (std::size_t d = 0; d < outcome.devices.size(); ++d) {
    out += (d == 0 ? "\n    " : ",\n    ") + JsonRecord(outcome.devices[d]);
  }
  out += outcome.devices.empty() ? "]" : "\n  ]";
  out += ",\n  \"dropped\": " + std::to_string(outcome.dropped) + "\n}\n";
  return out;
}

std::string FormatCsv(const SearchOutcome& outcome, bool raw) {
  std::string out;
  for (const char* key : kCellKeys) out += std::string(key) + ",";
  out += "deviceInfo,localAddress,duplicateIp,protocol,endpoint,xaddrs,deviceType,modelName\n";
  for (const DeviceRecord& record : outcome.devices) {
    for (std::size_t c = 0; c < record.row.cells.size(); ++c) {
      std::string text = Utf8(record.row.cells[c]);
      if (!raw && IsTextCell(c) && StartsLikeAFormula(text)) text.insert(0, 1, '\'');
      out += CsvField(text) + ",";
    }
    out += std::to_string(record.row.deviceInfo) + "," + FormatDottedQuad(record.localAddress) +
           "," + (record.duplicateIp ? "true" : "false") + "," + ProtocolName(record.protocols);
    // Device texts: the endpoint, the URLs (one field, space-separated, as sent) and the two
    // parts of the Model cell.
    for (const QString& part : {EndpointOf(record), XAddrsOf(record).join(u' '),
                                discovery::RowDeviceType(record.row),
                                discovery::RowModelName(record.row)}) {
      std::string text = Utf8(part);
      if (!raw && StartsLikeAFormula(text)) text.insert(0, 1, '\'');
      out += ',';
      out += CsvField(text);
    }
    out += "\n";
  }
  return out;
}

bool InSubnets(const DeviceRecord& record, const std::vector<Subnet>& subnets) {
  if (subnets.empty()) return true;
  const auto address = ParseStrictDottedQuad(Utf8(record.row.cells[COL_IP_ADDRESS]));
  return address && std::any_of(subnets.begin(), subnets.end(),
                                [&](const Subnet& s) { return s.Contains(*address); });
}

void SortRecords(std::vector<DeviceRecord>& records, int column, bool descending) {
  // The window's table gives the order; the records keep what the search learnt of them
  // (duplicateIp from replies that were not listed too).
  devices::DeviceTable table(true, std::max<std::size_t>(records.size(), 1));
  for (const DeviceRecord& record : records) table.Append(record);
  const std::vector<int> order = table.SortedOrder(column, !descending);
  std::vector<DeviceRecord> sorted;
  sorted.reserve(records.size());
  for (const int row : order) sorted.push_back(std::move(records[static_cast<std::size_t>(row)]));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    sorted[i].row.cells[COL_INDEX] = QString::number(i + 1);
  }
  records = std::move(sorted);
}

std::string FormatTable(const SearchOutcome& outcome) {
  std::vector<std::vector<QString>> rows;
  std::vector<QString> header;
  for (const auto& column : kDeviceListColumns) header.push_back(QString::fromUtf16(column.title));
  header.push_back(QStringLiteral("Device Info"));
  header.push_back(QStringLiteral("Local Address"));
  header.push_back(QStringLiteral("Duplicate IP"));
  header.push_back(QStringLiteral("Protocol"));
  header.push_back(QStringLiteral("Endpoint"));
  header.push_back(QStringLiteral("XAddrs"));
  rows.push_back(header);
  for (const DeviceRecord& record : outcome.devices) {
    std::vector<QString> row;
    for (const QString& cell : record.row.cells) row.push_back(TerminalSafe(cell));
    row.push_back(QString::fromStdString(HexWord(record.row.deviceInfo)));
    row.push_back(QString::fromStdString(FormatDottedQuad(record.localAddress)));
    row.push_back(record.duplicateIp ? QStringLiteral("yes") : QString());
    row.push_back(QString::fromLatin1(ProtocolName(record.protocols)));
    row.push_back(TerminalSafe(EndpointOf(record)));
    row.push_back(TerminalSafe(XAddrsOf(record).join(u' ')));
    rows.push_back(std::move(row));
  }
  // Columns by display width, so that wide characters and combining marks keep them aligned.
  std::vector<int> widths(header.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    QString line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += QString(widths[c] + 2 - DisplayWidth(row[c]), u' ');
    }
    while (line.endsWith(u' ')) line.chop(1);
    out += Utf8(line) + "\n";
  }
  return out;
}

std::string FormatSearch(const SearchOutcome& outcome, const SearchOptions& options) {
  switch (options.format) {
    case Format::Json:
      return FormatJson(outcome);
    case Format::Csv:
      return FormatCsv(outcome, options.csvRaw);
    case Format::Jsonl: {
      std::string out;
      for (const DeviceRecord& record : outcome.devices) out += JsonRecord(record) + "\n";
      return out + JsonlSummary(outcome);
    }
    case Format::Table:
      break;
  }
  return FormatTable(outcome);
}

}  // namespace cli
