#include "support/HeldProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testsupport {

std::string RunHeldAtSystemCall(long number, int nth, std::chrono::milliseconds hold,
                                const std::function<std::string()>& body) {
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return {};
  }
  if (child == 0) {
    close(report[0]);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
    raise(SIGSTOP);  // until the parent traces system calls
    const std::string text = body();
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = write(report[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(report[1]);

  int status = 0;
  bool traced =
      waitpid(child, &status, 0) == child && WIFSTOPPED(status) &&
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
  int seen = 0;
  int deliver = 0;  // a signal the child got on the way is passed on
  while (traced) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && static_cast<long>(info.entry.nr) == number &&
        ++seen == nth) {
      std::this_thread::sleep_for(hold);
      ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      break;
    }
  }
  if (!traced) kill(child, SIGKILL);

  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(report[0]);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace testsupport
