// A burst of posted window messages is worked off in order, in slices that leave the event
// loop room for timers (and so for input and paint) in between. How long the loop may stall
// is a figure of bench_main_window (its longest gap between timer ticks), not asserted here.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <thread>
#include <vector>

#include "gui/platform/Wnd.h"
#include "support/DialogDriver.h"

namespace {

using namespace std::chrono_literals;

class SlowWindow : public platform::CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_USER + 7) {
      received.push_back(wParam);
      QElapsedTimer busy;
      busy.start();
      while (busy.nsecsElapsed() < 500'000) {
      }
      if (ticksAtFirst < 0) ticksAtFirst = ticks;
      ticksAtLast = ticks;
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
  std::vector<WPARAM> received;
  int ticks = 0;
  int ticksAtFirst = -1;
  int ticksAtLast = -1;
};

TEST(MessageSlices, ABurstStaysInOrderAndTimersRunInBetween) {
  QWidget widget;
  SlowWindow window;
  ASSERT_TRUE(window.SubclassWindow(&widget));
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { ++window.ticks; });
  probe.start(1);

  constexpr WPARAM kCount = 800;  // at least 400 ms of handling, many slices
  std::thread poster([&] {
    for (WPARAM i = 0; i < kCount; ++i) {
      platform::PostMessageW(window.GetSafeHwnd(), WM_USER + 7, i, 0);
    }
  });
  poster.join();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return window.received.size() == kCount; }, 30s));

  for (WPARAM i = 0; i < kCount; ++i) ASSERT_EQ(window.received[i], i);
  // Worked off in one go, the probe would tick only before and after the burst.
  EXPECT_GT(window.ticksAtLast, window.ticksAtFirst);
}

}  // namespace
