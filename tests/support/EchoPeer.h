#pragma once
// A host of the test's own that answers every ICMP echo request routed to it, from the
// request's destination. The kernel's own echo replies (to this namespace's addresses) go out
// through one ICMP socket per processor that every network namespace of the computer shares,
// and are dropped when its send buffer is full: on a loaded computer a probe of the host's own
// address then draws no reply, and the tool rightly calls it free. This peer answers through a
// socket of its own.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace testsupport {

class EchoPeer {
 public:
  // Adds a veth pair without an address, routes `prefix` ("10.0.0.66/32", "10.234.0.0/22")
  // through it with the local address `source` as the source, and answers on its far end.
  // Refuses outside a private namespace; ready() tells.
  EchoPeer(const std::string& prefix, const std::string& source);
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  bool ready() const { return m_fd >= 0; }
  const std::string& error() const { return m_error; }
  // Echo requests answered so far.
  std::size_t Answered() const { return m_answered; }

 private:
  void Run();

  int m_fd = -1;
  int m_ifindex = 0;
  std::string m_error;
  std::atomic<bool> m_stop{false};
  std::atomic<std::size_t> m_answered{0};
  std::thread m_thread;
};

}  // namespace testsupport
