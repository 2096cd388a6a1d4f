// telvio-cli watch as a program against simulated devices: it reports only what it saw (a
// round past --max-rows declares nothing gone, one MAC at two addresses is said once), and
// between rounds it sleeps until there is work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;

const std::string kCli = TELVIO_BIN_DIR "/telvio-cli";

// telvio-cli watch in the background, its output in files, until a signal.
class Watch {
 public:
  explicit Watch(const std::vector<std::string>& args) {
    char dir[] = "/tmp/telvio-watch-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
    std::vector<std::string> all = {"watch"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kCli.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Watch() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  pid_t pid() const { return pid_; }
  int Stop() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Read(const char* name) const {
    std::ifstream file(dir_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // "event mac ipAddress" per jsonl line.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    std::istringstream lines(Read("out"));
    for (std::string line; std::getline(lines, line);) {
      const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      out.push_back(
          (e["event"].toString() + " " + e["mac"].toString() + " " + e["ipAddress"].toString())
              .toStdString());
    }
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

class WatchProgram : public testsupport::AddressedNamespaceTest {
 protected:
  WatchProgram() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
};

std::size_t Count(const std::vector<std::string>& events, const std::string& kind) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.rfind(kind + " ", 0) == 0 ? 1 : 0;
  return n;
}

// More devices answer than a round may hold: those that lost out answered all the same, so
// no round declares anyone gone, and standard error says why.
TEST_F(WatchProgram, ARoundPastTheBoundDeclaresNothingGone) {
  DevSim sim({"--count", "20", "--base-ip", "10.0.0.100"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Watch watch({"--interval", "1", "--format", "jsonl", "--max-rows", "5"});
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(watch.Stop(), 0) << watch.Read("err");
  const auto events = watch.Events();
  EXPECT_GE(Count(events, "appeared"), 5u);
  EXPECT_EQ(Count(events, "gone"), 0u) << watch.Read("out");
  const std::string err = watch.Read("err");
  EXPECT_NE(err.find("telvio-cli: this round had more replies than the bound of 5 rows "
                     "(--max-rows N); nothing is declared gone in it\n"),
            std::string::npos)
      << err;
}

TEST_F(WatchProgram, OneMacAtTwoAddressesIsSaidOnce) {
  DevSim sim({"--device", "ip=10.0.0.100,mac=02:00:5E:10:00:09", "--device",
              "ip=10.0.0.101,mac=02:00:5E:10:00:09"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Watch watch({"--interval", "1", "--format", "jsonl"});
  std::this_thread::sleep_for(3500ms);  // three or four rounds
  EXPECT_EQ(watch.Stop(), 0) << watch.Read("err");
  const auto events = watch.Events();
  ASSERT_EQ(events.size(), 2u) << watch.Read("out");
  EXPECT_EQ(events[0].substr(0, 27), "appeared 02:00:5E:10:00:09 ");
  EXPECT_EQ(events[1].substr(0, 26), "several 02:00:5E:10:00:09 ");
  EXPECT_EQ(Count(events, "changed"), 0u);
}

// Voluntary and involuntary context switches of every thread of the process.
long long Wakeups(pid_t pid) {
  long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// Between rounds nothing is to be done: the process sleeps (it used to wake 20 times a second).
TEST_F(WatchProgram, AnIdleWatchDoesNotWakeUp) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own thread of the watch process wakes it several times a "
                  "second";
#endif
  Watch watch({"--interval", "60"});
  std::this_thread::sleep_for(500ms);  // started, searched once, nobody answers
  const long long before = Wakeups(watch.pid());
  std::this_thread::sleep_for(3s);
  const long long woken = Wakeups(watch.pid()) - before;
  EXPECT_LT(woken, 6) << woken << " wake-ups in 3 s";
  EXPECT_EQ(watch.Stop(), 0);
}

}  // namespace
