#include "support/ProcessState.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace testsupport {

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended while the list was read has no name left to read.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

int ThreadsNamed(const std::string& name) {
  const std::vector<std::string> names = ThreadNames();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

std::set<std::string> OpenSockets() {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
    if (!linkError && target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

}  // namespace testsupport
