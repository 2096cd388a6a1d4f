#include "support/NetNs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "netns/NamespaceGuard.h"

extern char** environ;

namespace testsupport {

::testing::AssertionResult RequirePrivateNamespace() {
  const char* marker = std::getenv("TELVIO_PRIVATE_NETNS");
  if (marker == nullptr || std::strcmp(marker, "1") != 0) {
    return ::testing::AssertionFailure()
           << "not started by tests/net/netns-run (TELVIO_PRIVATE_NETNS is not 1); refusing "
              "to open sockets";
  }
  std::string why;
  if (!platform::IsPrivateTestNamespace(&why)) {
    return ::testing::AssertionFailure()
           << "this network namespace is not a private test namespace (" << why
           << "); refusing to open sockets";
  }
  return ::testing::AssertionSuccess();
}

int RunIp(const std::vector<std::string>& args) {
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.emplace_back("ip");
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
std::mutex g_addedLock;
std::vector<std::string> g_added;
}  // namespace

std::string AddTestLink(const std::string& addressWithPrefix, std::string* peerName) {
  if (!RequirePrivateNamespace()) return {};
  static std::atomic<int> next{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "tvt" + std::to_string(next++);
    const std::string peer = name + "p";
    if (RunIp({"link", "add", name, "type", "veth", "peer", "name", peer}) != 0) continue;
    if ((!addressWithPrefix.empty() &&
         RunIp({"addr", "add", addressWithPrefix, "dev", name}) != 0) ||
        RunIp({"link", "set", name, "up"}) != 0 || RunIp({"link", "set", peer, "up"}) != 0) {
      RunIp({"link", "del", name});
      return {};
    }
    std::lock_guard lock(g_addedLock);
    g_added.push_back(name);
    if (peerName != nullptr) *peerName = peer;
    return name;
  }
  return {};
}

std::string AddTestAddress(const std::string& addressWithPrefix) {
  return AddTestLink(addressWithPrefix, nullptr);
}

int RunIpIn(pid_t pid, const std::vector<std::string>& args) {
  const std::string nsPath = "/proc/" + std::to_string(pid) + "/ns/net";
  const int nsFd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0) return -1;
  std::vector<std::string> argvStore{"ip"};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStore) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    if (setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
    execvp("ip", argv.data());
    _exit(127);
  }
  close(nsFd);
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SetSysctl(const std::string& key, const std::string& value) {
  if (!RequirePrivateNamespace()) return false;
  const std::string path = "/proc/sys/" + key;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  close(fd);
  return ok;
}

void RemoveTestAddresses() {
  std::vector<std::string> added;
  {
    std::lock_guard lock(g_addedLock);
    added.swap(g_added);
  }
  for (const std::string& name : added) RunIp({"link", "del", name});
}

void AddressedNamespaceTest::SetUp() {
  PrivateNamespaceTest::SetUp();
  if (HasFatalFailure()) return;
  for (const std::string& address : addresses_) {
    ASSERT_FALSE(AddTestAddress(address).empty()) << address;
  }
}

std::uint32_t AddressValue(const char* dottedQuad) {
  in_addr address{};
  if (inet_pton(AF_INET, dottedQuad, &address) != 1) return 0;
  return ntohl(address.s_addr);
}

}  // namespace testsupport
