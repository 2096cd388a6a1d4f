// How replies reach telvio-cli on real links: the simulator in a namespace of its own behind
// veth pairs, devices answering by unicast, by 255.255.255.255 or by their subnet broadcast,
// devices on another subnet with no route back, the reverse-path filter, and a process
// without any capability.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;
using testsupport::SimNetwork;

testsupport::ProgramRun RunCli(std::vector<std::string> args, const std::string& wrapper = "") {
  if (wrapper.empty()) {
    return testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, 20s);
  }
  // setpriv with an empty bounding set: the program runs with no capability at all.
  args.insert(args.begin(),
              {"--bounding-set=-all", "--inh-caps=-all", "--", TELVIO_BIN_DIR "/telvio-cli"});
  return testsupport::RunProgramToEnd(wrapper, args, 20s);
}

// ipAddress -> localAddress of every listed device (a device listed twice fails the test).
std::map<std::string, std::string> Listed(const testsupport::ProgramRun& run) {
  std::map<std::string, std::string> listed;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out;
  for (const auto& value : doc.object()["devices"].toArray()) {
    const QJsonObject device = value.toObject();
    const std::string ip = device["ipAddress"].toString().toStdString();
    EXPECT_EQ(listed.count(ip), 0u) << ip << " listed twice";
    listed[ip] = device["localAddress"].toString().toStdString();
  }
  return listed;
}

std::map<std::string, std::string> Search(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"search", "--wait", "0.5", "--format", "json"};
  args.insert(args.end(), extra.begin(), extra.end());
  return Listed(RunCli(args));
}

using Devices = std::map<std::string, std::string>;

class ReplyPaths : public testsupport::PrivateNamespaceTest {
 protected:
  // A simulator alone in its namespace behind one link: the tool's end 10.77.0.1/24, the
  // simulator's end simAddress.
  std::unique_ptr<DevSim> StartBehindLink(std::vector<std::string> args,
                                          const std::string& simAddress,
                                          const std::string& testAddress = "10.77.0.1/24") {
    auto sim = std::make_unique<DevSim>(std::move(args), SimNetwork{{{testAddress, simAddress}}});
    EXPECT_TRUE(sim->ready()) << sim->error();
    return sim;
  }
};

struct PathCase {
  const char* path;
};

class EachReplyPath : public ReplyPaths, public ::testing::WithParamInterface<PathCase> {};

