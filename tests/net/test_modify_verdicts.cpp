// What modify --verify and modify --plan call verified, against devices and against peers of
// the test's own that play what the simulator cannot: a second MAC hidden behind a flood, a
// peer at another address claiming the new one, a clone still answering at the old one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/DevSim.h"
#include "support/NetNs.h"
#include "support/Replies.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AddressValue;
using testsupport::DevSim;
using testsupport::ParseJson;
using testsupport::ProgramRun;

const std::string kCli = TELVIO_BIN_DIR "/telvio-cli";

ProgramRun RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 60s) {
  return testsupport::RunProgramToEnd(kCli, args, timeout);
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

discovery::SearchReply Reply(std::uint64_t mac, const std::string& ip,
                             const char* mask = "255.255.255.0", const char* type = "IPCAMERA") {
  testsupport::ReplyBuilder b;
  b.Put(13, type).Put(30, mask).Put(60, ip).Put(90, "Peer");
  for (int i = 0; i < 6; ++i) b.Bytes(23 + i, {std::uint8_t(mac >> (8 * (5 - i)))});
  return b.bytes;
}

// A peer on the devices' port beside the simulator: it hears every broadcast and answers each
// search with what its script gives, from any source address (IP_TRANSPARENT).
class FakePeer {
 public:
  struct Answer {
    discovery::SearchReply reply;
    std::uint32_t source = 0;
    std::chrono::milliseconds pauseBefore{0};
  };
  // Called per search request: whether a modify request was heard before it.
  using Script = std::function<std::vector<Answer>(bool modifySeen)>;

  explicit FakePeer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1, buffer = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(6789);
    ok_ = setsockopt(fd_, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on) == 0 &&
          bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~FakePeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  std::size_t ModifyRequests() const { return modifies_; }

 private:
  void Run() {
    std::uint8_t buffer[512];
    while (!stop_) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 13 || std::memcmp(buffer, "search.....", 12) != 0) continue;
      if (buffer[12] == 3) ++modifies_;
      if (buffer[12] != 2) continue;
      const std::vector<Answer> answers = script_(modifies_ > 0);
      for (std::size_t i = 0; i < answers.size() && !stop_; ++i) {
        std::this_thread::sleep_for(answers[i].pauseBefore);
        // A flood at a pace the tool's socket takes at a stock buffer.
        if (i % 64 == 63) std::this_thread::sleep_for(300us);
        Send(answers[i], from);
      }
    }
  }
  void Send(const Answer& answer, const sockaddr_in& to) {
    iovec io{const_cast<std::uint8_t*>(answer.reply.data()), answer.reply.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(answer.source);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    while (sendmsg(fd_, &message, 0) < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
      std::this_thread::sleep_for(100us);
    }
  }

  Script script_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> modifies_{0};
  std::thread thread_;
};

class ModifyVerdicts : public testsupport::AddressedNamespaceTest {
 protected:
  ModifyVerdicts() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void TearDown() override {
    for (const auto& path : plans_) unlink(path.c_str());
    AddressedNamespaceTest::TearDown();
  }
  std::string Plan(const std::string& rows) {
    char path[] = "/tmp/telvio-verdicts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    std::ofstream(path) << "oldIp,newIp,subnetMask,gateway\n" << rows;
    plans_.emplace_back(path);
    return path;
  }
  std::vector<std::string> plans_;
};

QJsonObject FirstRow(const ProgramRun& run) {
  return ParseJson(run.out)["rows"].toArray().at(0).toObject();
}

const std::vector<std::string> kVerify = {"modify", "10.0.0.100",    "--ip",    "10.0.0.150",
                                          "--mask", "255.255.255.0", "--verify"};
const std::string kRow = "10.0.0.100,10.0.0.150,255.255.255.0,\n";
constexpr std::uint64_t kMacA = 0x02005E100000, kMacB = 0x02005E1000BB;

