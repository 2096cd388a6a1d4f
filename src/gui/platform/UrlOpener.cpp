#include "gui/platform/UrlOpener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

namespace {
constexpr char DEFAULT_OPENER[] = "xdg-open";
constexpr char OPENER_VARIABLE[] = "TELVIO_URL_OPENER";
}  // namespace

bool OpenUrl(const std::string& url) {
  if (url.empty() || url.front() == '-' || url.find('\0') != std::string::npos) {
    return false;
  }
  const char* variable = std::getenv(OPENER_VARIABLE);
  const std::string opener = variable != nullptr && *variable != '\0' ? variable : DEFAULT_OPENER;

  // The child starts with default signal handling and an empty mask, whatever ours are.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    return false;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = opener;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    return false;
  }
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
