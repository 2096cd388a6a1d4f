// A host firewall that drops unsolicited inbound UDP (nftables in the test's namespace) and a
// fixed source port with one inbound rule; the refusals of a source port that cannot be used;
// and --interface.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "core/discovery/NetworkSettings.h"
#include "core/net/Net.h"
#include "core/settings/AppSettings.h"
#include "support/BackgroundProgram.h"
#include "support/DevSim.h"
#include "support/NetNs.h"
#include "support/Replies.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;
using testsupport::ProgramRun;
using testsupport::SimNetwork;

constexpr char kNft[] = "/usr/sbin/nft";

ProgramRun RunCli(const std::vector<std::string>& args) {
  return testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, 20s);
}

std::set<std::string> ListedAddresses(const ProgramRun& run) {
  std::set<std::string> listed;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
  for (const auto& d : doc.object()["devices"].toArray()) {
    listed.insert(d.toObject()["ipAddress"].toString().toStdString());
  }
  return listed;
}

// Loads an nftables ruleset into this namespace; the exit status of nft.
int LoadRuleset(const std::string& rules) {
  char path[] = "/tmp/telvio-nft-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = write(fd, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
  close(fd);
  const int status = written ? testsupport::RunProgramToEnd(kNft, {"-f", path}, 10s).exitCode : -1;
  std::remove(path);
  return status;
}

class Firewall : public testsupport::PrivateNamespaceTest {
 protected:
  void TearDown() override {
    if (access(kNft, X_OK) == 0) testsupport::RunProgramToEnd(kNft, {"flush", "ruleset"}, 10s);
    PrivateNamespaceTest::TearDown();
  }
};

TEST_F(Firewall, InboundRuleForTheSourcePortLetsRepliesIn) {
  if (access(kNft, X_OK) != 0) GTEST_SKIP() << "nftables is not installed (scripts/install-deps)";
  DevSim sim({"--device", "ip=10.77.0.51,reply=unicast", "--device",
              "ip=10.77.0.52,reply=broadcast", "--device", "ip=10.77.0.53,reply=subnet"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  // A host firewall's usual input policy: only what belongs to a tracked connection.
  ASSERT_EQ(LoadRuleset("table inet host {\n"
                        "  chain input {\n"
                        "    type filter hook input priority 0; policy drop;\n"
                        "    ct state established,related accept\n"
                        "    iif lo accept\n"
                        "    udp dport 40000 accept\n"
                        "  }\n"
                        "}\n"),
            0);
  const std::vector<std::string> search{"search", "--wait", "0.5", "--format", "json", "--all"};
  // An ephemeral port: every reply is dropped, the unicast one too (a reply to a broadcast
  // matches no tracked connection).
  EXPECT_EQ(ListedAddresses(RunCli(search)), std::set<std::string>{});
  std::vector<std::string> fixed = search;
  fixed.insert(fixed.end(), {"--source-port", "40000"});
  EXPECT_EQ(ListedAddresses(RunCli(fixed)),
            (std::set<std::string>{"10.77.0.51", "10.77.0.52", "10.77.0.53"}));
  EXPECT_EQ(sim.Received().size(), 2u);
}

TEST_F(Firewall, SharedSourcePortNamesTheInterfaceEachBroadcastCameIn) {
  DevSim first({"--device", "ip=10.77.0.51,reply=broadcast"},
               SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  DevSim second({"--device", "ip=172.20.0.52,reply=broadcast"},
                SimNetwork{{{"172.20.0.1/24", "172.20.0.52/24"}}});
  ASSERT_TRUE(first.ready() && second.ready());
  const ProgramRun run =
      RunCli({"search", "--wait", "0.5", "--format", "json", "--all", "--source-port", "40001"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonArray devices =
      QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["devices"].toArray();
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& d : devices) {
    seen.insert({d.toObject()["ipAddress"].toString().toStdString(),
                 d.toObject()["localAddress"].toString().toStdString()});
  }
  EXPECT_EQ(devices.size(), 2) << run.out;
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"10.77.0.51", "10.77.0.1"},
                                                                 {"172.20.0.52", "172.20.0.1"}}));
  EXPECT_EQ(first.Received()[0].from.substr(first.Received()[0].from.find(':')), ":40001");
}

