#include "support/BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/discovery/Datagrams.h"
#include "core/discovery/NetworkSettings.h"
#include "netns/NamespaceGuard.h"
#include "core/net/Net.h"

extern char** environ;

namespace benchsupport {

bool InPrivateNamespace(const char* program, const char* argv0, const char* usageHint) {
  std::string why;
  const char* marker = std::getenv("TELVIO_PRIVATE_NETNS");
  if (platform::IsPrivateTestNamespace(&why) && marker != nullptr &&
      std::strcmp(marker, "1") == 0) {
    return true;
  }
  std::fprintf(stderr,
               "%s: refusing to run outside a private test network namespace (%s); run it as: "
               "tests/net/netns-run -- %s%s\n",
               program, why.empty() ? "not started by netns-run" : why.c_str(), argv0, usageHint);
  return false;
}

namespace {

// A NULL-terminated argv over the strings of store, which must outlive it.
std::vector<char*> ArgvOf(std::vector<std::string>& store) {
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<std::string> store = args;
  std::vector<char*> argv = ArgvOf(store);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunIp(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  const pid_t pid = Spawn(args);
  return pid > 0 && Wait(pid) == 0;
}

bool AddVethAddress(const std::string& name, const std::string& addressWithPrefix) {
  return RunIp({"link", "add", name, "type", "veth", "peer", "name", name + "p"}) &&
         RunIp({"addr", "add", addressWithPrefix, "dev", name}) &&
         RunIp({"link", "set", name, "up"}) && RunIp({"link", "set", name + "p", "up"});
}

Simulator::Simulator(std::vector<std::string> args, std::chrono::milliseconds readyTimeout) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  path_ = (self.parent_path() / "telvio-devsim").string();
  char dir[] = "/tmp/telvio-bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  const std::string ready = dir_ + "/ready";
  args.insert(args.begin(), path_);
  args.insert(args.end(), {"--ready-file", ready});
  pid_ = Spawn(args);
  started_ = pid_ > 0;
  const auto by = Clock::now() + readyTimeout;
  while (pid_ > 0 && !std::filesystem::exists(ready) && Clock::now() < by) {
    std::this_thread::sleep_for(10ms);
  }
  ready_ = pid_ > 0 && std::filesystem::exists(ready);
}

Simulator::~Simulator() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void Simulator::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  Wait(pid_);
  pid_ = -1;
}

int BenchReceiveBuffer() {
  const char* text = std::getenv(discovery::RECEIVE_BUFFER_VARIABLE);
  const auto bytes = text != nullptr ? discovery::ParseReceiveBuffer(text) : std::nullopt;
  return bytes.value_or(discovery::INTERFACE_RECEIVE_BUFFER_BYTES);
}

int GrantedReceiveBuffer() {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return -1;
  platform::ForceReceiveBuffer(socket, BenchReceiveBuffer());
  const int granted = platform::ReceiveBufferSize(socket);
  platform::closesocket(socket);
  return granted;
}

std::string SiblingPath(const std::string& name) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / name).string();
}

int RunCaptured(const std::vector<std::string>& args, std::string* out, double* seconds) {
  char path[] = "/tmp/telvio-bench-out.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || args.empty()) return -1;
  std::vector<std::string> store = args;
  std::vector<char*> argv = ArgvOf(store);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  const int status = rc == 0 ? Wait(pid) : -1;
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  std::ifstream in(path, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path);
  return status;
}

long UdpCounter(const char* wanted) {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::getline(snmp, values);
    std::istringstream h(header), v(values);
    std::string name, value;
    while (h >> name && v >> value) {
      if (name == wanted) return std::atol(value.c_str());
    }
  }
  return -1;
}

void SendProbe::Start() {
  Stop();
  stop_ = false;
  datagrams_ = 0;
  seconds_ = 0;
  thread_ = std::thread([this] {
    long last = UdpOutDatagrams();
    long first = -1;
    Clock::time_point firstAt, lastAt;
    while (!stop_) {
      const long now = UdpOutDatagrams();
      if (now != last) {
        const auto at = Clock::now();
        if (first < 0) {
          first = last;
          firstAt = at;
        }
        lastAt = at;
        last = now;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (first >= 0) {
      datagrams_ = last - first;
      seconds_ = std::chrono::duration<double>(lastAt - firstAt).count();
    }
  });
}

void SendProbe::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

SendProbe::~SendProbe() { Stop(); }

BareSearchResult BareSearch(std::uint32_t localAddress, std::size_t devices, int receiveBufferBytes,
                            std::chrono::milliseconds quiet) {
  BareSearchResult r;
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return r;
  platform::EnableBroadcast(socket);
  platform::ForceReceiveBuffer(socket, receiveBufferBytes);
  if (!platform::Bind(socket, localAddress, 0)) {
    platform::closesocket(socket);
    return r;
  }
  discovery::SearchRequest request = discovery::MakeSearchRequestTemplate();
  discovery::WriteAddressField(request, discovery::request::SENDER_IP, localAddress);
  std::vector<std::uint8_t> buffer(discovery::SEARCH_REPLY_SIZE);
  const auto start = Clock::now();
  auto last = start;
  platform::SendTo(socket, request, platform::INADDR_BROADCAST_VALUE, discovery::DISCOVERY_PORT);
  const int quietMs = static_cast<int>(quiet.count());
  while (r.received < devices) {
    const platform::ReceiveResult got = platform::ReceiveDatagramWait(socket, buffer, quietMs);
    if (got.length <= 0) break;
    if (!got.truncated && discovery::IsSearchReply(buffer)) {
      ++r.received;
      last = Clock::now();
    }
  }
  r.took = last - start;
  platform::closesocket(socket);
  return r;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                    int checkMs) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer elapsed;
  elapsed.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || elapsed.elapsed() > timeout.count()) loop.quit();
  });
  check.start(checkMs);
  loop.exec();
}

void RunEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

StallProbe::StallProbe(int intervalMs) {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const qint64 now = clock_.nsecsElapsed();
    if (last_ >= 0) worst_ = std::max(worst_, now - last_);
    last_ = now;
  });
  clock_.start();
  timer_.start(intervalMs);
}

}  // namespace benchsupport
