// telvio-cli: finds network video devices and changes their IPv4 configuration from scripts.
// Needs no display: no Qt application object is made.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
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

int main(int argc, char** argv) {
  // Device texts are 8-bit in the locale's codeset, as in the window.
  std::setlocale(LC_ALL, "");
  // A reader that leaves early (| head) shows as EPIPE on the write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  cli::DescriptorOutput standardOutput(STDOUT_FILENO);
  OccupyClosedStandardDescriptors();
  std::ostream out(&standardOutput);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunCli(args, out, std::cerr);
}
