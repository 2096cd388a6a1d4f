// The main window lists devices on every reply path: the simulator in a namespace of its own
// behind a veth pair answers by unicast, by 255.255.255.255 or by its subnet broadcast, also
// from another subnet with no route back.
#include <gtest/gtest.h>

#include "res/DialogTemplate102.h"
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
