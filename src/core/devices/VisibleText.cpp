#include "core/devices/VisibleText.h"

#include <algorithm>

namespace devices {
namespace {

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that show nothing themselves but change what the text around them shows.
bool IsInvisibleFormat(char16_t c) {
  return c == 0x061C ||                   // Arabic letter mark
         (c >= 0x200B && c <= 0x200F) ||  // zero-width space, (non-)joiner, LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||  // line and paragraph separators, embeddings, overrides
         (c >= 0x2060 && c <= 0x2069) ||  // word joiner, invisible operators, isolates
         c == 0xFEFF;                     // byte-order mark, zero-width no-break space
}

bool IsShownAsEscape(QChar c) { return IsControl(c.unicode()) || IsInvisibleFormat(c.unicode()); }

}  // namespace

QString VisibleText(const QString& text) {
  if (std::none_of(text.begin(), text.end(), IsShownAsEscape)) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (IsControl(u)) {
      out += QStringLiteral("\\x%1").arg(unsigned{u}, 2, 16, QLatin1Char('0'));
    } else if (IsInvisibleFormat(u)) {
      out += QStringLiteral("\\u%1").arg(unsigned{u}, 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace devices
