// ONVIF discovery end to end: the simulator's ONVIF devices in a namespace of their own,
// telvio-cli listing them beside the native ones.
#include <gtest/gtest.h>

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <iterator>
#include <map>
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

}  // namespace
