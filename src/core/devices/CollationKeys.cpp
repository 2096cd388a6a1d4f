#include "core/devices/CollationKeys.h"

#include <unicode/ucol.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace devices {
namespace {

// The root collation's elements for printable ASCII and the Latin-1 letters, as the bytes the
// service writes for them in a key at these settings. The tables are this major version's;
// with another one every key comes from the service.
constexpr bool kRootTablesMatchService = U_ICU_VERSION_MAJOR_NUM == 72;

// One collation element: a primary weight of one or two bytes (none: 0), and the secondary
// and tertiary bytes (kCommon for the common weight; a tertiary byte other than that already
// lies above the range the common ones are compressed into).
struct Element {
  std::uint8_t primary1, primary2, secondary, tertiary;
};
constexpr std::uint8_t kCommon = 0x05;
constexpr std::uint8_t kUpper = 0xDC;  // the tertiary byte of most capital letters

// Space and ASCII punctuation and symbols, in code order: their primary weights.
constexpr char kPunctuation[] = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr std::uint8_t kPunctuationPrimary[][2] = {
    {0x04, 0x00}, {0x07, 0x5A}, {0x09, 0x7C}, {0x0A, 0xAA}, {0x0D, 0x90}, {0x0A, 0xAC},
    {0x0A, 0xA4}, {0x09, 0x6E}, {0x09, 0x92}, {0x09, 0x94}, {0x0A, 0x94}, {0x0C, 0x7A},
    {0x06, 0x00}, {0x05, 0x0E}, {0x08, 0x00}, {0x0A, 0x9E}, {0x07, 0x36}, {0x07, 0x2A},
    {0x0C, 0x82}, {0x0C, 0x84}, {0x0C, 0x86}, {0x07, 0x64}, {0x0A, 0x92}, {0x09, 0x96},
    {0x0A, 0xA0}, {0x09, 0x98}, {0x0C, 0x0A}, {0x05, 0x0A}, {0x0C, 0x04}, {0x09, 0x9A},
    {0x0C, 0x8A}, {0x09, 0x9C}, {0x0C, 0x8E}};
static_assert(sizeof kPunctuation - 1 == std::size(kPunctuationPrimary));

// U+00C0 to U+00FF: each letter's base letter and accent (it decomposes into the two, and the
// accent has no primary weight); '.' for the letters of their own (kLatin1Elements), '*' for
// the multiplication and division signs.
constexpr char kLatin1Base[] = "AAAAAA.CEEEEIIII.NOOOOO*OUUUUY..aaaaaa.ceeeeiiii.nooooo*ouuuuy.y";
constexpr char kLatin1Accent[] = "`'^~:o.,`'^:`'^:.~`'^~:*/`'^:'..`'^~:o.,`'^:`'^:.~`'^~:*/`'^:'.:";
static_assert(sizeof kLatin1Base == 65 && sizeof kLatin1Accent == 65);

// The secondary byte of an accent: grave, acute, circumflex, tilde, diaeresis, ring, cedilla,
// stroke.
constexpr std::uint8_t AccentSecondary(char accent) {
  switch (accent) {
    case '`':
      return 0x8A;
    case '\'':
      return 0x88;
    case '^':
      return 0x8E;
    case '~':
      return 0x9A;
    case ':':
      return 0x96;
    case 'o':
      return 0x92;
    case ',':
      return 0xA0;
    default:
      return 0x9E;  // '/'
  }
}

// The letters of their own among them: AE and ae, eth, thorn, sharp s.
struct Latin1Elements {
  char16_t letter;
  Element elements[2];
};
constexpr Latin1Elements kLatin1Elements[] = {
    {u'\u00C6', {{0x2A, 0, 0x70, 0xE0}, {0x32, 0, kCommon, 0xE2}}},
    {u'\u00D0', {{0x30, 0, 0x70, 0xE0}, {}}},
    {u'\u00DE', {{0x5D, 0x28, kCommon, 0xE0}, {}}},
    {u'\u00DF', {{0x4E, 0, 0x70, kCommon}, {0x4E, 0, kCommon, 0xD3}}},
    {u'\u00E6', {{0x2A, 0, 0x70, kCommon}, {0x32, 0, kCommon, 0xD3}}},
    {u'\u00F0', {{0x30, 0, 0x70, kCommon}, {}}},
    {u'\u00FE', {{0x5D, 0x28, kCommon, kCommon}, {}}}};

// The elements of printable ASCII, U+0020 to U+007E: digits and letters in runs of their own,
// capitals a tertiary byte above the small letters.
constexpr std::array<Element, 95> MakeAsciiElements() {
  std::array<Element, 95> elements{};
  for (std::size_t i = 0; i < std::size(kPunctuationPrimary); ++i) {
    elements[static_cast<std::size_t>(kPunctuation[i] - 0x20)] = {
        kPunctuationPrimary[i][0], kPunctuationPrimary[i][1], kCommon, kCommon};
  }
  for (int d = 0; d < 10; ++d) {
    elements[static_cast<std::size_t>('0' + d - 0x20)] = {static_cast<std::uint8_t>(0x13 + 2 * d),
                                                          0, kCommon, kCommon};
  }
  for (int l = 0; l < 26; ++l) {
    const auto primary = static_cast<std::uint8_t>(0x2A + 2 * l);
    elements[static_cast<std::size_t>('a' + l - 0x20)] = {primary, 0, kCommon, kCommon};
    elements[static_cast<std::size_t>('A' + l - 0x20)] = {
        primary, 0, kCommon, l == 'W' - 'A' ? std::uint8_t{0xE0} : kUpper};
  }
  return elements;
}
constexpr std::array<Element, 95> kAscii = MakeAsciiElements();

// The elements of one character (at most two); 0 when it is not one of those above.
int ElementsOf(char16_t c, Element (&out)[2]) {
  if (c >= 0x20 && c < 0x7F) {
    out[0] = kAscii[c - 0x20];
    return 1;
  }
  if (c < 0xC0 || c > 0xFF) return 0;
  const char base = kLatin1Base[c - 0xC0];
  if (base == '*') {  // U+00D7 and U+00F7
    out[0] = {0x0C, c == 0xD7 ? std::uint8_t{0x80} : std::uint8_t{0x7E}, kCommon, kCommon};
    return 1;
  }
  if (base != '.') {
    out[0] = kAscii[static_cast<std::size_t>(base - 0x20)];
    out[1] = {0, 0, AccentSecondary(kLatin1Accent[c - 0xC0]), kCommon};
    return 2;
  }
  for (const Latin1Elements& e : kLatin1Elements) {
    if (e.letter == c) {
      out[0] = e.elements[0];
      out[1] = e.elements[1];
      return out[1].secondary != 0 ? 2 : 1;
    }
  }
  return 0;
}

// One level of secondary or tertiary weights as the service writes it: a run of common
// weights becomes one count byte (several for a long run), counted down from `high` when a
// weight above the common one follows (every other weight in the tables lies above it), up
// from kCommon when the level ends.
class LevelWriter {
 public:
  LevelWriter(std::uint8_t middle, std::uint8_t high, unsigned maxCount)
      : m_middle(middle), m_high(high), m_maxCount(maxCount) {}
  void Add(std::uint8_t weight, std::vector<char>& out) {
    if (weight == kCommon) {
      ++m_commons;
      return;
    }
    Flush(true, out);
    out.push_back(static_cast<char>(weight));
  }
  void End(std::vector<char>& out) { Flush(false, out); }

