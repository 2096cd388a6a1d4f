#include "core/discovery/Datagrams.h"

#include <algorithm>
#include <string>

#include "core/config/DottedQuad.h"

namespace discovery {

bool IsSearchReply(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < HEADER_SIZE) return false;
  return std::equal(MAGIC.begin(), MAGIC.end(), datagram.begin()) &&
         datagram[TYPE_OFFSET] == TYPE_SEARCH_REPLY;
}

SearchRequest MakeSearchRequestTemplate() {
  SearchRequest request{};
  std::copy(MAGIC.begin(), MAGIC.end(), request.begin());
  request[TYPE_OFFSET] = TYPE_SEARCH_REQUEST;
  return request;
}

void WriteAddressField(std::span<std::uint8_t> datagram, std::size_t offset,
                       std::uint32_t address) {
  auto field = datagram.subspan(offset, REQUEST_FIELD_WIDTH);
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  const std::string text = FormatDottedQuad(address);
  std::copy(text.begin(), text.end(), field.begin());
}

std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> datagram, std::size_t offset) {
  return (std::uint32_t{datagram[offset]} << 24) | (std::uint32_t{datagram[offset + 1]} << 16) |
         (std::uint32_t{datagram[offset + 2]} << 8) | std::uint32_t{datagram[offset + 3]};
}

}  // namespace discovery
