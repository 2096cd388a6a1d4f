#pragma once
// IPv4 UDP sockets in the shape the discovery code is written against: a socket handle with
// INVALID_SOCKET, SOCKET_ERROR results, closesocket, and a select-like wait over at most 64
// handles. Addresses are address values (first octet in the most significant byte) and ports
// are host-order numbers; byte order is handled here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr std::uint32_t INADDR_BROADCAST_VALUE = 0xFFFFFFFFu;  // 255.255.255.255
constexpr std::uint32_t INADDR_ANY_VALUE = 0;

// socket(AF_INET, SOCK_DGRAM, 0); INVALID_SOCKET on failure.
SOCKET OpenUdpSocket();
// Closes an open handle; INVALID_SOCKET is ignored.
void closesocket(SOCKET socket);

// SO_BROADCAST at SOL_SOCKET set to 1.
bool EnableBroadcast(SOCKET socket);
// SO_REUSEADDR, for sockets that share a well-known port.
bool EnableReuseAddress(SOCKET socket);
// SO_REUSEPORT: later sockets of the same user may bind the same port (the kernel checks the
// flag of the socket already bound, so it may be set after bind).
bool EnableReusePort(SOCKET socket);
// IP_PKTINFO: receives then tell the interface a datagram arrived on.
bool EnablePacketInfo(SOCKET socket);
// Asks for a receive buffer of this many bytes; the kernel may grant less (see
// ReceiveBufferSize).
bool RequestReceiveBuffer(SOCKET socket, int bytes);
// Sets the receive buffer to exactly this many bytes past the system's cap (SO_RCVBUFFORCE,
// CAP_NET_ADMIN), else asks for it as RequestReceiveBuffer does. True when forced.
bool ForceReceiveBuffer(SOCKET socket, int bytes);
// The receive buffer the kernel granted, in bytes (as the kernel counts it); -1 on failure.
int ReceiveBufferSize(SOCKET socket);

bool Bind(SOCKET socket, std::uint32_t address, std::uint16_t port);
enum class BindError { None, InUse, Denied, Other };
// Bind that tells why it failed.
BindError BindWithReason(SOCKET socket, std::uint32_t address, std::uint16_t port);
// getsockname: the bound local address and port.
bool GetLocalAddress(SOCKET socket, std::uint32_t* address, std::uint16_t* port = nullptr);

// sendto with flags 0; bytes sent or SOCKET_ERROR.
int SendTo(SOCKET socket, std::span<const std::uint8_t> datagram, std::uint32_t address,
           std::uint16_t port);

struct ReceiveResult {
  // Bytes stored in the buffer (at most its size), 0 when nothing was waiting, or
  // SOCKET_ERROR when the receive failed.
  int length = 0;
  // The datagram was longer than the buffer; its tail is gone.
  bool truncated = false;
  std::uint32_t fromAddress = 0;
  std::uint16_t fromPort = 0;
  // With EnablePacketInfo: the interface index the datagram arrived on (0 unknown).
  int arrivalInterface = 0;
};
// Takes one datagram without blocking. Buffer bytes after the stored length are untouched.
ReceiveResult ReceiveDatagram(SOCKET socket, std::span<std::uint8_t> buffer);

// Blocking receive with a timeout in milliseconds; length 0 on timeout.
ReceiveResult ReceiveDatagramWait(SOCKET socket, std::span<std::uint8_t> buffer, int timeoutMs);

// The read set of a wait: at most 64 handles, each once, and after Select which of them are
// readable.
constexpr std::size_t WAIT_SET_SIZE = 64;

class ReadSet {
 public:
  void Clear() { m_count = 0; }
  // Adds a handle unless it is already in the set or the set is full; false when not added.
  bool Add(SOCKET socket);
  bool Contains(SOCKET socket) const;
  // After Select: whether the handle was reported readable (or in error, which a receive
  // will then report).
  bool IsReadable(SOCKET socket) const;
  std::size_t Count() const { return m_count; }
  bool Full() const { return m_count == WAIT_SET_SIZE; }

 private:
  friend int Select(ReadSet& set, int timeoutMs);
  std::array<SOCKET, WAIT_SET_SIZE> m_handles{};
  std::array<bool, WAIT_SET_SIZE> m_ready{};
  std::size_t m_count = 0;
};

// Waits until a handle of the set is readable, at most timeoutMs. Returns the number of ready
// handles, 0 on timeout, SOCKET_ERROR on failure. An empty set fails at once.
int Select(ReadSet& set, int timeoutMs);

}  // namespace platform
