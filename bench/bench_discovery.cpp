// Discovery throughput against a burst of simulated devices: the engine (search broadcast,
// receive thread, acceptance test, queue and one message per reply) against a bare receive
// loop on one plain socket over the same burst, measured in the same run.
//
//   tests/net/netns-run -- build/bin/bench_discovery [DEVICES] [RUNS]
//   TELVIO_RECEIVE_BUFFER=212992 tests/net/netns-run -- ...   (a stock system's cap)
//
// Runs only inside a private test network namespace; it adds its own veth address there and
// starts telvio-devsim from its own directory.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/Datagrams.h"
#include "discovery/DiscoveryEngine.h"
#include "support/BenchSupport.h"

namespace {

using benchsupport::Clock;
using namespace std::chrono_literals;

constexpr auto kIdleLimit = 1500ms;  // no new reply for this long: the rest is lost

// Counts the block announcements; the re-announcements (wParam 0) are not replies.
class CountingWindow : public platform::MessageWindow {
 public:
  bool Post(UINT, WPARAM wParam, LPARAM) override {
    if (wParam == 0) return true;
    std::lock_guard lock(m_lock);
    ++m_count;
    m_last = Clock::now();
    m_changed.notify_all();
    return true;
  }
  // Waits for count replies, or until none has come for the idle limit. Returns the number
  // seen and the time of the last one.
  std::size_t WaitFor(std::size_t count, Clock::time_point start, Clock::time_point* last) {
    std::unique_lock lock(m_lock);
    std::size_t seen = m_count;
    Clock::time_point progress = start;
    while (m_count < count) {
      if (!m_changed.wait_for(lock, kIdleLimit, [&] { return m_count != seen; })) break;
      seen = m_count;
      progress = m_last;
    }
    *last = m_count > 0 ? m_last : progress;
    return m_count;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_count = 0;
  Clock::time_point m_last;
};

struct Result {
  std::size_t received = 0;
  double seconds = 0;
};

Result RunEngine(std::size_t devices) {
  CountingWindow window;
  discovery::DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.ApplySocketSettings({benchsupport::BenchReceiveBuffer(), 0, {}});
  engine.StartReceiveThread(&window);
  const auto start = Clock::now();
  engine.BroadcastSearch();
  Clock::time_point last;
  Result r;
  const std::size_t announced = window.WaitFor(devices, start, &last);
  r.received = std::min(announced, engine.QueuedReplyCount());
  r.seconds = std::chrono::duration<double>(last - start).count();
  engine.ShutdownDiscovery();
  return r;
}

Result RunBareLoop(std::size_t devices) {
  const benchsupport::BareSearchResult bare = benchsupport::BareSearch(
      benchsupport::kTestAddress, devices, benchsupport::BenchReceiveBuffer(), kIdleLimit);
  return {bare.received, std::chrono::duration<double>(bare.took).count()};
}

void Print(const char* what, std::size_t devices, const Result& r, double baseline) {
  std::printf("  %-10s devices %6zu  replies queued %6zu  lost %6zu  time %9.3f ms", what, devices,
              r.received, devices - std::min(devices, r.received), r.seconds * 1e3);
  if (baseline > 0 && r.seconds > 0) std::printf("  ratio %.2f", r.seconds / baseline);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::InPrivateNamespace("bench_discovery", argv[0])) return 3;
  const long devicesArg = argc > 1 ? std::atol(argv[1]) : 1000;
  const long runsArg = argc > 2 ? std::atol(argv[2]) : 5;
  if (devicesArg <= 0 || devicesArg > 100000 || runsArg <= 0 || runsArg > 100) {
    std::fprintf(stderr, "usage: bench_discovery [DEVICES 1..100000] [RUNS 1..100]\n");
    return 2;
  }
  const auto devices = static_cast<std::size_t>(devicesArg);

  if (!benchsupport::AddVethAddress("tvb0", "10.0.0.5/24")) {
    std::fprintf(stderr, "bench_discovery: cannot add the test address 10.0.0.5/24\n");
    return 1;
  }

  benchsupport::Simulator sim({"--count", std::to_string(devices), "--base-ip", "10.0.1.1"});
  if (!sim.started()) {
    std::fprintf(stderr, "bench_discovery: cannot start %s\n", sim.path().c_str());
    return 1;
  }
  if (!sim.ready()) {
    std::fprintf(stderr, "bench_discovery: telvio-devsim did not get ready\n");
    return 1;
  }
  std::this_thread::sleep_for(50ms);

  std::printf(
      "discovery burst: %zu simulated devices, %ld runs, receive buffer %d bytes asked for "
      "(TELVIO_RECEIVE_BUFFER) (ratio = time / bare loop)\n",
      devices, runsArg, benchsupport::BenchReceiveBuffer());
  double engineTotal = 0, bareTotal = 0;
  std::size_t engineLost = 0, bareLost = 0;
  for (long run = 1; run <= runsArg; ++run) {
    // Alternate which goes first, so that neither always meets a freshly idle simulator.
    Result bare, engine;
    if (run % 2 == 1) {
      bare = RunBareLoop(devices);
      std::this_thread::sleep_for(200ms);
      engine = RunEngine(devices);
    } else {
      engine = RunEngine(devices);
      std::this_thread::sleep_for(200ms);
      bare = RunBareLoop(devices);
    }
    std::this_thread::sleep_for(200ms);
    std::printf("run %ld\n", run);
    Print("bare loop", devices, bare, 0);
    Print("engine", devices, engine, bare.seconds);
    engineTotal += engine.seconds;
    bareTotal += bare.seconds;
    engineLost += devices - std::min(devices, engine.received);
    bareLost += devices - std::min(devices, bare.received);
  }
  std::printf("mean: bare loop %.3f ms (lost %zu), engine %.3f ms (lost %zu), ratio %.2f\n",
              bareTotal / static_cast<double>(runsArg) * 1e3, bareLost,
              engineTotal / static_cast<double>(runsArg) * 1e3, engineLost,
              bareTotal > 0 ? engineTotal / bareTotal : 0.0);

  sim.Stop();
  return 0;
}