TEST_P(EachReplyPath, DeviceOnTheToolsSubnetIsListedWithTheAddressItAnswered) {
  const std::string path = GetParam().path;
  auto sim = StartBehindLink({"--device", "ip=10.77.0.51,reply=" + path}, "10.77.0.51/24");
  ASSERT_TRUE(sim->ready());
  // --all: a reply read on two sockets would show twice.
  EXPECT_EQ(Search({"--all"}), (Devices{{"10.77.0.51", "10.77.0.1"}}));
  // The search crossed the link; the reply went back the way asked for.
  ASSERT_EQ(sim->Received().size(), 1u);
  EXPECT_EQ(sim->Received()[0].interface, sim->simInterfaces()[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, EachReplyPath,
                         ::testing::Values(PathCase{"unicast"}, PathCase{"broadcast"},
                                           PathCase{"subnet"}),
                         [](const auto& param) { return std::string(param.param.path); });

TEST_F(ReplyPaths, DeviceOnAnotherSubnetIsHeardOnlyWhenItBroadcasts) {
  auto sim = StartBehindLink(
      {"--device", "ip=192.168.1.64,reply=broadcast", "--device", "ip=192.168.1.65,reply=unicast"},
      "192.168.1.64/24");
  ASSERT_TRUE(sim->ready());
  // No route back from 192.168.1.0/24 to the tool: the unicast answer cannot leave.
  EXPECT_EQ(Search(), (Devices{{"192.168.1.64", "10.77.0.1"}}));
  sim->Stop();
  EXPECT_TRUE(sim->WaitForEvent("exit sent=1 lost=1")) << sim->Events().back();
}

TEST_F(ReplyPaths, StrictishReversePathFilterNeedsARouteToTheDevicesSubnet) {
  auto sim = StartBehindLink({"--device", "ip=192.168.1.64,reply=broadcast"}, "192.168.1.64/24");
  ASSERT_TRUE(sim->ready());
  const std::string link = sim->testInterfaces()[0];
  ASSERT_TRUE(testsupport::SetSysctl("net/ipv4/conf/all/rp_filter", "2"));
  ASSERT_TRUE(testsupport::SetSysctl("net/ipv4/conf/" + link + "/rp_filter", "2"));
  // The kernel drops the reply before any socket sees it...
  EXPECT_EQ(Search(), Devices{});
  // ... until some route leads to the device's subnet through that interface.
  ASSERT_EQ(testsupport::RunIp({"route", "add", "192.168.1.0/24", "dev", link}), 0);
  EXPECT_EQ(Search(), (Devices{{"192.168.1.64", "10.77.0.1"}}));
  testsupport::SetSysctl("net/ipv4/conf/all/rp_filter", "0");
}

TEST_F(ReplyPaths, ModifyReachesADeviceOnAnotherSubnetAndTheNextSearchFindsItMoved) {
  auto sim = StartBehindLink({"--device", "ip=192.168.1.64,reply=broadcast"}, "192.168.1.64/24");
  ASSERT_TRUE(sim->ready());
  EXPECT_EQ(Search(), (Devices{{"192.168.1.64", "10.77.0.1"}}));
  const auto modify = RunCli({"modify", "192.168.1.64", "--ip", "10.77.0.64", "--mask",
                              "255.255.255.0", "--gateway", "10.77.0.1"});
  ASSERT_EQ(modify.exitCode, 0) << modify.err;
  ASSERT_TRUE(sim->WaitForEvent("modify applied oldIp=192.168.1.64"));
  // The device takes its new address, as a real one does.
  const std::string end = sim->simInterfaces()[0];
  ASSERT_EQ(sim->RunIpInside({"addr", "add", "10.77.0.64/24", "dev", end}), 0);
  ASSERT_EQ(sim->RunIpInside({"addr", "del", "192.168.1.64/24", "dev", end}), 0);
  EXPECT_EQ(Search(), (Devices{{"10.77.0.64", "10.77.0.1"}}));
}

TEST_F(ReplyPaths, TwoInterfacesEachWithABroadcastingDeviceNameTheirOwnLocalAddress) {
  auto first = StartBehindLink({"--device", "ip=10.77.0.51,reply=broadcast"}, "10.77.0.51/24");
  auto second = StartBehindLink({"--device", "ip=172.20.0.52,reply=subnet"}, "172.20.0.52/24",
                                "172.20.0.1/24");
  ASSERT_TRUE(first->ready() && second->ready());
  EXPECT_EQ(Search({"--all"}),
            (Devices{{"10.77.0.51", "10.77.0.1"}, {"172.20.0.52", "172.20.0.1"}}));
}

TEST_F(ReplyPaths, DeviceHeardOnBothInterfacesStaysOneRow) {
  auto sim = std::make_unique<DevSim>(
      std::vector<std::string>{"--device", "ip=10.77.0.51,reply=broadcast"},
      SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}, {"172.20.0.1/24", "172.20.0.51/24"}}});
  ASSERT_TRUE(sim->ready()) << sim->error();
  const auto run = RunCli({"search", "--wait", "0.5", "--format", "json", "--all"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonArray all =
      QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["devices"].toArray();
  ASSERT_EQ(all.size(), 2) << run.out;  // heard once on each interface, no more
  std::set<QString> locals;
  for (const auto& d : all) locals.insert(d.toObject()["localAddress"].toString());
  EXPECT_EQ(locals, (std::set<QString>{"10.77.0.1", "172.20.0.1"}));
  EXPECT_EQ(Search().size(), 1u);
}

TEST_F(ReplyPaths, BroadcastRepliesArriveWithoutAnyCapability) {
  auto sim = StartBehindLink({"--device", "ip=10.77.0.51,reply=broadcast", "--device",
                              "ip=10.77.0.52,reply=subnet", "--device", "ip=10.77.0.53"},
                             "10.77.0.51/24");
  ASSERT_TRUE(sim->ready());
  const auto run =
      RunCli({"search", "--wait", "0.5", "--format", "json", "--all"}, "/usr/bin/setpriv");
  EXPECT_EQ(Listed(run), (Devices{{"10.77.0.51", "10.77.0.1"},
                                  {"10.77.0.52", "10.77.0.1"},
                                  {"10.77.0.53", "10.77.0.1"}}));
}

}  // namespace
