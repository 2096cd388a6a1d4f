#pragma once
// ICMP echo service: one echo request at a time, answered by the probed host or not at all.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform {

// An error the network or this computer reported for one of an endpoint's echo requests.
struct EchoError {
  std::uint32_t destination = 0;  // the request's destination (an address value)
  std::uint16_t sequence = 0;
  int error = 0;               // errno as the kernel maps the report (EHOSTUNREACH, ...)
  std::uint32_t reporter = 0;  // who sent the ICMP error; 0 when the error arose here
};

// An open ICMP echo endpoint. Prefers an unprivileged ICMP datagram socket and falls back to
// a raw ICMP socket where the system does not allow the former for this process. Either kind
// asks for the errors of its requests: without that a raw socket reports a request the kernel
// dropped (a full neighbour table or device queue) as sent.
class IcmpEcho {
 public:
  enum class Kind { None, Datagram, Raw };

  IcmpEcho() = default;
  ~IcmpEcho();
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;

  // False when neither kind of socket can be opened; LastError() tells why.
  bool Open();
  void Close();
  Kind kind() const { return m_kind; }
  // The descriptor to wait on for replies; -1 when closed.
  int Handle() const { return m_fd; }
  // errno of the last failure of Open or Send; 0 when Send only timed out.
  int LastError() const { return m_lastError; }

  // Sends one echo request carrying payload to address (an address value) and waits at most
  // timeoutMs for the matching echo reply from that address. Returns the number of replies
  // taken: 1, or 0 on timeout (LastError() 0) or when the request could not be sent or no
  // reply awaited (LastError() the errno). Other ICMP traffic is ignored.
  int Send(std::uint32_t address, const void* payload, std::size_t size, int timeoutMs);

  // For many probes at once on one endpoint: sends one echo request numbered `sequence`
  // without blocking; 0, or the errno when it could not be sent (the request did not go out).
  int SendRequest(std::uint32_t address, std::uint16_t sequence, const void* payload,
                  std::size_t size);
  // Takes the next echo reply to this endpoint's requests without blocking: true with the
  // replying address and the request's sequence number, false when none is waiting. Other
  // ICMP traffic is read and dropped on the way.
  bool ReceiveReply(std::uint32_t* from, std::uint16_t* sequence);
  // Takes the next error reported for this endpoint's requests without blocking; false when
  // none is waiting.
  bool ReceiveError(EchoError* error);

 private:
  // Moves what the kernel queued into m_errors; true when there was something. A queued error
  // also fails the socket's next send once, so it is read before each send.
  bool DrainErrors();
  std::uint16_t Identifier() const;

  std::deque<EchoError> m_errors;
  int m_fd = -1;
  Kind m_kind = Kind::None;
  std::uint16_t m_identifier = 0;
  std::uint16_t m_sequence = 0;
  int m_lastError = 0;
};

}  // namespace platform