 private:
  void Flush(bool higherFollows, std::vector<char>& out) {
    if (m_commons == 0) return;
    unsigned rest = m_commons - 1;
    for (; rest >= m_maxCount; rest -= m_maxCount) out.push_back(static_cast<char>(m_middle));
    out.push_back(static_cast<char>(higherFollows ? m_high - rest : kCommon + rest));
    m_commons = 0;
  }
  std::uint8_t m_middle, m_high;
  unsigned m_maxCount;
  unsigned m_commons = 0;
};

constexpr char kLevelSeparator = 0x01;

// Languages whose collation orders the texts above as the root collation does, in every
// territory but the ones named (Canadian French weighs accents from the end).
bool OrdersLatinAsRoot(const QLocale& locale) {
  if (locale.script() != QLocale::AnyScript && locale.script() != QLocale::LatinScript)
    return false;
  switch (locale.language()) {
    case QLocale::English:
    case QLocale::German:
    case QLocale::Italian:
    case QLocale::Dutch:
    case QLocale::Portuguese:
      return true;
    case QLocale::French:
      return locale.territory() != QLocale::Canada;
    default:
      return false;
  }
}

}  // namespace

CollationKeys::CollationKeys(const QLocale& locale)
    : m_name(locale.bcp47Name().toLatin1()),
      m_rootLatin(kRootTablesMatchService && OrdersLatinAsRoot(locale)) {
  m_name.replace('-', '_');
  // English in every territory has no rules of its own: the root collation itself, whose
  // opening reads none of the locale data that looking up English's would (about 190 KiB).
  if (locale.language() == QLocale::English) m_name = "root";
  if (!m_rootLatin) OpenService();
}

CollationKeys::~CollationKeys() {
  if (m_collator != nullptr) ucol_close(m_collator);
}

void CollationKeys::OpenService() const {
  m_opened = true;
  UErrorCode status = U_ZERO_ERROR;
  m_collator = ucol_open(m_name.constData(), &status);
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

bool CollationKeys::AppendRootKey(QStringView text, std::vector<char>& out) const {
  const std::size_t at = out.size();
  // The primary weights first; the elements are read again for the other two levels.
  Element elements[2];
  for (const QChar c : text) {
    const int n = ElementsOf(c.unicode(), elements);
    if (n == 0) {
      out.resize(at);
      return false;
    }
    for (int i = 0; i < n; ++i) {
      if (elements[i].primary1 != 0) out.push_back(static_cast<char>(elements[i].primary1));
      if (elements[i].primary2 != 0) out.push_back(static_cast<char>(elements[i].primary2));
    }
  }
  const auto level = [&](std::uint8_t Element::*weight, LevelWriter writer) {
    out.push_back(kLevelSeparator);
    for (const QChar c : text) {
      const int n = ElementsOf(c.unicode(), elements);
      for (int i = 0; i < n; ++i) writer.Add(elements[i].*weight, out);
    }
    writer.End(out);
  };
  level(&Element::secondary, LevelWriter(0x25, 0x45, 0x21));
  level(&Element::tertiary, LevelWriter(0x65, 0xC5, 0x61));
  out.push_back('\0');
  return true;
}

void CollationKeys::Append(QStringView text, std::vector<char>& out) const {
  if (m_rootLatin && AppendRootKey(text, out)) return;
  if (!m_opened) OpenService();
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
