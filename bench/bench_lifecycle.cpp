// Lifecycle under load, meant for the sanitizer builds as much as the plain one: the main
// window closed during a burst of replies from 10,000 simulated devices, round after round,
// and Search pressed again and again while bursts arrive. Every close must complete (a
// watchdog aborts the run when one takes longer than 10 s), and after the pressure a quiet
// search must still show every device exactly once. Figures: close times (mean, worst),
// replies still queued or in flight at the close, rows after the pressure.
//
// Before the simulator starts, with no traffic at all: the close of a window that has
// searched (its receive thread sits in its wait on an interface socket; goal at most 20 ms
// median) against the close of a window that never searched (no socket), and the time
// telvio-cli takes to exit after its wait ends (goal at most 10 ms): the whole process with
// --wait 0.3 against the same with --wait 0, less the 0.3 s.
//
//   tests/net/netns-run -- build/bin/bench_lifecycle [ROUNDS] [SEARCHES] [DEVICES]
//                                      (default 100 100 10000)
//
// Under AddressSanitizer the leak check runs at exit; under ThreadSanitizer every race in the
// discovery threads is reported. Runs only inside a private test network namespace; it adds
// its own veth address there and starts telvio-devsim from its own directory.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui/platform/Wnd.h"
#include "support/BenchSupport.h"
#include "gui/ui/VarnelDlg.h"

namespace {

using benchsupport::Clock;
using namespace std::chrono_literals;

void RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  benchsupport::RunEventsUntil(done, timeout, 2);
}

