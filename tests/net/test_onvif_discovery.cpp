// ONVIF discovery end to end: the simulator's ONVIF devices in a namespace of their own,
// telvio-cli listing them beside the native ones.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <net/if.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/BackgroundProgram.h"
#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using testsupport::DevSim;
using testsupport::ParseJson;
using testsupport::SimNetwork;
using namespace std::chrono_literals;

testsupport::ProgramRun RunCli(const std::vector<std::string>& args) {
  return testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, 30s);
}

class OnvifDiscovery : public testsupport::PrivateNamespaceTest {
 protected:
  void StartSim(std::vector<std::string> args) {
    sim_ = std::make_unique<DevSim>(std::move(args), SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  // The rows of a JSON search, by IP address.
  std::map<QString, QJsonObject> Search(std::vector<std::string> extra) {
    std::vector<std::string> args = {"search", "--wait", "1.5", "--format", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject root = ParseJson(run.out);
    EXPECT_EQ(root["schemaVersion"].toInt(), 2);
    std::map<QString, QJsonObject> byIp;
    for (const auto device : root["devices"].toArray()) {
      byIp[device.toObject()["ipAddress"].toString()] = device.toObject();
    }
    EXPECT_EQ(byIp.size(), static_cast<std::size_t>(root["devices"].toArray().size()));
    return byIp;
  }
  std::unique_ptr<DevSim> sim_;
};

// Odd prefixes, repeated answers from an ephemeral port, answers spread over half a second:
// each device once; one that answers both protocols at one address is one row of both.
TEST_F(OnvifDiscovery, SearchListsBothKindsOneRowPerDevice) {
  StartSim({"--count", "2", "--base-ip", "10.77.0.100", "--device", "ip=10.77.0.200,name=Both",
            "--onvif-count", "3", "--onvif-base-ip", "10.77.0.200", "--onvif-http", "8080",
            "--onvif-repeat", "3", "--onvif-prefixes", "odd", "--onvif-ephemeral-port",
            "--onvif-delay", "500", "--onvif-hardware", "Dome X", "--onvif-no-announce"});
  auto rows = Search({});
  ASSERT_EQ(rows.size(), 5u);
  const QJsonObject onvif = rows["10.77.0.201"];
  EXPECT_EQ(onvif["protocol"].toString(), "onvif");
  EXPECT_EQ(onvif["model"].toString(), "ONVIF Dome X");
  EXPECT_EQ(onvif["deviceName"].toString(), "Onvif 0002");
  EXPECT_EQ(onvif["httpPort"].toInt(), 8080);
  EXPECT_TRUE(onvif["rtspPort"].isNull());
  EXPECT_EQ(onvif["mac"].toString(), "");
  EXPECT_EQ(onvif["endpoint"].toString(), "urn:uuid:5e1c0000-0000-4000-8000-000000000002");
  EXPECT_EQ(onvif["xaddrs"].toArray(),
            QJsonArray{"http://10.77.0.201:8080/onvif/device_service"});
  EXPECT_EQ(onvif["localAddress"].toString(), "10.77.0.1");
  const QJsonObject both = rows["10.77.0.200"];
  EXPECT_EQ(both["protocol"].toString(), "both");
  EXPECT_EQ(both["deviceName"].toString(), "Both");
  EXPECT_EQ(both["endpoint"].toString(), "urn:uuid:5e1c0000-0000-4000-8000-000000000001");
  EXPECT_EQ(rows["10.77.0.101"]["protocol"].toString(), "native");
  EXPECT_EQ(rows["10.77.0.101"]["xaddrs"].toArray(), QJsonArray{});

  rows = Search({"--protocol", "native"});
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["10.77.0.200"]["protocol"].toString(), "native");
  rows = Search({"--protocol", "onvif", "--expect", "3"});
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["10.77.0.200"]["protocol"].toString(), "onvif");
}

// Without XAddrs the answer's source names the address; no port is known.
TEST_F(OnvifDiscovery, WithoutXAddrsTheSourceAddressIsListed) {
  StartSim({"--count", "0", "--onvif-count", "1", "--onvif-base-ip", "10.77.0.210",
            "--onvif-no-xaddrs", "--onvif-no-announce"});
  const auto rows = Search({"--expect", "1"});
  ASSERT_EQ(rows.size(), 1u);
  const QJsonObject row = rows.begin()->second;
  EXPECT_EQ(row["ipAddress"].toString(), "10.77.0.210");
  EXPECT_TRUE(row["httpPort"].isNull());
  EXPECT_EQ(row["xaddrs"].toArray(), QJsonArray{});
}

// The events of a jsonl watch so far, as "event protocol endpoint ipAddress".
std::vector<std::string> WatchEvents(const testsupport::BackgroundProgram& watch) {
  std::vector<std::string> events;
  std::istringstream lines(watch.Read("out"));
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    events.push_back((e["event"].toString() + " " + e["protocol"].toString() + " " +
                      e["endpoint"].toString() + " " + e["ipAddress"].toString())
                         .toStdString());
  }
  return events;
}

