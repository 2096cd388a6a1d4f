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

}  // namespace

std::shared_ptr<const PortClaim> PortClaim::Claim(std::uint16_t port, Result* result, bool* fresh) {
  std::lock_guard lock(g_claimsLock);
  if (fresh != nullptr) *fresh = false;
  if (auto held = Claims()[port].lock()) {
    *result = Result::Claimed;
    return held;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *result = Result::Failed;
    return nullptr;
  }
  // Abstract: a leading NUL, no file, one namespace of names per network namespace.
  const std::string name = "telvio/udp-source-port/" + std::to_string(port);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ::close(fd);
    *result = error == EADDRINUSE ? Result::HeldElsewhere : Result::Failed;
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
