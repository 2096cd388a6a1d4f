// Replies that arrive spread over time, with jitter, on two interfaces at once: every device
// is shown exactly once, also when the same devices answer behind both interfaces.
#include <gtest/gtest.h>

#include <set>

#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"

using namespace testsupport;

namespace {

class SpreadRepliesE2E : public PrivateNamespaceTest {
 protected:
  void SetUp() override {
    PrivateNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    first_ = AddTestAddress("10.0.0.5/24");
    second_ = AddTestAddress("10.1.0.5/24");
    ASSERT_FALSE(first_.empty());
    ASSERT_FALSE(second_.empty());
  }

  // A simulator answering only through one interface, over 1 s with jitter.
  void StartSim(const std::string& iface, const char* baseIp, const char* seed) {
    sims_.push_back(std::make_unique<DevSim>(
        std::vector<std::string>{"--interface", iface, "--count", "50", "--base-ip", baseIp,
                                 "--spread", "1000", "--jitter", "100", "--seed", seed}));
    ASSERT_TRUE(sims_.back()->ready()) << sims_.back()->error();
  }

  // Searches, waits for `rows`, then long enough for any straggler; the address texts shown.
  std::multiset<std::string> SearchShows(int rows) {
    auto dialog = OpenMainDialog();
    ClickButton(*dialog, IDC_SEARCH);
    CSortListCtrl& list = dialog->m_deviceList;
    EXPECT_TRUE(PumpUntil([&] { return list.GetItemCount() >= rows; }, 10s))
        << list.GetItemCount() << " rows";
    PumpFor(600ms);
    std::multiset<std::string> ips;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      ips.insert(Cell(list, row, 3).toStdString());
      EXPECT_EQ(Cell(list, row, 0), QString::number(row + 1)) << "numbered in arrival order";
    }
    return ips;
  }

  static std::multiset<std::string> Range(const char* prefix, int count) {
    std::multiset<std::string> ips;
    for (int i = 0; i < count; ++i) ips.insert(prefix + std::to_string(100 + i));
    return ips;
  }

  std::string first_, second_;
  std::vector<std::unique_ptr<DevSim>> sims_;
};

TEST_F(SpreadRepliesE2E, DevicesBehindTwoInterfacesAreEachShownOnce) {
  StartSim(first_, "10.0.0.100", "1");
  StartSim(second_, "10.1.0.100", "2");
  std::multiset<std::string> want = Range("10.0.0.", 50);
  want.merge(Range("10.1.0.", 50));
  EXPECT_EQ(SearchShows(100), want);
}

TEST_F(SpreadRepliesE2E, TheSameDevicesBehindBothInterfacesAreShownOnce) {
  StartSim(first_, "10.2.0.100", "3");
  StartSim(second_, "10.2.0.100", "4");
  EXPECT_EQ(SearchShows(50), Range("10.2.0.", 50));
  for (const auto& sim : sims_) {
    EXPECT_TRUE(sim->WaitForEvent("search replies=50")) << "each interface was answered";
  }
}

}  // namespace