TEST_F(ModifyVerdicts, EverySecondMacAtOldCountsAndNothingIsSent) {
  // Of a kind the list does not show, the second device still counts.
  {
    DevSim sim({"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00", "--device",
                "ip=10.0.0.100,mac=02:00:5e:10:00:bb,type=HDCAMERA"});
    ASSERT_TRUE(sim.ready()) << sim.error();
    const ProgramRun single = RunCli(With(kVerify, {"--wait", "0.5"}));
    EXPECT_EQ(single.exitCode, 3) << single.out;
    EXPECT_EQ(single.err,
              "telvio-cli: 2 devices answer at 10.0.0.100 (02:00:5E:10:00:00, 02:00:5E:10:00:BB); "
              "nothing was sent (the request would reach them all: give each its own address first, "
            "one at a time, with only one of them connected)\n");
    const ProgramRun plan =
        RunCli({"modify", "--plan", Plan(kRow), "--wait", "0.5", "--format", "json"});
    EXPECT_EQ(plan.exitCode, 3) << plan.err;
    EXPECT_EQ(FirstRow(plan)["reason"].toString(), "old-several-macs");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim.ModifyRequests().size(), 0u);
  }
  // 131,072 replies of other devices between the two answers: more than the list's bound.
  FakePeer peer([](bool) {
    std::vector<FakePeer::Answer> answers;
    answers.push_back({Reply(kMacA, "10.0.0.100"), AddressValue("10.0.0.100")});
    for (std::uint32_t i = 0; i < 131072; ++i) {
      const std::uint32_t ip = AddressValue("10.64.0.0") + i;
      const std::string text = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) +
                               "." + std::to_string((ip >> 8) & 255) + "." +
                               std::to_string(ip & 255);
      answers.push_back({Reply(0x0A0000000000 + i, text), ip});
    }
    // Once the tool has taken the flood in.
    answers.push_back({Reply(kMacB, "10.0.0.100"), AddressValue("10.0.0.100"), 500ms});
    return answers;
  });
  ASSERT_TRUE(peer.ok());
  const ProgramRun flooded = RunCli(With(kVerify, {"--wait", "20", "--settle", "1.5"}));
  EXPECT_EQ(flooded.exitCode, 3) << flooded.out;
  EXPECT_EQ(flooded.err,
            "telvio-cli: 2 devices answer at 10.0.0.100 (02:00:5E:10:00:00, 02:00:5E:10:00:BB); "
            "nothing was sent (the request would reach them all: give each its own address first, "
            "one at a time, with only one of them connected)\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(peer.ModifyRequests(), 0u);
}

TEST_F(ModifyVerdicts, ItsMacAlreadyAtNewOrElsewhereIsAConflict) {
  DevSim sim({"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00", "--device",
              "ip=10.0.0.150,mac=02:00:5e:10:00:00"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const ProgramRun single = RunCli(With(kVerify, {"--wait", "0.5"}));
  EXPECT_EQ(single.exitCode, 3) << single.out;
  EXPECT_EQ(single.err,
            "telvio-cli: 02:00:5E:10:00:00 at 10.0.0.100 also answers at 10.0.0.150 (the new "
            "address): it is not one device at one address; nothing was sent\n");
  const ProgramRun plan =
      RunCli({"modify", "--plan", Plan(kRow), "--wait", "0.5", "--format", "json"});
  EXPECT_EQ(plan.exitCode, 3) << plan.err;
  EXPECT_EQ(FirstRow(plan)["reason"].toString(), "mac-elsewhere");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim.ModifyRequests().size(), 0u);
}

// After the request: a peer at another address claims NEW with the device's MAC while the
// device restarts; or a clone of the device keeps answering at OLD after it moved.
TEST_F(ModifyVerdicts, OnlyTheDeviceItselfFromNewAndGoneFromOldVerifies) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    FakePeer::Answer afterModify;
    std::string err;
  };
  const Case cases[] = {
      {"a peer elsewhere claims NEW",
       {"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00", "--restart-delay", "60000"},
       {Reply(kMacA, "10.0.0.150"), AddressValue("10.0.0.66")},
       "telvio-cli: the device 02:00:5E:10:00:00 does not answer at 10.0.0.150 within 3 s (a "
       "reply with its MAC named 10.0.0.150 but did not come from there with the new mask)\n"},
      {"a clone stays at OLD",
       {"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00"},
       {Reply(kMacA, "10.0.0.100"), AddressValue("10.0.0.100")},
       "telvio-cli: the device 02:00:5E:10:00:00 answers at 10.0.0.150, but its MAC answered at "
       "10.0.0.100 too after that (a clone, or a device that never left and answers late)\n"},
  };
  for (const Case& c : cases) {
    for (const bool plan : {false, true}) {
      DevSim sim(c.sim);
      ASSERT_TRUE(sim.ready()) << sim.error();
      FakePeer peer([&](bool modifySeen) {
        return modifySeen ? std::vector<FakePeer::Answer>{c.afterModify}
                          : std::vector<FakePeer::Answer>{};
      });
      ASSERT_TRUE(peer.ok());
      const ProgramRun run = plan ? RunCli({"modify", "--plan", Plan(kRow), "--wait", "0.5",
                                            "--verify-wait", "3", "--format", "json"})
                                  : RunCli(With(kVerify, {"--wait", "0.5", "--verify-wait", "3"}));
      EXPECT_EQ(run.exitCode, 1) << c.name << (plan ? " (plan) " : " ") << run.err << run.out;
      EXPECT_EQ(sim.ModifyRequests().size(), 1u) << c.name;
      if (plan) {
        EXPECT_FALSE(FirstRow(run)["verified"].toBool(true)) << c.name;
        EXPECT_EQ(FirstRow(run)["verification"].toString(), "not-verified") << c.name;
      } else {
        EXPECT_EQ(run.err, c.err) << c.name;
      }
    }
  }
}

