#pragma once
// ICMP echo service: one echo request at a time, answered by the probed host or not at all.
#include <cstddef>
#include <cstdint>

namespace platform {

// An open ICMP echo endpoint. Prefers an unprivileged ICMP datagram socket and falls back to
// a raw ICMP socket where the system does not allow the former for this process.
class IcmpEcho {
 public:
  enum class Kind { None, Datagram, Raw };

  IcmpEcho() = default;
  ~IcmpEcho();
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;

  // False when neither kind of socket can be opened.
  bool Open();
  void Close();
  Kind kind() const { return m_kind; }

  // Sends one echo request carrying payload to address (an address value) and waits at most
  // timeoutMs for the matching echo reply from that address. Returns the number of replies
  // taken: 1, or 0 on timeout or failure. Other ICMP traffic is ignored.
  int Send(std::uint32_t address, const void* payload, std::size_t size, int timeoutMs);

 private:
  int m_fd = -1;
  Kind m_kind = Kind::None;
  std::uint16_t m_identifier = 0;
  std::uint16_t m_sequence = 0;
};

}  // namespace platform
