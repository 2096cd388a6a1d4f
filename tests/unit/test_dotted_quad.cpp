#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/config/DottedQuad.h"

namespace {

constexpr std::uint32_t Quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

struct ParseCase {
  const char16_t* text;
  std::uint32_t expected;
};

TEST(ParseDottedQuad, ReadsEveryTextByThePieceRules) {
  const ParseCase cases[] = {
      {u"192.168.1.64", Quad(192, 168, 1, 64)},
      {u"0.0.0.0", 0},
      {u"255.255.255.255", 0xFFFFFFFFu},
      {u"", 0},
      {u"42", Quad(0, 0, 0, 42)},
      {u"10.5", Quad(10, 0, 10, 5)},
      {u"1.2.3", Quad(1, 2, 0, 1)},
      {u"1..2.3", Quad(1, 0, 2, 3)},
      {u"1.2.3.4.5", Quad(1, 2, 3, 4)},
      {u"300.1.1.1", Quad(44, 1, 1, 1)},
      {u"-1.0.0.0", Quad(255, 0, 0, 0)},
      {u" 10.0.0.1", Quad(10, 0, 0, 1)},
      {u"\t+7. 8.\n9.-2", Quad(7, 8, 9, 254)},
      {u"1x.2y.3 .4z", Quad(1, 2, 3, 4)},
      {u"- 5.+.x.", 0},
      {u"...", 0},
      {u".", Quad(0, 0, 0, 0)},
      // wcstol clamps to the 32-bit range before the low byte is taken.
      {u"99999999999999999999.2147483648.-2147483649.4294967296", Quad(255, 255, 0, 255)},
      {u"\uFF11.2.3.4", Quad(0, 2, 3, 4)},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDottedQuad(std::u16string_view(c.text)), c.expected)
        << std::string(QString::fromStdU16String(c.text).toUtf8());
  }
}

TEST(ParseDottedQuad, ReadsOnlyTheGivenCharacters) {
  const std::u16string whole = u"1.2.3.45";
  EXPECT_EQ(ParseDottedQuad(std::u16string_view(whole).substr(0, 7)), Quad(1, 2, 3, 4));
  EXPECT_EQ(ParseDottedQuad(QString::fromUtf16(whole.data(), 6)), Quad(1, 2, 3, 0));
  EXPECT_EQ(ParseDottedQuad(QString("10.0.0.1")), Quad(10, 0, 0, 1));
}

struct StrictCase {
  std::string_view text;
  std::optional<std::uint32_t> expected;  // nothing: refused
};

TEST(ParseStrictDottedQuad, AcceptsOnlyFourDecimalPartsWithoutLeadingZeros) {
  using namespace std::string_view_literals;
  const StrictCase cases[] = {
      {"192.168.1.64", Quad(192, 168, 1, 64)},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"10.0.100.0", Quad(10, 0, 100, 0)},
      {"0.10.0.1", Quad(0, 10, 0, 1)},
      // empty parts, missing or extra parts, a trailing or leading dot
      {"", std::nullopt},
      {"42", std::nullopt},
      {"10.5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      // out of range
      {"256.1.1.1", std::nullopt},
      {"1.2.3.999", std::nullopt},
      {"4294967295", std::nullopt},
      // leading zeros, which other tools read as octal
      {"001.2.3.4", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"010.9.4.1", std::nullopt},
      {"00.1.1.1", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.03.4", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      // white space, signs, other notations and separators
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.4\n", std::nullopt},
      {"1. 2.3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"1.2.3.4/24", std::nullopt},
      {"1.2.3.4:80", std::nullopt},
      {"camera.local", std::nullopt},
      {"\xEF\xBC\x91.2.3.4", std::nullopt},  // a full-width digit
      {"1.2.3.4\0"sv, std::nullopt},         // a NUL is part of the text, not its end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseStrictDottedQuad(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(FormatDottedQuad, PrintsOctetsFromTheTopByte) {
  EXPECT_EQ(FormatDottedQuad(0), "0.0.0.0");
  EXPECT_EQ(FormatDottedQuad(Quad(192, 168, 1, 64)), "192.168.1.64");
  EXPECT_EQ(FormatDottedQuad(0xFFFFFFFFu), "255.255.255.255");
  for (const std::uint32_t v : {0u, 0x0A00000Au, 0xC0A80101u, 0xFFFFFF00u, 0x7F000001u}) {
    const std::string text = FormatDottedQuad(v);
    EXPECT_EQ(ParseDottedQuad(QString::fromStdString(text)), v) << text;
    EXPECT_EQ(ParseStrictDottedQuad(text), v) << text;
  }
}

}  // namespace