// The device moves, and something else answers at NEW during the wait: a second device that
// moved too, or one that sat there all along but answers too slowly for the search before
// sending; or the device never left OLD and answers there too slowly for a round, while a
// clone with its MAC answers at NEW at once. None of these is verified, however soon the
// device itself answers at NEW.
TEST_F(ModifyVerdicts, EveryReplyOfTheWholeWaitCounts) {
  const std::string shared =
      "the device 02:00:5E:10:00:00 answers at 10.0.0.150, but so does 02:00:5E:10:00:BB: the "
      "address is shared";
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<FakePeer::Answer> afterModify;
    const char* wait;  // long enough for the search before sending to see the device at OLD
    std::string detail;
  };
  const Case cases[] = {
      {"a second device moves to NEW too",
       {"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00"},
       {{Reply(kMacB, "10.0.0.150"), AddressValue("10.0.0.150")}},
       "0.5",
       shared},
      {"a slow device sits at NEW",
       {"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00", "--device",
        "ip=10.0.0.150,mac=02:00:5e:10:00:bb,delay=2500"},
       {},
       "0.5",
       shared},
      {"a slow device stays at OLD while a clone answers at NEW",
       {"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00,delay=1500,modify=ignore"},
       {{Reply(kMacA, "10.0.0.150"), AddressValue("10.0.0.150")}},
       "3",
       "the device 02:00:5E:10:00:00 answers at 10.0.0.150, but its MAC answered at 10.0.0.100 "
       "too after that (a clone, or a device that never left and answers late)"},
  };
  for (const Case& c : cases) {
    for (const bool plan : {false, true}) {
      DevSim sim(c.sim);
      ASSERT_TRUE(sim.ready()) << sim.error();
      FakePeer peer([&](bool modifySeen) {
        return modifySeen ? c.afterModify : std::vector<FakePeer::Answer>{};
      });
      ASSERT_TRUE(peer.ok());
      const ProgramRun run = plan ? RunCli({"modify", "--plan", Plan(kRow), "--wait", c.wait,
                                            "--verify-wait", "5", "--format", "json"})
                                  : RunCli(With(kVerify, {"--wait", c.wait, "--verify-wait", "5"}));
      EXPECT_EQ(run.exitCode, 1) << c.name << (plan ? " (plan) " : " ") << run.err << run.out;
      EXPECT_EQ(sim.ModifyRequests().size(), 1u) << c.name;
      if (plan) {
        EXPECT_EQ(FirstRow(run)["verification"].toString().toStdString(), "not-verified")
            << c.name;
        EXPECT_EQ(FirstRow(run)["detail"].toString().toStdString(), c.detail) << c.name;
      } else {
        EXPECT_EQ(run.err, "telvio-cli: " + c.detail + "\n") << c.name;
      }
    }
  }
}