TEST_F(Firewall, SourcePortThatCannotBeUsedIsRefusedAndNothingIsSent) {
  DevSim sim({"--count", "1", "--base-ip", "10.77.0.51"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const platform::SOCKET taken = platform::OpenUdpSocket();
  ASSERT_TRUE(platform::Bind(taken, 0x0A4D0001u, 40002));  // 10.77.0.1:40002
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"search", "--source-port", "6789"},
       4,
       "telvio-cli: --source-port: port 6789 is the devices' own port; nothing was sent\n"},
      {{"search", "--source-port", "40002"},
       4,
       "telvio-cli: --source-port: port 40002 is in use; nothing was sent\n"},
      {{"modify", "10.77.0.51", "--ip", "10.77.0.60", "--mask", "255.255.255.0", "--source-port",
        "40002"},
       4,
       "telvio-cli: --source-port: port 40002 is in use; nothing was sent\n"},
      {{"search", "--source-port", "0"},
       2,
       "telvio-cli: --source-port: not a port from 1 to 65535: 0 (see telvio-cli --help)\n"},
      {{"search", "--interface", "nosuch0"},
       4,
       "telvio-cli: --interface nosuch0: no such interface; nothing was sent\n"},
      // Loopback has an IPv4 address, and is still never used.
      {{"search", "--interface", "lo"},
       4,
       "telvio-cli: --interface lo: the loopback interface: devices never answer on loopback, "
       "and the search goes out only from the addresses of other interfaces; nothing was "
       "sent\n"},
      {{"watch", "--interface", "127.0.0.1"},
       4,
       "telvio-cli: --interface 127.0.0.1: a loopback address: devices never answer on "
       "loopback, and the search goes out only from the addresses of other interfaces; nothing "
       "was sent\n"},
      {{"modify", "10.77.0.51", "--dhcp", "--interface", "10.9.9.9"},
       4,
       "telvio-cli: --interface 10.9.9.9: not a local IPv4 address; nothing was sent\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[2];
    EXPECT_EQ(run.err, c.err);
  }
  // Below 1024 without privilege: the same process without any capability.
  const ProgramRun low =
      testsupport::RunProgramToEnd("/usr/bin/setpriv",
                                   {"--bounding-set=-all", "--inh-caps=-all", "--",
                                    TELVIO_BIN_DIR "/telvio-cli", "search", "--source-port", "80"},
                                   20s);
  EXPECT_EQ(low.exitCode, 4);
  EXPECT_EQ(low.err,
            "telvio-cli: --source-port: port 80 is below 1024 and needs privilege; nothing was "
            "sent\n");
  EXPECT_TRUE(sim.Received().empty());
  platform::closesocket(taken);
}

