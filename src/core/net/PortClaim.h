#pragma once
// A fixed UDP port as one process's own. The interface sockets and broadcast listeners of a
// fixed port bind it without any reuse flag, so that a second process can bind it nowhere
// they listen; the claim tells who holds it, so that another telvio of this user is named as
// such, and is taken before binding: an abstract local socket named after the user and the
// port, which the kernel gives one process at a time in a network namespace and takes back
// when the process ends. A name held by another user's socket is no claim of ours.
#include <cstdint>
#include <memory>

namespace platform {

class PortClaim {
 public:
  enum class Result {
    Claimed,        // ours now, or already ours
    HeldElsewhere,  // another process of this user holds the claim
    Failed,         // the claim could not be made (no local socket, or another user holds
                    // the name): go on without one
  };

  // The process's claim of port: the one it already holds, or a new one; nullptr unless
  // Claimed. `fresh` (when given) tells whether the claim is new.
  static std::shared_ptr<const PortClaim> Claim(std::uint16_t port, Result* result,
                                                bool* fresh = nullptr);

  ~PortClaim();
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  std::uint16_t port() const { return m_port; }

 private:
  PortClaim(int fd, std::uint16_t port) : m_fd(fd), m_port(port) {}
  int m_fd;
  std::uint16_t m_port;
};

}  // namespace platform
