// telvio-cli and the window make the same modify request for the same inputs: both send
// through the simulator, and its log shows the bytes each one sent.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cli/CliMain.h"
#include "gui/platform/Button.h"
#include "gui/platform/MessageBoxSeam.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"

using namespace testsupport;

namespace {

struct ParityCase {
  const char* name;
  bool clickRow;        // on the device at 10.0.0.101 first
  const char* newIp;    // typed into New IP, or nullptr
  const char* mask;     // typed into Subnet Mask, or nullptr
  const char* gateway;  // typed into GateWay, or nullptr
  bool dhcp;            // tick the DHCP box
  std::vector<std::string> cli;
};

class CliWindowParity : public PrivateNamespaceTest,
                        public ::testing::WithParamInterface<ParityCase> {};

TEST_P(CliWindowParity, SendsTheWindowsDatagramByteForByte) {
  const ParityCase& c = GetParam();
  ASSERT_FALSE(AddTestAddress("10.0.0.5/24").empty());
  ASSERT_FALSE(AddTestAddress("192.168.7.5/24").empty());
  DevSim sim({"--count", "3", "--base-ip", "10.0.0.100"});
  ASSERT_TRUE(sim.ready()) << sim.error();

  auto dialog = OpenMainDialog();
  if (c.clickRow) {
    ClickButton(*dialog, IDC_SEARCH);
    ASSERT_TRUE(PumpUntil([&] { return FindRow(dialog->m_deviceList, "10.0.0.101") >= 0; }));
    ClickRow(dialog->m_deviceList, FindRow(dialog->m_deviceList, "10.0.0.101"));
  }
  if (c.newIp != nullptr) SetAddressField(*dialog, IDC_NEW_IP, c.newIp);
  if (c.mask != nullptr) SetAddressField(*dialog, IDC_SUBNET_MASK, c.mask);
  if (c.gateway != nullptr) SetAddressField(*dialog, IDC_GATEWAY, c.gateway);
  platform::ScopedMessageBoxRecorder boxes({IDOK, IDOK});
  if (c.dhcp) {
    dialog->GetDlgItem(IDC_USE_DHCP)->ShowWindow(SW_SHOW);  // hidden in the shipped layout
    ClickButton(*dialog, IDC_USE_DHCP);
  }
  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_TRUE(PumpUntil([&] { return sim.ModifyRequests().size() >= 2; }));
  const auto fromWindow = sim.ModifyRequests();

  std::ostringstream out, err;
  ASSERT_EQ(cli::RunCli(c.cli, out, err), 0) << err.str();
  ASSERT_TRUE(PumpUntil([&] { return sim.ModifyRequests().size() >= 4; }));
  PumpFor(100ms);
  const auto all = sim.ModifyRequests();
  ASSERT_EQ(all.size(), 4u);
  ASSERT_EQ(fromWindow[0].bytes.size(), 256u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(all[2 + i].bytes, fromWindow[0].bytes) << "datagram " << i;
    EXPECT_EQ(all[2 + i].bytes, fromWindow[1].bytes) << "datagram " << i;
  }
  // From both local addresses, as the window sends.
  EXPECT_NE(all[2].from.substr(0, all[2].from.find(':')),
            all[3].from.substr(0, all[3].from.find(':')));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWindowParity,
    ::testing::Values(
        ParityCase{"AfterARowClick",
                   true,
                   "10.0.0.150",
                   nullptr,
                   nullptr,
                   false,
                   {"modify", "10.0.0.101", "--ip", "10.0.0.150", "--mask", "255.255.255.0",
                    "--gateway", "10.0.0.1"}},
        // The window completes a blank gateway; so does the command without --gateway.
        ParityCase{"GatewayCompleted",
                   false,
                   "10.0.0.7",
                   "255.255.0.0",
                   "0.0.0.0",
                   false,
                   {"modify", "0.0.0.0", "--ip", "10.0.0.7", "--mask", "255.255.0.0"}},
        ParityCase{"OtherSegmentConfirmed",
                   false,
                   "192.168.2.20",
                   "255.255.255.0",
                   "192.168.1.1",
                   false,
                   {"modify", "0.0.0.0", "--ip", "192.168.2.20", "--mask", "255.255.255.0",
                    "--gateway", "192.168.1.1", "--yes"}},
        // Inside the mask's network: neither asks.
        ParityCase{"SegmentOfTheMask",
                   false,
                   "10.20.5.11",
                   "255.255.0.0",
                   "10.20.0.1",
                   false,
                   {"modify", "0.0.0.0", "--ip", "10.20.5.11", "--mask", "255.255.0.0",
                    "--gateway", "10.20.0.1"}},
        ParityCase{
            "Dhcp", true, nullptr, nullptr, nullptr, true, {"modify", "10.0.0.101", "--dhcp"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
