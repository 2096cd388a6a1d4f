#include "core/net/PortClaim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_claimsLock;
std::map<std::uint16_t, std::weak_ptr<const PortClaim>>& Claims() {
  static std::map<std::uint16_t, std::weak_ptr<const PortClaim>> claims;
  return claims;
}

// The claim's name: per user, since the kernel lets only the same user share a port, and an
// abstract name is open to every user. Abstract: a leading NUL, no file, one namespace of
// names per network namespace.
std::string ClaimName(std::uint16_t port) {
  return "telvio/udp-source-port/" + std::to_string(::geteuid()) + "/" + std::to_string(port);
}

socklen_t Address(const std::string& name, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Whether the socket that holds the name belongs to this user: anyone may bind any abstract
// name, and a name taken by another user says nothing of this user's processes.
bool HeldByThisUser(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = Address(name, &address);
  bool ours = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
  }
  ::close(fd);
  return ours;
}

}  // namespace

std::shared_ptr<const PortClaim> PortClaim::Claim(std::uint16_t port, Result* result, bool* fresh) {
  std::lock_guard lock(g_claimsLock);
  if (fresh != nullptr) *fresh = false;
  if (auto held = Claims()[port].lock()) {
    *result = Result::Claimed;
    return held;
  }
  // A listening stream socket, so that another process can ask whose it is; nobody is
  // accepted, and the queue is long enough for every later telvio that asks.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *result = Result::Failed;
    return nullptr;
  }
  const std::string name = ClaimName(port);
  sockaddr_un address;
  const socklen_t length = Address(name, &address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    // Taken by someone else than this user: no claim, and the port's bind decides.
    *result = error == EADDRINUSE && HeldByThisUser(name) ? Result::HeldElsewhere
                                                          : Result::Failed;
    return nullptr;
  }
  std::shared_ptr<const PortClaim> claim(new PortClaim(fd, port));
  Claims()[port] = claim;
  *result = Result::Claimed;
  if (fresh != nullptr) *fresh = true;
  return claim;
}

PortClaim::~PortClaim() { ::close(m_fd); }

}  // namespace platform
