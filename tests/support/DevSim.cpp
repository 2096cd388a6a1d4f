#include "support/DevSim.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonParseError>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/NetNs.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      plain.push_back(static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
      i += 3;
    } else {
      plain.push_back(text[i]);
    }
  }
  return plain;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/telvio-devsim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return pattern;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child to end; -1 when it is still running at the deadline.
int WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitCode(status);
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(2ms);
  }
}

// fork + exec with stdout to a pipe and stderr to a file. Everything the child needs is made
// before the fork: only async-signal-safe calls happen in between.
// With `gate`, the child first moves into a network namespace of its own, says so on
// gate->unshared and execs only once a byte arrives on gate->go.
struct NamespaceGate {
  int unshared[2] = {-1, -1};
  int go[2] = {-1, -1};
};

pid_t Spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::string& stderrPath, int* stdoutRead, std::string* error,
            NamespaceGate* gate = nullptr) {
  std::vector<std::string> all{binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errFd < 0) {
    *error = "cannot create " + stderrPath;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test that dies must not leave the simulator running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (gate != nullptr) {
      char byte = 0;
      if (unshare(CLONE_NEWNET) != 0) _exit(125);
      if (write(gate->unshared[1], &byte, 1) != 1) _exit(124);
      if (read(gate->go[0], &byte, 1) != 1) _exit(124);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  close(errFd);
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(pipeFds[0]);
    return -1;
  }
  *stdoutRead = pipeFds[0];
  return pid;
}

// Reads the child's stdout until `want` appears (when given), EOF or the deadline.
std::string ReadOutput(int fd, const char* want, Clock::time_point deadline) {
  std::string out;
  char buffer[4096];
  for (;;) {
    if (want != nullptr && out.find(want) != std::string::npos) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string DevSimDatagram::Field(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : Unescape(it->second);
}

bool ParseDevSimLogLine(const std::string& line, DevSimDatagram* datagram) {
  if (line.rfind("rx ", 0) != 0) {
    return false;
  }
  *datagram = DevSimDatagram{};
  std::istringstream tokens(line.substr(3));
  for (std::string token; tokens >> token;) {
    const auto eq = token.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
    if (key == "from") {
      datagram->from = value;
    } else if (key == "if") {
      datagram->interface = value;
    } else if (key == "hex") {
      for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        datagram->bytes.push_back(
            static_cast<std::uint8_t>(HexDigit(value[i]) * 16 + HexDigit(value[i + 1])));
      }
    } else {
      datagram->fields[key] = value;
    }
  }
  return true;
}

std::string DevSim::BinaryPath() { return std::string(TELVIO_BIN_DIR) + "/telvio-devsim"; }

DevSim::DevSim(std::vector<std::string> args, std::chrono::milliseconds readyTimeout) {
  Start(std::move(args), nullptr, readyTimeout);
}

DevSim::DevSim(std::vector<std::string> args, SimNetwork network,
               std::chrono::milliseconds readyTimeout) {
  Start(std::move(args), &network, readyTimeout);
}

void DevSim::Start(std::vector<std::string> args, const SimNetwork* network,
                   std::chrono::milliseconds readyTimeout) {
  dir_ = MakeTempDir();
  if (dir_.empty()) {
    error_ = "cannot make a temporary directory";
    return;
  }
  logPath_ = dir_ + "/devsim.log";
  stderrPath_ = dir_ + "/devsim.err";
  args.push_back("--log");
  args.push_back(logPath_);
  int out = -1;
  NamespaceGate gate;
  if (network != nullptr &&
      (pipe2(gate.unshared, O_CLOEXEC) != 0 || pipe2(gate.go, O_CLOEXEC) != 0)) {
    error_ = "cannot make the namespace gate";
    return;
  }
  pid_ = Spawn(BinaryPath(), args, stderrPath_, &out, &error_, network ? &gate : nullptr);
  if (network != nullptr) {
    close(gate.unshared[1]);
    close(gate.go[0]);
    char byte = 0;
    bool joined = false;
    if (pid_ > 0 && read(gate.unshared[0], &byte, 1) == 1) {
      ownNamespace_ = true;
      joined = JoinNetwork(*network);
      if (joined) joined = write(gate.go[1], &byte, 1) == 1;
    }
    close(gate.unshared[0]);
    close(gate.go[1]);  // without the go byte the child ends
    if (!joined && pid_ > 0) {
      if (out >= 0) close(out);
      Stop();
      error_ = "cannot give telvio-devsim its own network namespace and links";
      return;
    }
  }
  if (pid_ < 0) {
    return;
  }
  const std::string said = ReadOutput(out, "ready\n", Clock::now() + readyTimeout);
  close(out);
  ready_ = said.find("ready\n") != std::string::npos;
  if (!ready_) {
    const int code = Stop();
    error_ = "telvio-devsim did not get ready (exit " + std::to_string(code) + "): " + Stderr();
  }
}

bool DevSim::JoinNetwork(const SimNetwork& network) {
  if (RunIpIn(pid_, {"link", "set", "lo", "up"}) != 0) return false;
  for (const SimNetwork::Link& link : network.links) {
    std::string peer;
    const std::string name = AddTestLink(link.testAddress, &peer);
    if (name.empty() || RunIp({"link", "set", peer, "netns", std::to_string(pid_)}) != 0 ||
        (!link.simAddress.empty() &&
         RunIpIn(pid_, {"addr", "add", link.simAddress, "dev", peer}) != 0) ||
        RunIpIn(pid_, {"link", "set", peer, "up"}) != 0) {
      return false;
    }
    testInterfaces_.push_back(name);
    simInterfaces_.push_back(peer);
  }
  return true;
}

int DevSim::RunIpInside(const std::vector<std::string>& args) const {
  if (!ownNamespace_ || pid_ <= 0) return -1;
  return RunIpIn(pid_, args);
}

DevSim::~DevSim() {
  Stop();
  if (!dir_.empty() && std::getenv("TELVIO_KEEP_DEVSIM_LOGS") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

int DevSim::Stop() {
  if (pid_ <= 0) {
    return exitCode_;
  }
  kill(pid_, SIGTERM);
  exitCode_ = WaitForExit(pid_, 3s);
  if (exitCode_ < 0) {
    kill(pid_, SIGKILL);
    exitCode_ = WaitForExit(pid_, 3s);
  }
  pid_ = -1;
  return exitCode_;
}

std::vector<std::string> DevSim::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(logPath_));
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<DevSimDatagram> DevSim::Received() const {
  std::vector<DevSimDatagram> received;
  for (const std::string& line : LogLines()) {
    DevSimDatagram datagram;
    if (ParseDevSimLogLine(line, &datagram)) {
      received.push_back(std::move(datagram));
    }
  }
  return received;
}

std::vector<DevSimDatagram> DevSim::ModifyRequests() const {
  std::vector<DevSimDatagram> requests;
  for (DevSimDatagram& d : Received()) {
    if (d.Field("type") == "3") requests.push_back(std::move(d));
  }
  return requests;
}

std::vector<std::string> DevSim::Events() const {
  std::vector<std::string> events;
  for (const std::string& line : LogLines()) {
    if (line.rfind("event ", 0) == 0) events.push_back(line.substr(6));
  }
  return events;
}

std::string DevSim::Stderr() const { return ReadFile(stderrPath_); }

bool DevSim::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Received().size() >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

bool DevSim::WaitForEvent(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (const std::string& event : Events()) {
      if (event.find(text) != std::string::npos) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

ProgramRun RunProgramToEnd(const std::string& binary, const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout) {
  ProgramRun run;
  const std::string dir = MakeTempDir();
  if (dir.empty()) {
    run.err = "cannot make a temporary directory";
    return run;
  }
  const std::string errPath = dir + "/stderr";
  int out = -1;
  const pid_t pid = Spawn(binary, args, errPath, &out, &run.err);
  if (pid > 0) {
    const auto deadline = Clock::now() + timeout;
    run.out = ReadOutput(out, nullptr, deadline);
    close(out);
    const auto left =
        std::max(std::chrono::milliseconds(0),
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    run.exitCode = WaitForExit(pid, left);
    if (run.exitCode < 0) {
      kill(pid, SIGKILL);
      WaitForExit(pid, 3s);
    }
    run.err = ReadFile(errPath);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return run;
}

DevSimRun RunDevSimToEnd(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  return RunProgramToEnd(DevSim::BinaryPath(), args, timeout);
}

QJsonObject ParseJson(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return doc.object();
}

}  // namespace testsupport
