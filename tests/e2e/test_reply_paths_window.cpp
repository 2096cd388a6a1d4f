// The main window lists devices on every reply path: the simulator in a namespace of its own
// behind a veth pair answers by unicast, by 255.255.255.255 or by its subnet broadcast, also
// from another subnet with no route back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"

using namespace testsupport;

namespace {

struct WindowPathCase {
  const char* name;
  const char* simAddress;
  const char* device;
};

class WindowReplyPaths : public PrivateNamespaceTest,
                         public ::testing::WithParamInterface<WindowPathCase> {};

TEST_P(WindowReplyPaths, SearchListsTheDeviceOnce) {
  DevSim sim({"--device", GetParam().device},
             SimNetwork{{{"10.77.0.1/24", GetParam().simAddress}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  auto dialog = OpenMainDialog();
  ClickButton(*dialog, IDC_SEARCH);
  CSortListCtrl& list = dialog->m_deviceList;
  ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() >= 1; }));
  PumpFor(300ms);  // nothing more arrives
  ASSERT_EQ(list.GetItemCount(), 1);
  const std::string device = GetParam().device;
  const QString ip = QString::fromStdString(device.substr(3, device.find(',') - 3));
  EXPECT_EQ(Cell(list, 0, 3), ip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowReplyPaths,
    ::testing::Values(WindowPathCase{"unicast", "10.77.0.51/24", "ip=10.77.0.51,reply=unicast"},
                      WindowPathCase{"broadcast", "10.77.0.51/24", "ip=10.77.0.51,reply=broadcast"},
                      WindowPathCase{"subnet", "10.77.0.51/24", "ip=10.77.0.51,reply=subnet"},
                      WindowPathCase{"otherSubnet", "192.168.1.64/24",
                                     "ip=192.168.1.64,reply=broadcast"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// The window behind a host firewall that admits only its configured source port.
class WindowFirewall : public PrivateNamespaceTest {
 protected:
  void TearDown() override {
    testsupport::RunProgramToEnd("/usr/sbin/nft", {"flush", "ruleset"}, 10s);
    if (!config_.empty()) std::filesystem::remove_all(config_);
    unsetenv("XDG_CONFIG_HOME");
    PrivateNamespaceTest::TearDown();
  }
  std::string config_;
};

TEST_F(WindowFirewall, ConfiguredSourcePortLetsRepliesThroughTheRule) {
  if (access("/usr/sbin/nft", X_OK) != 0) GTEST_SKIP() << "nftables is not installed";
  DevSim sim({"--device", "ip=10.77.0.51,reply=broadcast", "--device", "ip=10.77.0.52"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string rules =
      "add table inet host\n"
      "add chain inet host input { type filter hook input priority 0; policy drop; }\n"
      "add rule inet host input ct state established,related accept\n"
      "add rule inet host input udp dport 40010 accept\n";
  const std::string rulesPath = std::filesystem::temp_directory_path() / "telvio-e2e.nft";
  std::ofstream(rulesPath) << rules;
  ASSERT_EQ(testsupport::RunProgramToEnd("/usr/sbin/nft", {"-f", rulesPath}, 10s).exitCode, 0);
  std::filesystem::remove(rulesPath);

  const auto rowsAfterSearch = [] {
    auto dialog = OpenMainDialog();
    ClickButton(*dialog, IDC_SEARCH);
    PumpFor(600ms);
    return dialog->m_deviceList.GetItemCount();
  };
  EXPECT_EQ(rowsAfterSearch(), 0);  // ephemeral ports: the firewall drops every reply

  char dir[] = "/tmp/telvio-config-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  config_ = dir;
  std::filesystem::create_directories(config_ + "/telvio");
  std::ofstream(config_ + "/telvio/telvio.ini") << "[Network]\nSourcePort=40010\n";
  setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  EXPECT_EQ(rowsAfterSearch(), 2);
}

}  // namespace
