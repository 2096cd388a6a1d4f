#include "core/config/DottedQuad.h"

#include <charconv>
#include <cstdio>
#include <cwctype>
#include <limits>

namespace {

using Pos = std::ptrdiff_t;

Pos FindDot(std::u16string_view text, Pos from) {
  const auto length = static_cast<Pos>(text.size());
  if (from < 0 || from > length) return -1;
  const auto at = text.find(u'.', static_cast<std::size_t>(from));
  return at == std::u16string_view::npos ? -1 : static_cast<Pos>(at);
}

std::u16string_view Piece(std::u16string_view text, Pos first, Pos count) {
  const auto length = static_cast<Pos>(text.size());
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first + count > length) count = length - first;
  if (first > length) count = 0;
  if (count <= 0) return {};
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}

// wcstol(piece, nullptr, 10) clamped to 32 bits, then its low byte.
std::uint32_t Octet(std::u16string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && std::iswspace(static_cast<wint_t>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
    negative = piece[i] == u'-';
    ++i;
  }
  // Accumulate with saturation just past the 32-bit range so long digit runs cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  for (; i < piece.size() && piece[i] >= u'0' && piece[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (piece[i] - u'0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max())
    value = std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    value = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::uint32_t>(value) & 0xFFu;
}

}  // namespace

std::uint32_t ParseDottedQuad(std::u16string_view text) {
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

std::uint32_t ParseDottedQuad(const QString& text) {
  return ParseDottedQuad(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                             static_cast<std::size_t>(text.size())));
}

std::optional<std::uint32_t> ParseStrictDottedQuad(std::string_view text) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
    unsigned octet = 0;
    std::from_chars(text.data(), text.data() + digits, octet);
    if (octet > 255) return std::nullopt;
    value = (value << 8) | octet;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return value;
}

std::string FormatDottedQuad(std::uint32_t address) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                              (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}
