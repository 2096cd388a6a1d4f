// The window's lifecycle under load: closed while a burst of replies is arriving, and Search
// pressed again and again during bursts. A close must end discovery completely (thread
// stopped, sockets closed, queue freed) and messages still on their way must do nothing; the
// thread and the sockets are seen as the system lists them. The sanitizer builds of this test
// add the leak and memory checks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "core/discovery/DiscoveryEngine.h"
#include "gui/platform/Wnd.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/DiscoveryEngineAccess.h"
#include "support/NetNs.h"
#include "support/ProcessState.h"

using namespace testsupport;

namespace {

class LifecycleE2E : public AddressedNamespaceTest {
 protected:
  LifecycleE2E() : AddressedNamespaceTest({"10.0.0.5/24"}) {}

  void StartSim(int devices) {
    sim_ = std::make_unique<DevSim>(
        std::vector<std::string>{"--count", std::to_string(devices), "--base-ip", "10.0.1.1"});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }

  static int DistinctRows(CSortListCtrl& list) {
    std::set<QString> ips;
    for (int row = 0; row < list.GetItemCount(); ++row) ips.insert(Cell(list, row, 3));
    return static_cast<int>(ips.size());
  }

  std::unique_ptr<DevSim> sim_;
};

TEST_F(LifecycleE2E, ClosingDuringABurstEndsDiscoveryAndFreesTheQueue) {
  StartSim(10000);
  // What the process holds without a window, once Qt has opened what it opens for the first.
  OpenMainDialog()->SendMessage(WM_CLOSE);
  const std::set<std::string> socketsWithoutWindow = OpenSockets();
  ASSERT_EQ(ThreadsNamed(discovery::RECEIVE_THREAD_NAME), 0);
  bool closedWithQueuedReplies = false;
  for (int round = 0; round < 10; ++round) {
    auto dialog = OpenMainDialog();
    dialog->OnSearch();
    // The measures see what a window holds: its receive thread and its sockets.
    ASSERT_EQ(ThreadsNamed(discovery::RECEIVE_THREAD_NAME), 1) << "round " << round;
    ASSERT_GT(OpenSockets().size(), socketsWithoutWindow.size()) << "round " << round;
    PumpFor(std::chrono::milliseconds(round * 7));
    if (round % 2 == 0) {
      // Without pumping, replies of the burst stay queued: wait for some (a loaded machine
      // may start the burst late), so that this close meets a queue to free.
      for (int wait = 0; wait < 100 && dialog->m_discovery.QueuedReplyCount() == 0; ++wait) {
        std::this_thread::sleep_for(5ms);
      }
    }
    closedWithQueuedReplies |= dialog->m_discovery.QueuedReplyCount() > 0;
    dialog->SendMessage(WM_CLOSE);

    EXPECT_EQ(ThreadsNamed(discovery::RECEIVE_THREAD_NAME), 0) << "round " << round;
    EXPECT_EQ(OpenSockets(), socketsWithoutWindow) << "round " << round;
    EXPECT_EQ(DiscoveryEngineAccess::Read(dialog->m_discovery).queued, 0u) << "round " << round;
    // Reply messages posted before the close still arrive; they find nothing to take.
    const int rows = dialog->m_deviceList.GetItemCount();
    PumpFor(30ms);
    EXPECT_EQ(dialog->m_deviceList.GetItemCount(), rows) << "round " << round;
    dialog.reset();
    PumpFor(std::chrono::milliseconds(round % 3 == 0 ? 150 : 10));  // burst ends or not
  }
  EXPECT_TRUE(closedWithQueuedReplies) << "no close met a queued reply: the burst was too short";
}

TEST_F(LifecycleE2E, SearchPressedDuringBurstsShowsEveryDeviceOnce) {
  StartSim(2000);
  auto dialog = OpenMainDialog();
  CSortListCtrl& list = dialog->m_deviceList;
  for (int press = 0; press < 20; ++press) {
    ClickButton(*dialog, IDC_SEARCH);
    PumpFor(std::chrono::milliseconds(press % 4 * 5));
    ASSERT_EQ(DistinctRows(list), list.GetItemCount()) << "press " << press;
  }
  PumpFor(1500ms);  // the earlier bursts end
  ClickButton(*dialog, IDC_SEARCH);
  EXPECT_TRUE(PumpUntil([&] { return list.GetItemCount() >= 2000; }, 20s))
      << list.GetItemCount() << " rows";
  PumpFor(300ms);
  EXPECT_EQ(list.GetItemCount(), 2000);
  EXPECT_EQ(DistinctRows(list), 2000);
}

}  // namespace
