#include "core/settings/AppSettings.h"

#include <QString>
#include <cstdlib>

#include "core/settings/ProfileIni.h"
#include "core/text/Printable.h"
#include "core/text/TextCodec.h"

namespace platform {
namespace {

constexpr DWORD kValueBuffer = 32 * 1024 + 2;  // longest value, one more to see a cut, NUL
constexpr char16_t kMissing[] = u"*";          // not a hex digit: tells "no entry" from ""
constexpr DWORD kTextBuffer = 1024 + 1;
constexpr char16_t kNoText[] = u"\n";  // no value holds a line break: tells "no entry" from ""

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::int32_t ReadLittleEndian32(std::span<const std::uint8_t> block, std::size_t offset) {
  const std::uint32_t v = std::uint32_t{block[offset]} | (std::uint32_t{block[offset + 1]} << 8) |
                          (std::uint32_t{block[offset + 2]} << 16) |
                          (std::uint32_t{block[offset + 3]} << 24);
  return static_cast<std::int32_t>(v);
}

QString Utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

AppSettings::AppSettings(std::string path) : path_(std::move(path)) {}

std::string AppSettings::DefaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  return base + "/telvio/telvio.ini";
}

std::optional<std::vector<std::uint8_t>> AppSettings::GetProfileBinary(
    std::string_view section, std::string_view entry) const {
  if (path_.empty()) return std::nullopt;
  std::vector<char16_t> buffer(kValueBuffer);
  const DWORD length =
      GetPrivateProfileStringW(Utf8(section), Utf8(entry), QString::fromUtf16(kMissing),
                               buffer.data(), kValueBuffer, QString::fromStdString(path_));
  if (length >= kValueBuffer - 1) return std::nullopt;  // cut short: not the stored value
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length / 2);
  int high = -1;
  for (DWORD i = 0; i < length; ++i) {
    const char16_t c = buffer[i];
    if (IsBlank(c)) continue;
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> AppSettings::GetProfileString(std::string_view section,
                                                         std::string_view entry) const {
  if (path_.empty()) return std::nullopt;
  std::vector<char16_t> buffer(kTextBuffer);
  const DWORD length =
      GetPrivateProfileStringW(Utf8(section), Utf8(entry), QString::fromUtf16(kNoText),
                               buffer.data(), kTextBuffer, QString::fromStdString(path_));
  const QString value(reinterpret_cast<const QChar*>(buffer.data()), length);
  if (value == QStringView(kNoText)) return std::nullopt;
  return value.toStdString();
}

bool AppSettings::WriteProfileStrings(
    std::string_view section, std::span<const std::pair<std::string, std::string>> entries) const {
  if (path_.empty()) return false;
  std::vector<std::pair<QString, QString>> texts;
  for (const auto& [key, value] : entries) texts.emplace_back(Utf8(key), Utf8(value));
  return WritePrivateProfileEntries(Utf8(section), texts, QString::fromStdString(path_));
}

std::optional<std::string> ApplyEncodingSetting(const AppSettings& settings) {
  const std::optional<std::string> name =
      settings.GetProfileString(SETTINGS_SECTION, ENCODING_ENTRY);
  if (!name || SetAnsiCodePage(*name)) return std::nullopt;
  return settings.path() + ": [" + SETTINGS_SECTION + "] " + ENCODING_ENTRY +
         ": unknown code page " + Printable(*name) + ", using the locale's";
}

std::optional<std::vector<std::uint8_t>> GetProfileBinary(std::string_view section,
                                                          std::string_view entry) {
  return AppSettings(AppSettings::DefaultPath()).GetProfileBinary(section, entry);
}

std::optional<std::vector<std::int32_t>> ReadWidthBlock(std::span<const std::uint8_t> block,
                                                        int itemCount) {
  if (block.size() < 4) return std::nullopt;
  const std::int32_t count = ReadLittleEndian32(block, 0);
  if (count != itemCount || count < 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(count);
  if ((block.size() - 4) / 4 < n) return std::nullopt;
  std::vector<std::int32_t> widths(n);
  for (std::size_t i = 0; i < n; ++i) widths[i] = ReadLittleEndian32(block, 4 + 4 * i);
  return widths;
}

std::vector<std::uint8_t> MakeWidthBlock(std::span<const std::int32_t> widths) {
  std::vector<std::uint8_t> block;
  const auto put = [&block](std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<std::uint8_t>(u >> shift));
  };
  put(static_cast<std::int32_t>(widths.size()));
  for (const std::int32_t width : widths) put(width);
  return block;
}

std::string BinaryValueText(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) text.push_back(' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace platform
