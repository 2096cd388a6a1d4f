// ParseDottedQuad on any UTF-16 text, against a reading of the same rules built on the C
// library's own wcstol, so that the octet reading (blanks, signs, clamping, wrap to 8 bits)
// and the piece rules around missing or surplus dots are checked, not only survived.
//
// The first byte picks how the rest becomes text: pairs of bytes as UTF-16 units, or each
// byte as one character of a small alphabet of digits, dots, signs and blanks (which reaches
// the interesting shapes much sooner).
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "core/config/DottedQuad.h"

namespace {

using Pos = long;

Pos FindDot(const std::u16string& text, Pos from) {
  const auto length = static_cast<Pos>(text.size());
  if (from < 0 || from > length) return -1;
  for (Pos i = from; i < length; ++i) {
    if (text[static_cast<std::size_t>(i)] == u'.') return i;
  }
  return -1;
}

std::u16string Piece(const std::u16string& text, Pos first, Pos count) {
  const auto length = static_cast<Pos>(text.size());
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first + count > length) count = length - first;
  if (first > length) count = 0;
  if (count <= 0) return {};
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}

std::uint32_t Octet(const std::u16string& piece) {
  std::wstring wide(piece.begin(), piece.end());  // wcstol stops at an embedded NUL, as text
  long value = std::wcstol(wide.c_str(), nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<std::uint32_t>(value) & 0xFFu;
}

std::uint32_t Reference(const std::u16string& text) {
  const auto length = static_cast<Pos>(text.size());
  const Pos d1 = FindDot(text, 0);
  const std::uint32_t o1 = Octet(Piece(text, 0, d1));
  const Pos s2 = d1 + 1;
  const Pos d2 = FindDot(text, s2);
  const std::uint32_t o2 = Octet(Piece(text, s2, d2 - s2));
  const Pos s3 = d2 + 1;
  const Pos d3 = FindDot(text, s3);
  const std::uint32_t o3 = Octet(Piece(text, s3, d3 - s3));
  const std::uint32_t o4 = Octet(Piece(text, d3 + 1, length - (d3 + 1)));
  return (o1 << 24) | (o2 << 16) | (o3 << 8) | o4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if ((data[0] & 1) == 0) {
    for (std::size_t i = 1; i + 1 < size; i += 2) {
      text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
  } else {
    static constexpr char16_t kAlphabet[] = u"0123456789..--++ \t\n\v\u3000\u00a0x9";
    constexpr std::size_t kLetters = sizeof kAlphabet / sizeof kAlphabet[0] - 1;
    for (std::size_t i = 1; i < size; ++i) text.push_back(kAlphabet[data[i] % kLetters]);
  }
  const std::uint32_t got = ParseDottedQuad(std::u16string_view(text));
  const std::uint32_t want = Reference(text);
  if (got != want) {
    std::fprintf(stderr, "fuzz_dotted_quad: got %08x, wcstol reading gives %08x\n", got, want);
    std::abort();
  }
  // The QString overload reads the same units.
  const QString q(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
  if (ParseDottedQuad(q) != got) std::abort();
  return 0;
}
