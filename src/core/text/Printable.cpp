#include "core/text/Printable.h"

#include <algorithm>

namespace {

constexpr std::size_t kLongest = 64;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string Printable(std::string_view text) {
  std::size_t length = std::min(text.size(), kLongest);
  // A cut inside a UTF-8 sequence would leave a broken character at the end of the line.
  if (length < text.size()) {
    while (length > 0 && IsContinuationByte(text[length])) --length;
  }
  std::string out;
  out.reserve(length);
  for (const char c : text.substr(0, length)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out;
}