// Polls until the watch has printed `count` events (or a generous bound has passed).
std::vector<std::string> AwaitWatchEvents(const testsupport::BackgroundProgram& watch,
                                          std::size_t count) {
  const auto bound = std::chrono::steady_clock::now() + 30s;
  auto events = WatchEvents(watch);
  while (events.size() < count && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(50ms);
    events = WatchEvents(watch);
  }
  return events;
}

// Whether some socket of this namespace has joined 239.255.255.250 (polled, generous bound).
bool AwaitGroupMember() {
  const auto bound = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::ifstream igmp("/proc/net/igmp");
    const std::string text((std::istreambuf_iterator<char>(igmp)), std::istreambuf_iterator<char>());
    if (text.find("FAFFFFEF") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class OnvifWatch : public testsupport::AddressedNamespaceTest {
 protected:
  OnvifWatch() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
};

// Rounds a minute apart: after the first (empty) round only a Hello can make a device appear
// and only a Bye can make it gone before the next round.
TEST_F(OnvifWatch, HelloIsAppearedAndByeIsGone) {
  testsupport::BackgroundProgram watch(
      TELVIO_BIN_DIR "/telvio-cli",
      {"watch", "--interval", "60", "--format", "jsonl", "--protocol", "onvif"});
  // The watch's first probe goes out before the device exists; the device starts once the
  // watch is a member of the group (so that it hears the Hello).
  ASSERT_TRUE(AwaitGroupMember());
  DevSim sim({"--count", "0", "--onvif-count", "1", "--onvif-base-ip", "10.0.0.210"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  ASSERT_TRUE(sim.WaitForEvent("onvif hello"));
  auto events = AwaitWatchEvents(watch, 1);
  const std::string device = "onvif urn:uuid:5e1c0000-0000-4000-8000-000000000001 10.0.0.210";
  ASSERT_EQ(events, std::vector<std::string>{"appeared " + device}) << watch.Read("err");
  EXPECT_EQ(sim.Stop(), 0);
  events = AwaitWatchEvents(watch, 2);
  EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Read("err");
  EXPECT_EQ(events, (std::vector<std::string>{"appeared " + device, "gone " + device}));
}

// Programs no one here wrote, as peers: Debian's onvif-util and wsdd, the npm onvif client
// (tests/onvif-peers, installed by scripts/install-deps).

// The program's path from PATH; empty when it is not installed.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/usr/sbin:/bin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

const std::string kNodePeer = TELVIO_SOURCE_DIR "/tests/onvif-peers/discover.js";
const std::string kNodeNetwork = TELVIO_SOURCE_DIR "/tests/onvif-peers/network.js";
const std::string kWsddUuid = "3f2e6a10-7d1c-4b5e-9a0f-1c2d3e4f5a6b";

class OnvifPeers : public testsupport::PrivateNamespaceTest {
 protected:
  void SetUp() override {
    PrivateNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    onvifUtil_ = Which("onvif-util");
    wsdd_ = Which("wsdd");
    node_ = Which("node");
    const bool npmClient =
        access(TELVIO_SOURCE_DIR "/tests/onvif-peers/node_modules/onvif", R_OK) == 0;
    if (onvifUtil_.empty() || wsdd_.empty() || node_.empty() || !npmClient) {
      const std::string missing = "onvif-util, wsdd, node or tests/onvif-peers/node_modules "
                                  "missing: run scripts/install-deps";
      // Continuous integration installs them: there a missing peer is a failure.
      if (std::getenv("CI") != nullptr) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
  }
  std::string onvifUtil_, wsdd_, node_;
};

// A socket of the test's own in the WS-Discovery group on `interface`; -1 on failure.
int JoinGroup(const std::string& interface) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(3702);
  ip_mreqn request{};
  inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
  request.imr_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Waits (generous bound) for a datagram on `fd` that holds every one of `texts`.
bool AwaitDatagram(int fd, const std::vector<std::string>& texts) {
  const auto bound = std::chrono::steady_clock::now() + 30s;
  std::vector<char> buffer(65536);
  while (std::chrono::steady_clock::now() < bound) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) continue;
    const std::string datagram(buffer.data(), static_cast<std::size_t>(n));
    bool all = true;
    for (const auto& text : texts) all = all && datagram.find(text) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// The simulator's two ONVIF devices and one native device behind a link, wsdd announcing a
// computer beside them. onvif-util and the npm client find the two cameras and read their
// device information and network interfaces; telvio-cli lists exactly those two beside the
// native one, and its watch says nothing of wsdd.
TEST_F(OnvifPeers, ThirdPartyClientsAndTelvioListTheSameCameras) {
  DevSim sim({"--count", "1", "--base-ip", "10.77.0.100", "--onvif-count", "2",
              "--onvif-base-ip", "10.77.0.200"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string testIf = sim.testInterfaces()[0], simIf = sim.simInterfaces()[0];
  // The devices' HTTP services are reached at their addresses; the clients send their probes
  // without choosing an interface, which needs a multicast route (a real host's default route).
  for (const char* address : {"10.77.0.200/24", "10.77.0.201/24"}) {
    ASSERT_EQ(sim.RunIpInside({"addr", "add", address, "dev", simIf}), 0);
  }
  ASSERT_EQ(sim.RunIpInside({"route", "add", "224.0.0.0/4", "dev", simIf}), 0);
  ASSERT_EQ(testsupport::RunIp({"route", "add", "224.0.0.0/4", "dev", testIf}), 0);

  testsupport::BackgroundProgram watch(TELVIO_BIN_DIR "/telvio-cli",
                                       {"watch", "--interval", "60", "--format", "jsonl"});
  auto events = AwaitWatchEvents(watch, 3);
  ASSERT_EQ(events.size(), 3u) << watch.Read("err");

  // wsdd in the simulator's namespace, at its first address there (10.77.0.51).
  const int observer = JoinGroup(testIf);
  ASSERT_GE(observer, 0);
  testsupport::BackgroundProgram wsdd(Which("nsenter"),
                                      {"-t", std::to_string(sim.pid()), "-n", wsdd_, "-i", simIf,
                                       "-4", "-n", "wsdhost", "-U", kWsddUuid});
  const bool heard = AwaitDatagram(observer, {kWsddUuid, "discovery/Hello"});
  close(observer);
  ASSERT_TRUE(heard) << wsdd.Read("err");

  const std::set<std::string> cameras = {"10.77.0.200", "10.77.0.201"};

  // telvio-cli: the cameras and the native device, nothing of wsdd.
  const auto run = RunCli({"search", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> telvioOnvif, telvioNative;
  for (const auto device : ParseJson(run.out)["devices"].toArray()) {
    const QJsonObject row = device.toObject();
    (row["protocol"].toString() == "native" ? telvioNative : telvioOnvif)
        .insert(row["ipAddress"].toString().toStdString());
    EXPECT_EQ(run.out.find(kWsddUuid), std::string::npos);
  }
  EXPECT_EQ(telvioOnvif, cameras);
  EXPECT_EQ(telvioNative, std::set<std::string>{"10.77.0.100"});

  // onvif-util: discovery, then device information and network settings of each camera.
  const auto all = testsupport::RunProgramToEnd(onvifUtil_, {"-a"}, 60s);
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_NE(all.out.find("Found 2 cameras"), std::string::npos) << all.out;
  std::set<std::string> utilFound;
  std::istringstream lines(all.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("10.77.", 0) == 0) utilFound.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(utilFound, cameras) << all.out;
  for (const std::string& camera : cameras) {
    const auto session = testsupport::RunProgramToEnd(
        "/bin/sh",
        {"-c", "printf 'get network\\nquit\\n' | \"$0\" -u admin -p admin \"$1\"", onvifUtil_,
         camera},
        60s);
    EXPECT_EQ(session.exitCode, 0) << session.err;
    const std::string name = camera == "10.77.0.200" ? "Onvif 0001" : "Onvif 0002";
    EXPECT_NE(session.out.find("name:   " + name + " SIM-ONVIF"), std::string::npos)
        << session.out;
    EXPECT_NE(session.out.find("IP Address: " + camera), std::string::npos) << session.out;
    EXPECT_NE(session.out.find("DHCP:       NO"), std::string::npos) << session.out;
  }

  // The npm client: discovery, GetDeviceInformation, GetNetworkInterfaces.
  const auto npm = testsupport::RunProgramToEnd(node_, {kNodePeer, "3000"}, 60s);
  ASSERT_EQ(npm.exitCode, 0) << npm.err;
  std::set<std::string> npmFound;
  for (const auto device : ParseJson(npm.out)["devices"].toArray()) {
    const QJsonObject d = device.toObject();
    const std::string address = d["address"].toString().toStdString();
    npmFound.insert(address);
    EXPECT_TRUE(d["error"].isUndefined()) << npm.out;
    EXPECT_EQ(d["manufacturer"].toString(), "Telvio Simulator");
    EXPECT_EQ(d["model"].toString(), "SIM-ONVIF");
    EXPECT_EQ(d["ipv4"].toString().toStdString(), address);
    EXPECT_EQ(d["mac"].toString(), address == "10.77.0.200" ? "02:00:5e:20:00:00"
                                                           : "02:00:5e:20:00:01");
  }
  EXPECT_EQ(npmFound, cameras) << npm.out;
  EXPECT_EQ(npmFound, telvioOnvif);
  EXPECT_EQ(utilFound, telvioOnvif);

  // The simulator's Bye comes after wsdd's Hello: once both cameras are gone, the watch has
  // read wsdd's announcement and listed nothing for it.
  EXPECT_EQ(sim.Stop(), 0);
  events = AwaitWatchEvents(watch, 5);
  EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Read("err");
  wsdd.Stop(SIGTERM);
  EXPECT_EQ(watch.Read("out").find(kWsddUuid), std::string::npos) << watch.Read("out");
  std::multiset<std::string> kinds;
  for (const auto& e : events) kinds.insert(e.substr(0, e.find(' ')));
  EXPECT_EQ(kinds, (std::multiset<std::string>{"appeared", "appeared", "appeared", "gone", "gone"}))
      << watch.Read("out");
}

// The credentials in the environment, for the npm client and telvio-cli alike, while it lives.
struct EnvironmentCredentials {
  EnvironmentCredentials(const char* user, const char* password) {
    setenv("TELVIO_ONVIF_USER", user, 1);
    setenv("TELVIO_ONVIF_PASSWORD", password, 1);
  }
  ~EnvironmentCredentials() {
    unsetenv("TELVIO_ONVIF_USER");
    unsetenv("TELVIO_ONVIF_PASSWORD");
  }
};

// The npm client changes a camera's address with credentials and the camera moves; telvio-cli
// finds it there and changes it again, verified; the npm client reads that address from it.
TEST_F(OnvifPeers, NpmClientAndTelvioChangeOneCameraInTurn) {
  constexpr char kPassword[] = "Circle of 7 lions";
  DevSim sim({"--count", "0", "--onvif-count", "1", "--onvif-base-ip", "10.77.0.200",
              "--onvif-hold-addresses", "--onvif-password", kPassword, "--onvif-restart-delay",
              "500"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const EnvironmentCredentials credentials("admin", kPassword);
  const auto npm = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kNodeNetwork);
    const auto run = testsupport::RunProgramToEnd(node_, args, 60s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject answer = ParseJson(run.out);
    EXPECT_TRUE(answer["error"].isUndefined()) << run.out;
    return answer;
  };

  const QJsonObject set = npm({"10.77.0.200", "80", "10.77.0.150", "24"});
  EXPECT_EQ(set["ipv4"].toString(), "10.77.0.200");
  EXPECT_EQ(set["rebootNeeded"].toBool(true), false);
  // The npm client authenticates with a UsernameToken.
  ASSERT_TRUE(sim.WaitForEvent("onvif set device=10.77.0.200 new=10.77.0.150/24 reboot-needed=0 "
                               "auth=token", 30s))
      << sim.Stderr();
  ASSERT_TRUE(sim.WaitForEvent("onvif up device=10.77.0.150", 30s)) << sim.Stderr();

  const auto search = RunCli({"search", "--protocol", "onvif", "--wait", "1.5", "--format", "json"});
  ASSERT_EQ(search.exitCode, 0) << search.err;
  const QJsonArray rows = ParseJson(search.out)["devices"].toArray();
  ASSERT_EQ(rows.size(), 1) << search.out;
  EXPECT_EQ(rows[0].toObject()["ipAddress"].toString(), "10.77.0.150");
  EXPECT_EQ(rows[0].toObject()["endpoint"].toString(),
            "urn:uuid:5e1c0000-0000-4000-8000-000000000001");

  const auto modify = testsupport::RunProgramToEnd(
      TELVIO_BIN_DIR "/telvio-cli",
      {"modify", "10.77.0.150", "--ip", "10.77.0.160", "--mask", "255.255.255.0", "--verify",
       "--wait", "1", "--verify-wait", "4"},
      60s);
  EXPECT_EQ(modify.exitCode, 0) << modify.err;
  EXPECT_NE(modify.out.find("(02:00:5E:20:00:00) answers at 10.77.0.160\n"), std::string::npos)
      << modify.out;
  EXPECT_EQ(modify.out.find(kPassword), std::string::npos);
  EXPECT_EQ(modify.err.find(kPassword), std::string::npos);

  const QJsonObject read = npm({"10.77.0.160", "80"});
  EXPECT_EQ(read["ipv4"].toString(), "10.77.0.160");
  EXPECT_EQ(read["prefix"].toInt(), 24);
  EXPECT_EQ(read["mac"].toString(), "02:00:5e:20:00:00");
}

}  // namespace