// Aborts the process when an armed step is not disarmed in time: a hang is a failure.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock lock(m_);
          while (!quit_) {
            if (armed_) {
              if (!cv_.wait_until(lock, deadline_, [this] { return !armed_ || quit_; })) {
                std::fprintf(stderr, "bench_lifecycle: %s did not complete in 10 s\n", what_);
                std::abort();
              }
            } else {
              cv_.wait(lock);
            }
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Arm(const char* what) {
    std::lock_guard lock(m_);
    what_ = what;
    armed_ = true;
    deadline_ = Clock::now() + 10s;
    cv_.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(m_);
    armed_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false, quit_ = false;
  const char* what_ = "";
  Clock::time_point deadline_;
  std::thread thread_;
};

// Closes the window as the user would (WM_CLOSE) and destroys it; milliseconds taken.
double CloseAndDestroy(std::unique_ptr<CVarnelDlg>& dialog, Watchdog& watchdog) {
  watchdog.Arm("closing the window");
  const auto start = Clock::now();
  dialog->SendMessage(WM_CLOSE);
  dialog.reset();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  watchdog.Disarm();
  return ms;
}

// A window for one round. Under ThreadSanitizer it stays hidden: painting the skin scales it
// on Qt's own thread pool, whose synchronisation the sanitizer cannot see in the uninstrumented
// Qt libraries, and the subject here is the discovery threads.
std::unique_ptr<CVarnelDlg> OpenWindow() {
  auto dialog = std::make_unique<CVarnelDlg>();
  dialog->Create();
#if defined(__SANITIZE_THREAD__)
  dialog->ShowWindow(SW_HIDE);
#endif
  return dialog;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

int DistinctRows(CSortListCtrl& list) {
  std::set<QString> ips;
  for (int i = 0; i < list.GetItemCount(); ++i) ips.insert(list.GetItemText(i, 3));
  return static_cast<int>(ips.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::InPrivateNamespace("bench_lifecycle", argv[0])) return 3;
  const long rounds = argc > 1 ? std::atol(argv[1]) : 100;
  const long searches = argc > 2 ? std::atol(argv[2]) : 100;
  const long devices = argc > 3 ? std::atol(argv[3]) : 10000;
  if (rounds < 0 || rounds > 10000 || searches < 0 || searches > 10000 || devices <= 0 ||
      devices > 60000) {
    std::fprintf(stderr, "usage: bench_lifecycle [ROUNDS] [SEARCHES] [DEVICES 1..60000]\n");
    return 2;
  }
  if (!benchsupport::AddVethAddress("tvl0", "10.0.0.5/24")) {
    std::fprintf(stderr, "bench_lifecycle: cannot add the test address 10.0.0.5/24\n");
    return 1;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Watchdog watchdog;
  bool ok = true;

  std::printf("lifecycle: %ld devices, %ld close-during-burst rounds, %ld searches under load\n",
              devices, rounds, searches);
  // No traffic: nothing listens on the discovery port yet.
  constexpr int kQuietRounds = 11;
  std::vector<double> neverSearched, searched;
  for (int i = 0; i < kQuietRounds; ++i) {
    auto dialog = OpenWindow();
    RunEventsUntil([] { return false; }, 50ms);
    neverSearched.push_back(CloseAndDestroy(dialog, watchdog));
    dialog = OpenWindow();
    dialog->OnSearch();
    // Past the first idle cycle, so the close meets the thread anywhere in its wait.
    RunEventsUntil([] { return false; }, std::chrono::milliseconds(150 + i * 9));
    searched.push_back(CloseAndDestroy(dialog, watchdog));
  }
  const Spread never = SpreadOf(neverSearched), quiet = SpreadOf(searched);
  std::printf(
      "  quiet close+destroy, %d rounds, min/median/max: searched window %.1f / %.1f / %.1f ms "
      "(goal: median at most 20 ms); never searched %.1f / %.1f / %.1f ms; ratio of medians "
      "%.2f\n",
      kQuietRounds, quiet.min, quiet.median, quiet.max, never.min, never.median, never.max,
      never.median > 0 ? quiet.median / never.median : 0.0);
  ok = ok && quiet.median <= 20;

  // telvio-cli: how long after its wait it exits.
  {
    const std::string cli = benchsupport::SiblingPath("telvio-cli");
    const std::string buffer = std::to_string(benchsupport::BenchReceiveBuffer());
    std::vector<double> past;
    std::vector<double> bare;
    for (int i = 0; i < 7; ++i) {
      std::string out;
      double zero = 0, waited = 0;
      benchsupport::RunCaptured({cli, "search", "--wait", "0", "--receive-buffer", buffer}, &out,
                                &zero);
      benchsupport::RunCaptured({cli, "search", "--wait", "0.3", "--receive-buffer", buffer}, &out,
                                &waited);
      bare.push_back(zero * 1e3);
      past.push_back((waited - zero - 0.3) * 1e3);
    }
    const Spread p = SpreadOf(past), z = SpreadOf(bare);
    std::printf(
        "  telvio-cli search, no device, 7 runs: exit after the end of a 0.3 s wait %.1f / "
        "%.1f / %.1f ms (min/median/max; goal at most 10 ms), beyond the whole process with "
        "--wait 0 (%.1f / %.1f / %.1f ms)\n",
        p.min, p.median, p.max, z.min, z.median, z.max);
    ok = ok && p.median <= 10;
  }

  benchsupport::Simulator sim({"--count", std::to_string(devices), "--base-ip", "10.0.1.1"}, 20s);
  if (!sim.ready()) {
    std::fprintf(stderr, "bench_lifecycle: telvio-devsim did not get ready\n");
    return 1;
  }

  // Close during a burst, after a pause that varies from round to round so the close meets
  // the burst at its start, its middle and its tail.
  double total = 0, worst = 0;
  std::size_t queuedAtClose = 0, rowsAtClose = 0;
  for (long r = 0; r < rounds; ++r) {
    auto dialog = OpenWindow();
    dialog->OnSearch();
    RunEventsUntil([] { return false; }, std::chrono::milliseconds(r % 7 * 15));
    queuedAtClose += dialog->m_discovery.QueuedReplyCount();
    rowsAtClose += static_cast<std::size_t>(dialog->m_deviceList.GetItemCount());
    const double ms = CloseAndDestroy(dialog, watchdog);
    total += ms;
    worst = std::max(worst, ms);
    // Let the simulator finish the burst, so that the next round starts a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(r % 3 == 0 ? 150 : 20));
  }
  if (rounds > 0) {
    std::printf(
        "  close during burst: %ld rounds, close+destroy mean %.1f ms, worst %.1f ms "
        "(quiet searched window median %.1f ms, ratio mean/quiet %.2f); at the close on "
        "average %.0f replies queued and %.0f rows shown\n",
        rounds, total / static_cast<double>(rounds), worst, quiet.median,
        quiet.median > 0 ? total / static_cast<double>(rounds) / quiet.median : 0.0,
        static_cast<double>(queuedAtClose) / static_cast<double>(rounds),
        static_cast<double>(rowsAtClose) / static_cast<double>(rounds));
  }

  // Search pressed again and again while the bursts of earlier searches still arrive.
  if (searches > 0) {
    auto dialog = OpenWindow();
    CSortListCtrl& list = dialog->m_deviceList;
    int duplicates = 0;
    for (long s = 0; s < searches; ++s) {
      watchdog.Arm("a search under load");
      dialog->OnSearch();
      watchdog.Disarm();
      RunEventsUntil([] { return false; }, std::chrono::milliseconds(s % 5 * 10));
      duplicates += list.GetItemCount() - DistinctRows(list);
    }
    // Quiet, then one more search that is answered in full.
    RunEventsUntil([&] { return false; }, 3s);
    const int rowsAfterPressure = list.GetItemCount();
    duplicates += rowsAfterPressure - DistinctRows(list);
    dialog->OnSearch();
    RunEventsUntil([&] { return list.GetItemCount() >= devices; }, 60s);
    RunEventsUntil([] { return false; }, 500ms);
    const int rows = list.GetItemCount();
    const int distinct = DistinctRows(list);
    const double ms = CloseAndDestroy(dialog, watchdog);
    std::printf(
        "  %ld searches under load: doubled rows seen %d, rows when quiet %d; final "
        "search %d rows (%d distinct) of %ld; close %.1f ms\n",
        searches, duplicates, rowsAfterPressure, rows, distinct, devices, ms);
    ok = ok && duplicates == 0 && rows == devices && distinct == rows;
  }
  sim.Stop();
  std::printf("%s\n", ok ? "every close completed; every device shown once" : "UNEXPECTED RESULT");
  return ok ? 0 : 1;
}
