#include "core/config/WebAddress.h"

#include <cstdint>

#include "core/config/DottedQuad.h"

namespace {

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsDottedQuad(const QString& text) {
  int parts = 0;
  int digits = 0;
  int value = 0;
  for (const QChar c : text) {
    if (IsAsciiDigit(c)) {
      if (++digits > 3) {
        return false;
      }
      value = value * 10 + (c.unicode() - u'0');
      if (value > 255) {
        return false;
      }
    } else if (c == u'.' && digits > 0 && parts < 3) {
      ++parts;
      digits = 0;
      value = 0;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

constexpr std::uint32_t kHighestPort = 65535;

// The port cell as a decimal number, when it is one from 1 to 65535.
std::optional<std::uint32_t> PortNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 10) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const QChar c : text) {
    if (!IsAsciiDigit(c)) {
      return std::nullopt;
    }
    value = value * 10 + (c.unicode() - u'0');
    if (value > kHighestPort) {
      return std::nullopt;
    }
  }
  if (value == 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> BuildWebAddress(const QString& ipCell, const QString& httpPortCell) {
  const std::optional<std::uint32_t> port = PortNumber(httpPortCell);
  if (!IsDottedQuad(ipCell) || !port) {
    return std::nullopt;
  }
  return "http://" + FormatDottedQuad(ParseDottedQuad(ipCell)) + ":" + std::to_string(*port);
}
