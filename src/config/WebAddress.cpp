#include "config/WebAddress.h"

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

bool IsPortNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 10) {
    return false;
  }
  for (const QChar c : text) {
    if (!IsAsciiDigit(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> BuildWebAddress(const QString& ipCell, const QString& httpPortCell) {
  if (!IsDottedQuad(ipCell) || !IsPortNumber(httpPortCell)) {
    return std::nullopt;
  }
  // Both cells are plain ASCII by now.
  return "http://" + ipCell.toStdString() + ":" + httpPortCell.toStdString();
}