TEST_F(ModifyVerdicts, AChangeOfTheGatewayAloneIsSentAndCalledUnverifiable) {
  DevSim sim({"--device", "ip=10.0.0.100,mac=02:00:5e:10:00:00"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::vector<std::string> gateway = {"modify",   "10.0.0.100",    "--ip",      "10.0.0.100",
                                            "--mask",   "255.255.255.0", "--gateway", "10.0.0.254",
                                            "--verify", "--wait",        "0.5"};
  const ProgramRun single = RunCli(gateway);
  EXPECT_EQ(single.exitCode, 1);
  EXPECT_NE(single.out.find("sent the modify request for 10.0.0.100"), std::string::npos);
  EXPECT_EQ(single.err,
            "telvio-cli: the change cannot be verified: only the gateway changes, and no reply "
            "carries it\n");
  const std::string rows = "10.0.0.100,10.0.0.100,255.255.255.0,10.0.0.253\n";
  const ProgramRun json =
      RunCli({"modify", "--plan", Plan(rows), "--wait", "0.5", "--format", "json"});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  EXPECT_EQ(FirstRow(json)["decision"].toString(), "send");
  EXPECT_FALSE(FirstRow(json)["verified"].toBool(true));
  EXPECT_EQ(FirstRow(json)["verification"].toString(), "unverifiable");
  const ProgramRun table = RunCli({"modify", "--plan", Plan(rows), "--wait", "0.5"});
  EXPECT_EQ(table.exitCode, 1);
  EXPECT_NE(table.out.find("send      unverifiable  only the gateway changes, and no reply "
                           "carries it: it cannot be verified\n"),
            std::string::npos)
      << table.out;
  EXPECT_EQ(sim.ModifyRequests().size(), 3u);
  // A new mask is in the replies: that change is verified.
  const ProgramRun mask = RunCli({"modify", "10.0.0.100", "--ip", "10.0.0.100", "--mask",
                                  "255.255.0.0", "--verify", "--wait", "0.5", "--verify-wait", "5"});
  EXPECT_EQ(mask.exitCode, 0) << mask.err;
}

TEST_F(ModifyVerdicts, TenThousandOtherDevicesDoNotPushTheDeviceOut) {
  // Device 1 restarts for 14 s, while the others answer every search: more replies than the
  // list holds before it is back.
  DevSim sim({"--count", "10001", "--base-ip", "10.0.0.100", "--restart-delay", "14000"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const ProgramRun run =
      RunCli({"modify", "10.0.0.100", "--ip", "10.0.0.99", "--mask", "255.255.255.0", "--verify",
              "--wait", "1", "--verify-wait", "40"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("the device 02:00:5E:10:00:00 answers at 10.0.0.99\n"), std::string::npos)
      << run.out;
}

TEST_F(ModifyVerdicts, APlanIsPacedSoThatNoRequestIsLostAtAStockBuffer) {
  constexpr std::uint32_t kDevices = 2000;
  DevSim sim(
      {"--count", std::to_string(kDevices), "--base-ip", "10.0.8.1", "--receive-buffer", "212992"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  // A new mask for each device where it is: nothing to probe, every change verifiable.
  std::string rows;
  std::size_t rowCount = 0;
  for (std::uint32_t ip = AddressValue("10.0.8.1"); ip < AddressValue("10.0.8.1") + kDevices;
       ++ip) {
    if ((ip & 255) == 0 || (ip & 255) == 255) continue;  // not a NEW the checks let through
    const std::string text =
        "10.0." + std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
    rows += text + "," + text + ",255.255.0.0,10.0.0.1\n";
    ++rowCount;
  }
  const ProgramRun run = RunCli({"modify", "--plan", Plan(rows), "--yes", "--wait", "2", "--expect",
                                 std::to_string(kDevices), "--format", "csv", "--progress"});
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(sim.ModifyRequests().size(), rowCount);
  // --progress on a pipe: lines, one per step at least.
  for (const char* step :
       {"telvio-cli: searching: ", "telvio-cli: sending: 1 of ", "telvio-cli: verifying: "}) {
    EXPECT_NE(run.err.find(step), std::string::npos) << step << "\n" << run.err;
  }
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

TEST_F(ModifyVerdicts, ProgressIsRewrittenInPlaceOnATerminalOnly) {
  DevSim sim({"--device", "ip=10.0.0.100"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string plan = Plan(kRow);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  const std::vector<std::string> args = {kCli,        "modify", "--plan", plan,
                                         "--dry-run", "--wait", "1"};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, kCli.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string seen;
  char buffer[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 10000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed its end
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(seen.find("\rtelvio-cli: searching: 1 replies\x1b[K"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\rtelvio-cli: probing: 1 new addresses"), std::string::npos) << seen;
  // The line is cleared before the program ends.
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\x1b[K") << seen;
}

}  // namespace