// Any local user may bind any abstract name: another user's sockets on the claim's names (the
// per-user one of this user included) neither block this user's port nor make telvio say that
// another telvio process holds it.
TEST_F(Firewall, AnotherUsersSocketOnTheClaimNameIsNoClaim) {
  DevSim sim({"--count", "1", "--base-ip", "10.77.0.51"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string uid = std::to_string(::geteuid());
  const std::string script =
      "import socket, sys, time\n"
      "held = []\n"
      "for name in ('telvio/udp-source-port/40005', 'telvio/udp-source-port/" + uid +
      "/40005'):\n"
      "    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):\n"
      "        s = socket.socket(socket.AF_UNIX, kind)\n"
      "        s.bind('\\0' + name)\n"
      "        if kind == socket.SOCK_STREAM: s.listen(1)\n"
      "        held.append(s)\n"
      "print('ready', flush=True)\n"
      "time.sleep(600)\n";
  testsupport::BackgroundProgram squatter(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                           "/usr/bin/python3", "-c", script});
  while (squatter.Read("out").find("ready") == std::string::npos) {
    if (::kill(squatter.pid(), 0) != 0 || !squatter.Read("err").empty()) {
      GTEST_SKIP() << "cannot run a program as another user here: " << squatter.Read("err");
    }
    std::this_thread::sleep_for(50ms);
  }
  const ProgramRun run =
      RunCli({"search", "--source-port", "40005", "--wait", "1", "--format", "json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ListedAddresses(run), (std::set<std::string>{"10.77.0.51"})) << run.out;
  squatter.Stop(SIGKILL);
}

TEST_F(Firewall, InterfaceLimitsSearchingAndSendingToItsAddresses) {
  DevSim sim({"--device", "ip=10.77.0.51,reply=broadcast"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}, {"172.20.0.1/24", "172.20.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string second = sim.testInterfaces()[1];
  const auto interfaces = [](const ProgramRun& run) {
    std::set<std::string> out;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
    for (const auto& a : doc.object()["interfaces"].toArray()) {
      out.insert(a.toString().toStdString());
    }
    return out;
  };
  const ProgramRun byName =
      RunCli({"search", "--wait", "0.3", "--format", "json", "--interface", second});
  ASSERT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(interfaces(byName), std::set<std::string>{"172.20.0.1"});
  ASSERT_TRUE(sim.WaitForReceived(1));
  EXPECT_EQ(sim.Received().size(), 1u);
  EXPECT_EQ(sim.Received()[0].interface, sim.simInterfaces()[1]);

  const ProgramRun both = RunCli({"search", "--wait", "0.3", "--format", "json", "--interface",
                                  "10.77.0.1", "--interface", second});
  EXPECT_EQ(interfaces(both), (std::set<std::string>{"10.77.0.1", "172.20.0.1"}));

  const ProgramRun modify = RunCli({"modify", "10.77.0.51", "--ip", "10.77.0.60", "--mask",
                                    "255.255.255.0", "--interface", "10.77.0.1"});
  ASSERT_EQ(modify.exitCode, 0) << modify.err;
  ASSERT_TRUE(sim.WaitForEvent("modify applied"));
  const auto requests = sim.ModifyRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].interface, sim.simInterfaces()[0]);
}

// The port's listener at 255.255.255.255 hears the broadcasts of every interface: with
// --interface only those arriving on the chosen one are listed.
TEST_F(Firewall, InterfaceAlsoLimitsTheBroadcastsHeard) {
  const std::string chosen = testsupport::AddTestAddress("10.77.0.1/24");
  const std::string other = testsupport::AddTestAddress("172.20.0.1/24");
  ASSERT_FALSE(chosen.empty() || other.empty());
  // A device's broadcast reply to the port, out of one interface and back in through it.
  std::atomic<bool> stop{false};
  const auto sendOn = [&](const std::string& device, const char* ip, std::uint8_t mac) {
    return std::thread([&stop, device, ip, mac] {
      const platform::SOCKET socket = platform::OpenUdpSocket();
      platform::EnableBroadcast(socket);
      setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                 static_cast<socklen_t>(device.size()));
      const auto reply = testsupport::MakeReply({.ip = ip, .macLast = mac});
      while (!stop) {
        platform::SendTo(socket, reply, platform::INADDR_BROADCAST_VALUE, 40007);
        std::this_thread::sleep_for(20ms);
      }
      platform::closesocket(socket);
    });
  };
  std::thread onChosen = sendOn(chosen, "10.77.0.51", 1);
  std::thread onOther = sendOn(other, "172.20.0.51", 2);
  const ProgramRun run = RunCli({"search", "--wait", "0.5", "--format", "json", "--source-port",
                                 "40007", "--interface", chosen});
  stop = true;
  onChosen.join();
  onOther.join();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> listed;
  for (const auto& d :
       QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["devices"].toArray()) {
    listed.insert(d.toObject()["ipAddress"].toString().toStdString() + " on " +
                  d.toObject()["localAddress"].toString().toStdString());
  }
  EXPECT_EQ(listed, std::set<std::string>{"10.77.0.51 on 10.77.0.1"});
}

TEST_F(Firewall, VerboseTellsTheBufferGrantedOnEverySocket) {
  ASSERT_FALSE(testsupport::AddTestAddress("10.77.0.1/24").empty());
  const ProgramRun run = RunCli({"search", "--wait", "0.1", "--verbose", "--receive-buffer",
                                 "212992", "--source-port", "40003"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Forced where permitted (the tests run with CAP_NET_ADMIN in their namespace), so exactly
  // the stock size, which the kernel counts twice.
  EXPECT_EQ(run.err,
            "telvio-cli: socket 10.77.0.1:40003: receive buffer 425984 bytes as the kernel "
            "counts it (asked for 212992)\n"
            "telvio-cli: broadcast listener 255.255.255.255:40003: receive buffer 425984 bytes "
            "as the kernel counts it (asked for 212992)\n"
            "telvio-cli: broadcast listener 10.77.0.255:40003: receive buffer 425984 bytes as "
            "the kernel counts it (asked for 212992)\n");
}

class WindowSourcePort : public testsupport::AddressedNamespaceTest {
 protected:
  WindowSourcePort() : AddressedNamespaceTest({"10.77.0.1/24"}) {}
  std::string WriteSettings(const std::string& text) {
    char path[] = "/tmp/telvio-ini-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    files_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const auto& f : files_) std::remove(f.c_str());
    AddressedNamespaceTest::TearDown();
  }
  std::vector<std::string> files_;
};

TEST_F(WindowSourcePort, SettingIsUsedOrRefusedWithItsReason) {
  const platform::SOCKET taken = platform::OpenUdpSocket();
  ASSERT_TRUE(platform::Bind(taken, platform::INADDR_ANY_VALUE, 40005));
  struct Case {
    std::string ini;
    std::uint16_t port;  // 0: ephemeral
    std::string problem;  // the reason the window words
  };
  const std::vector<Case> cases = {
      {"[network]\nsourceport = 40004\n", 40004, ""},
      {"[Network]\nSourcePort=6789\n", 0,
       "[Network] SourcePort=6789: port 6789 is the devices' own port; using ports the "
       "system chooses"},
      {"[Network]\nSourcePort=40005\n", 0,
       "[Network] SourcePort=40005: port 40005 is in use; using ports the system "
       "chooses"},
      {"[Network]\nSourcePort=70000\n", 0,
       "[Network] SourcePort=70000: not a port from 1 to 65535; using ports the system "
       "chooses"},
      // A value shown in the line and the box shows no terminal control.
      {"[Network]\nSourcePort=80\x1b[2J\n", 0,
       "[Network] SourcePort=80?[2J: not a port from 1 to 65535; using ports the system chooses"},
      {"[ListCtrls]\n1000=00\n", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const discovery::SocketSettings settings =
        discovery::WindowSocketSettings(platform::AppSettings(WriteSettings(c.ini)), &problems);
    EXPECT_EQ(problems, c.problem.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.problem})
        << c.ini;
    EXPECT_EQ(settings.sourcePort, c.port) << c.ini;
    discovery::DiscoveryEngine engine;
    engine.InitializeDiscovery();
    engine.ApplySocketSettings(settings);
    engine.RefreshInterfaceSockets();
    const auto sockets = engine.ReportSockets();
    // The interface socket and its listeners at 255.255.255.255 and the subnet broadcast.
    ASSERT_EQ(sockets.size(), 3u) << c.ini;
    if (c.port != 0) {
      EXPECT_EQ(sockets[0].port, c.port);
    }
    EXPECT_NE(sockets[0].port, 0);
    EXPECT_EQ(sockets[1].port, sockets[0].port);
    EXPECT_EQ(sockets[2].port, sockets[0].port);
  }
  platform::closesocket(taken);
}

}  // namespace
