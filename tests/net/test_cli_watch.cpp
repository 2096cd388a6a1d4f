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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include "core/net/Net.h"
#include "support/BackgroundProgram.h"
#include "support/DevSim.h"
#include "support/NetNs.h"
#include "support/Replies.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;

const std::string kCli = TELVIO_BIN_DIR "/telvio-cli";

// telvio-cli watch in the background, its output in files, until a signal.
class Watch : public testsupport::BackgroundProgram {
 public:
  explicit Watch(const std::vector<std::string>& args)
      : BackgroundProgram(kCli, WithCommand(args)) {}
  int Stop() { return BackgroundProgram::Stop(SIGTERM); }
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
  static std::vector<std::string> WithCommand(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"watch"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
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

// The resident memory of a process, in kB.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Replies with a new MAC each, as fast as they go, to one local port until stopped.
class DistinctMacFlood {
 public:
  DistinctMacFlood(std::uint32_t to, std::uint16_t port) {
    m_thread = std::thread([this, to, port] {
      const platform::SOCKET socket = platform::OpenUdpSocket();
      testsupport::ReplyBuilder reply;
      reply.Put(13, "IPCAMERA").Put(30, "255.255.255.0").Put(60, "10.0.0.200").Put(90, "Cam");
      for (std::uint32_t n = 0; !m_stop; ++n) {
        reply.Bytes(23, {0x02, 0x00, std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                         std::uint8_t(n >> 8), std::uint8_t(n)});
        platform::SendTo(socket, reply.bytes, to, port);
      }
      platform::closesocket(socket);
    });
  }
  ~DistinctMacFlood() {
    m_stop = true;
    m_thread.join();
  }
  DistinctMacFlood(const DistinctMacFlood&) = delete;
  DistinctMacFlood& operator=(const DistinctMacFlood&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Under a flood of distinct MACs every round is past --max-rows and declares nothing gone:
// the watch follows at most three rounds' worth, says so, and its memory stops growing.
TEST_F(WatchProgram, AFloodOfDistinctMacsIsFollowedOnlyUpToTheBound) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer a round of 5000 replies takes seconds and its shadow "
                  "memory grows with every allocation: a bound on resident memory means nothing";
#endif
  constexpr std::size_t kMaxRows = 5000, kBound = 3 * kMaxRows;
  // Under AddressSanitizer the rounds' freed records would stay resident in its quarantine and
  // count as growth: the watch runs without one, so that what it keeps is what is measured.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string kept = sanitizer != nullptr ? sanitizer : "";
  if (sanitizer != nullptr) setenv("ASAN_OPTIONS", (kept + ":quarantine_size_mb=0").c_str(), 1);
  Watch watch({"--interval", "1", "--format", "jsonl", "--max-rows", std::to_string(kMaxRows),
               "--source-port", "40000"});
  if (sanitizer != nullptr) setenv("ASAN_OPTIONS", kept.c_str(), 1);
  DistinctMacFlood flood(0x0A000005u, 40000);  // 10.0.0.5
  const std::string pastTheBound = "this round had more replies than the bound";
  const auto waitForRounds = [&](std::size_t rounds) {
    while (Occurrences(watch.Read("err"), pastTheBound) < rounds) {
      std::this_thread::sleep_for(100ms);
    }
  };
  // Three rounds fill what it follows; ten more may not make it grow.
  waitForRounds(4);
  const long before = ResidentKb(watch.pid());
  waitForRounds(14);
  const long after = ResidentKb(watch.pid());
  EXPECT_EQ(watch.Stop(), 0);
  const auto events = watch.Events();
  EXPECT_LE(Count(events, "appeared"), kBound);
  EXPECT_GE(Count(events, "untracked"), 1u) << watch.Read("out").substr(0, 2000);
  const std::string err = watch.Read("err");
  EXPECT_NE(err.find(" of this round not followed: the watch follows at most 15000 addresses "
                     "(three rounds of --max-rows N), and a MAC new to it is not reported until "
                     "others are gone\n"),
            std::string::npos)
      << err.substr(0, 2000);
  // Ten rounds of 5000 new MACs each, kept, would be well over 10 MB.
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 8 * 1024) << before << " kB, then " << after << " kB";
}

}  // namespace
