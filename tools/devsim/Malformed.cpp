#include "Malformed.h"

#include <array>

#include "SimDevice.h"

namespace devsim {
namespace {

struct KindName {
  MalformedKind kind;
  const char* name;
};

constexpr std::array<KindName, 8> kKinds = {{
    {MalformedKind::kMagic, "magic"},
    {MalformedKind::kCase, "case"},
    {MalformedKind::kType, "type"},
    {MalformedKind::kShort, "short"},
    {MalformedKind::kTruncated, "truncated"},
    {MalformedKind::kLong, "long"},
    {MalformedKind::kRandom, "random"},
    {MalformedKind::kEmpty, "empty"},
}};

}  // namespace

std::optional<MalformedKind> ParseMalformedKind(const std::string& name) {
  for (const KindName& entry : kKinds) {
    if (name == entry.name) return entry.kind;
  }
  return std::nullopt;
}

const char* MalformedKindName(MalformedKind kind) {
  for (const KindName& entry : kKinds) {
    if (kind == entry.kind) return entry.name;
  }
  return "?";
}

const char* MalformedKindNames() {
  return "magic, case, type, short, truncated, long, random, empty";
}

std::vector<std::uint8_t> MakeMalformed(MalformedKind kind, std::uint32_t serial,
                                        std::mt19937& random) {
  SimDevice ghost;
  // 203.0.113.x, never a destination
  ghost.ip = FormatDottedQuad(0xCB007100u + (serial % 254) + 1);
  ghost.name = std::string("Malformed ") + MalformedKindName(kind) + " " + std::to_string(serial);
  ghost.mac = {0x02,
               0xBA,
               0xD0,
               static_cast<std::uint8_t>(serial >> 16),
               static_cast<std::uint8_t>(serial >> 8),
               static_cast<std::uint8_t>(serial)};
  const discovery::SearchReply reply = BuildReply(ghost);
  std::vector<std::uint8_t> datagram(reply.begin(), reply.end());
  switch (kind) {
    case MalformedKind::kMagic:
      datagram[11] = '.';
      break;
    case MalformedKind::kCase:
      for (std::size_t i = 0; i < 6; ++i) datagram[i] = static_cast<std::uint8_t>("SEARCH"[i]);
      break;
    case MalformedKind::kType:
      datagram[discovery::TYPE_OFFSET] = discovery::TYPE_SEARCH_REQUEST;
      break;
    case MalformedKind::kShort:
      datagram.resize(discovery::HEADER_SIZE);
      break;
    case MalformedKind::kTruncated:
      datagram.resize(100);
      break;
    case MalformedKind::kLong:
#if defined(__GNUC__) && !defined(__clang__)
      // GCC 12 at -O3 flags the move of the elements behind the insertion point, which is
      // empty here (a memmove at offset 208 of the old 208-byte buffer that the library skips
      // for zero elements): growing a vector at its end reads nothing past it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
      datagram.resize(256, 0);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      break;
    case MalformedKind::kRandom: {
      std::uniform_int_distribution<std::size_t> length(1, 512);
      std::uniform_int_distribution<int> byte(0, 255);
      datagram.resize(length(random));
      for (auto& b : datagram) b = static_cast<std::uint8_t>(byte(random));
      break;
    }
    case MalformedKind::kEmpty:
      datagram.clear();
      break;
  }
  return datagram;
}

}  // namespace devsim
