#pragma once
// The discovery datagrams: fixed layouts, type codes and the reply acceptance test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace discovery {

constexpr std::uint16_t DISCOVERY_PORT = 6789;

constexpr std::size_t MAGIC_SIZE = 12;  // "search....." and its NUL
constexpr std::array<std::uint8_t, MAGIC_SIZE> MAGIC = {'s', 'e', 'a', 'r', 'c', 'h',
                                                        '.', '.', '.', '.', '.', 0};
constexpr std::size_t TYPE_OFFSET = 12;
constexpr std::size_t HEADER_SIZE = 13;

enum : std::uint8_t { TYPE_SEARCH_REPLY = 1, TYPE_SEARCH_REQUEST = 2, TYPE_MODIFY_REQUEST = 3 };

constexpr std::size_t SEARCH_REQUEST_SIZE = 256;
constexpr std::size_t SEARCH_REPLY_SIZE = 208;
constexpr std::size_t MODIFY_REQUEST_SIZE = 256;

// Text fields of the requests sit 48 bytes apart from offset 13.
constexpr std::size_t REQUEST_FIELD_WIDTH = 48;

namespace request {
constexpr std::size_t SENDER_IP = 13;  // search request
}  // namespace request

namespace modify {
constexpr std::size_t OLD_IP = 13;
constexpr std::size_t NEW_IP = 61;
constexpr std::size_t SUBNET_MASK = 109;
constexpr std::size_t GATEWAY = 157;
constexpr std::size_t USE_DHCP = 253;
}  // namespace modify

// Field offsets and widths of a search reply.
namespace reply {
constexpr std::size_t DEVICE_TYPE = 13, DEVICE_TYPE_WIDTH = 10;
constexpr std::size_t MAC = 23, MAC_WIDTH = 6;
constexpr std::size_t SUBNET_MASK = 30, SUBNET_MASK_WIDTH = 30;
constexpr std::size_t IP_ADDRESS = 60, IP_ADDRESS_WIDTH = 30;
constexpr std::size_t DEVICE_NAME = 90, DEVICE_NAME_WIDTH = 64;
constexpr std::size_t HTTP_PORT = 156;
constexpr std::size_t RTSP_PORT = 160;
constexpr std::size_t CHANNELS = 164;
constexpr std::size_t SUBTYPE = 166;
constexpr std::size_t MODEL = 175, MODEL_WIDTH = 32;
}  // namespace reply

using SearchRequest = std::array<std::uint8_t, SEARCH_REQUEST_SIZE>;
using SearchReply = std::array<std::uint8_t, SEARCH_REPLY_SIZE>;
using ModifyRequest = std::array<std::uint8_t, MODIFY_REQUEST_SIZE>;

// True when the datagram starts with the magic (exact case, NUL at byte 11) and has type 1.
// Looks at no more than the first 13 bytes; a shorter datagram is not a reply.
bool IsSearchReply(std::span<const std::uint8_t> datagram);

// A zeroed search request with magic and type 2; the sender address is filled per socket.
SearchRequest MakeSearchRequestTemplate();

// Writes "%d.%d.%d.%d" of an address value (first octet in the top byte) and a NUL at offset,
// after zeroing the 48-byte field there.
void WriteAddressField(std::span<std::uint8_t> datagram, std::size_t offset,
                       std::uint32_t address);

// 32-bit big-endian read.
std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> datagram, std::size_t offset);

}  // namespace discovery
