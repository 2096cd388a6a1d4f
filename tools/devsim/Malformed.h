#pragma once
// Datagrams that look a little or not at all like a search reply, for testing the tool's
// acceptance test and its receive path.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace devsim {

enum class MalformedKind {
  kMagic,      // "search......": byte 11 is a full stop, not NUL
  kCase,       // "SEARCH....." in capitals
  kType,       // right magic, type 2 (a search request)
  kShort,      // only the 13-byte header of a reply (magic, type 1)
  kTruncated,  // the first 100 bytes of a reply
  kLong,       // a whole reply followed by zeros: 256 bytes
  kRandom,     // 1 to 512 random bytes
  kEmpty,      // a datagram of no bytes
};

std::optional<MalformedKind> ParseMalformedKind(const std::string& name);
const char* MalformedKindName(MalformedKind kind);
const char* MalformedKindNames();  // "magic, case, ..." for the help text

// Malformed datagram number `serial` (from 1) of this kind. Each carries its own address text
// (203.0.113.x) and a name "Malformed <kind> <serial>", so that a row made from one is obvious.
std::vector<std::uint8_t> MakeMalformed(MalformedKind kind, std::uint32_t serial,
                                        std::mt19937& random);

}  // namespace devsim
