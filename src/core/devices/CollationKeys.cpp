#include "core/devices/CollationKeys.h"

#include <unicode/ucol.h>

#include <QByteArray>
#include <algorithm>
#include <cstdint>

namespace devices {

CollationKeys::CollationKeys(const QLocale& locale) {
  QByteArray name = locale.bcp47Name().toLatin1();
  name.replace('-', '_');
  UErrorCode status = U_ZERO_ERROR;
  m_collator = ucol_open(name.constData(), &status);
  if (U_FAILURE(status)) {
    m_collator = nullptr;
    return;
  }
  // What QCollator sets for a case-sensitive collator; each attribute on its own status, as a
  // locale may refuse one without the others mattering.
  const auto set = [this](UColAttribute attribute, UColAttributeValue value) {
    UErrorCode s = U_ZERO_ERROR;
    ucol_setAttribute(m_collator, attribute, value, &s);
  };
  set(UCOL_NORMALIZATION_MODE, UCOL_ON);
  set(UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH);
  set(UCOL_NUMERIC_COLLATION, UCOL_OFF);
  set(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE);
}

CollationKeys::~CollationKeys() {
  if (m_collator != nullptr) ucol_close(m_collator);
}

void CollationKeys::Append(QStringView text, std::vector<char>& out) const {
  const std::size_t at = out.size();
  const auto length = static_cast<std::int32_t>(std::min<qsizetype>(text.size(), INT32_MAX / 8));
  if (m_collator == nullptr) {
    // Three non-zero bytes per code unit, in the order of the code units.
    for (std::int32_t i = 0; i < length; ++i) {
      const unsigned u = text[i].unicode();
      out.push_back(static_cast<char>(1 + (u >> 14)));
      out.push_back(static_cast<char>(1 + ((u >> 7) & 0x7F)));
      out.push_back(static_cast<char>(1 + (u & 0x7F)));
    }
    out.push_back('\0');
    return;
  }
  const auto* source = reinterpret_cast<const UChar*>(text.utf16());
  std::size_t room = static_cast<std::size_t>(length) * 4 + 16;
  for (;;) {
    out.resize(at + room);
    const std::int32_t needed =
        ucol_getSortKey(m_collator, source, length, reinterpret_cast<std::uint8_t*>(&out[at]),
                        static_cast<std::int32_t>(room));
    if (needed <= 0) {  // no key: an empty one
      out.resize(at);
      out.push_back('\0');
      return;
    }
    if (static_cast<std::size_t>(needed) <= room) {
      out.resize(at + static_cast<std::size_t>(needed));  // the key and its 0
      return;
    }
    room = static_cast<std::size_t>(needed);
  }
}

}  // namespace devices
