#pragma once
// IPv4 UDP sockets in the shape the discovery code is written against: a socket handle with
// INVALID_SOCKET, SOCKET_ERROR results, closesocket, and a select-like wait over any number of
// handles, with a wake-up event that ends a wait at once. Addresses are address values (first octet
// in the most significant byte) and ports are host-order numbers; byte order is handled here.
#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
// SO_TIMESTAMPNS: receives then tell when the kernel took each datagram in, so that datagrams
// read from several sockets can be put in the order they arrived.
bool EnableReceiveTimestamps(SOCKET socket);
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
  // With EnableReceiveTimestamps: when the datagram arrived, in nanoseconds of the system's
  // real-time clock (0 unknown).
  std::int64_t arrivalNs = 0;
};
// Takes one datagram without blocking. Buffer bytes after the stored length are untouched.
ReceiveResult ReceiveDatagram(SOCKET socket, std::span<std::uint8_t> buffer);

// Blocking receive with a timeout in milliseconds; length 0 on timeout.
ReceiveResult ReceiveDatagramWait(SOCKET socket, std::span<std::uint8_t> buffer, int timeoutMs);

// A batch of datagrams taken from one socket by one call (recvmmsg), each into a buffer of
// datagramSize bytes. Buffer bytes after a datagram's stored length are untouched.
class ReceiveBatch {
 public:
  explicit ReceiveBatch(std::size_t datagramSize, std::size_t capacity = 64);
  ~ReceiveBatch();
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;
  // Takes up to capacity() datagrams without blocking: the number taken, 0 when nothing was
  // waiting, or SOCKET_ERROR when the receive failed before any datagram (a failure after
  // some is reported by the next call).
  int Receive(SOCKET socket);
  std::size_t capacity() const { return m_results.size(); }
  std::span<std::uint8_t> Datagram(std::size_t i) {
    return {m_buffers.data() + i * m_size, m_size};
  }
  const ReceiveResult& Result(std::size_t i) const { return m_results[i]; }

 private:
  struct Headers;  // message headers, addresses and control space for each datagram
  std::size_t m_size;
  std::vector<std::uint8_t> m_buffers;
  std::vector<ReceiveResult> m_results;
  std::unique_ptr<Headers> m_headers;
};

// The read set of a wait: any number of handles, each once, and after Select which of them
// are readable.
class ReadSet {
 public:
  void Clear();
  // Adds a handle unless it is already in the set; false when not added.
  bool Add(SOCKET socket);
  bool Contains(SOCKET socket) const;
  // After Select: whether the handle was reported readable (or in error, which a receive
  // will then report).
  bool IsReadable(SOCKET socket) const;
  std::size_t Count() const { return m_polled.size(); }

 private:
  friend int Select(ReadSet& set, int timeoutMs);
  // What poll is given, kept between waits: a receive loop waits once per cycle, and a wait
  // that allocated would allocate for every burst of a flood.
  std::vector<pollfd> m_polled;
  std::vector<unsigned char> m_member;  // by handle number: 1 in the set, 2 also readable
};

// Waits until a handle of the set is readable, at most timeoutMs (-1: no limit). Returns the
// number of ready handles, 0 on timeout, SOCKET_ERROR on failure. An empty set fails at once.
int Select(ReadSet& set, int timeoutMs);

// A wake-up event for a wait (an eventfd): Signal makes its handle readable until Reset, so
// a thread waiting on it in a ReadSet returns at once. Thread-safe. Handle() is
// INVALID_SOCKET when the system gave no descriptor.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  SOCKET Handle() const { return m_handle; }
  void Signal();
  void Reset();

 private:
  SOCKET m_handle = INVALID_SOCKET;
};

}  // namespace platform
