// telvio-cli: finds network video devices and changes their IPv4 configuration from scripts.
// Needs no display: no Qt application object is made.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "cli/StandardOutput.h"

namespace {

// A standard descriptor that was closed would be the next socket's number, and an error line
// or a row could then go out on it.
void OccupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
  }
}

}  // namespace

// A leak or race checker reports from the libraries' destructors at exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TELVIO_CHECKED_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TELVIO_CHECKED_EXIT 1
#endif
#endif

int main(int argc, char** argv) {
  // Device texts are 8-bit in the locale's codeset, as in the window, and the system's error
  // texts in its language. Nothing else here depends on the locale, so the other categories
  // are not loaded (each is files to read at every start).
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  // A reader that leaves early (| head) shows as EPIPE on the write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  cli::DescriptorOutput standardOutput(STDOUT_FILENO);
  OccupyClosedStandardDescriptors();
  std::ostream out(&standardOutput);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cli::RunCli(args, out, std::cerr);
#ifdef TELVIO_CHECKED_EXIT
  return status;
#else
  // Standard output is flushed and standard error unbuffered: nothing is left to write, and
  // the libraries' destructors (Qt Core's and those it loads) would only delay the end.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
