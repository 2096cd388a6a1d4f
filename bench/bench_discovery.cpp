// Discovery throughput against a burst of simulated devices: the engine (search broadcast,
// receive thread, acceptance test, reply queue and its announcements) and telvio-cli (the
// whole process, its rows counted in its CSV output) against a bare receive loop on one
// plain socket over the same burst, in the same run, at the receive buffer that
// TELVIO_RECEIVE_BUFFER names (the kernel's grant is printed). Each run also prints the
// simulator's send rate, from this namespace's count of UDP datagrams sent, so that a ratio
// limited by the sender shows as such.
//
//   tests/net/netns-run -- build/bin/bench_discovery [--runs R] [--spread MS] [DEVICES...]
//   TELVIO_RECEIVE_BUFFER=212992 tests/net/netns-run -- ...   (a stock system's cap)
//
// The simulator sends as fast as it can unless --spread paces it (each burst's replies evenly
// over MS milliseconds). Unpaced, its rate depends on the receiver: a receiver that keeps
// looking takes no wake-ups off the sender and so meets a faster burst than the bare loop,
// which sleeps for each datagram. Paced below every receiver's unpaced rate, all three meet
// the same burst.
//
// Defaults: 5 runs each of 1000, 10000 and 100000 devices. Runs only inside a private test
// network namespace; it adds its own veth address there and starts telvio-devsim from its
// own directory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/Datagrams.h"
#include "core/discovery/DiscoveryEngine.h"
#include "support/BenchSupport.h"

namespace {

using benchsupport::Clock;
using namespace std::chrono_literals;

constexpr auto kIdleLimit = 1500ms;  // no new reply for this long: the rest is lost

// Posts go nowhere: nobody takes from the queue, so its length counts the replies.
class NullWindow : public platform::MessageWindow {
 public:
  bool Post(UINT, WPARAM, LPARAM) override { return true; }
};

struct Result {
  std::size_t received = 0;
  double seconds = 0;   // search to the last reply
  double sendRate = 0;  // the simulator's, datagrams per second
};

Result RunEngine(std::size_t devices) {
  NullWindow window;
  discovery::DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.ApplySocketSettings({benchsupport::BenchReceiveBuffer(), 0, {}, {}});
  engine.StartReceiveThread(&window);
  benchsupport::SendProbe probe;
  probe.Start();
  const auto start = Clock::now();
  engine.BroadcastSearch();
  Result r;
  auto last = start;
  std::size_t seen = 0;
  while (seen < devices && Clock::now() - last < kIdleLimit) {
    std::this_thread::sleep_for(200us);
    const std::size_t now = engine.QueuedReplyCount();
    if (now != seen) {
      seen = now;
      last = Clock::now();
    }
  }
  probe.Stop();
  r.received = seen;
  r.seconds = std::chrono::duration<double>(last - start).count();
  r.sendRate = probe.rate();
  engine.ShutdownDiscovery();
  return r;
}

Result RunBareLoop(std::size_t devices) {
  benchsupport::SendProbe probe;
  probe.Start();
  const benchsupport::BareSearchResult bare = benchsupport::BareSearch(
      benchsupport::kTestAddress, devices, benchsupport::BenchReceiveBuffer(), kIdleLimit);
  probe.Stop();
  return {bare.received, std::chrono::duration<double>(bare.took).count(), probe.rate()};
}

// telvio-cli search as a user runs it; its time is the whole process, start-up included.
Result RunCli(std::size_t devices) {
  const double wait = devices > 20000 ? 3.0 : 2.0;
  std::string out;
  double seconds = 0;
  benchsupport::SendProbe probe;
  probe.Start();
  char waitText[16];
  std::snprintf(waitText, sizeof waitText, "%.1f", wait);
  benchsupport::RunCaptured(
      {benchsupport::SiblingPath("telvio-cli"), "search", "--wait", waitText, "--format", "csv",
       "--receive-buffer", std::to_string(benchsupport::BenchReceiveBuffer())},
      &out, &seconds);
  probe.Stop();
  Result r;
  const auto lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  r.received = lines > 0 ? lines - 1 : 0;  // the header line
  r.seconds = seconds;
  r.sendRate = probe.rate();
  return r;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::InPrivateNamespace("bench_discovery", argv[0],
                                        " [--runs R] [--spread MS] [DEVICES...]"))
    return 3;
  std::vector<std::size_t> counts;
  long runs = 5, spreadMs = 0;
  for (int i = 1; i < argc; ++i) {
    const bool runsOption = std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc;
    const bool spreadOption = std::strcmp(argv[i], "--spread") == 0 && i + 1 < argc;
    const char* text = runsOption || spreadOption ? argv[++i] : argv[i];
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    const long most = runsOption ? 100 : spreadOption ? 60000 : 100000;
    if (end == text || *end != '\0' || n <= 0 || n > most) {
      std::fprintf(stderr,
                   "usage: bench_discovery [--runs 1..100] [--spread 1..60000] "
                   "[DEVICES 1..100000]...\n");
      return 2;
    }
    if (runsOption) {
      runs = n;
    } else if (spreadOption) {
      spreadMs = n;
    } else {
      counts.push_back(static_cast<std::size_t>(n));
    }
  }
  if (counts.empty()) counts = {1000, 10000, 100000};
  if (!benchsupport::AddVethAddress("tvb0", "10.0.0.5/24")) {
    std::fprintf(stderr, "bench_discovery: cannot add the test address 10.0.0.5/24\n");
    return 1;
  }
  std::printf(
      "discovery burst, %ld runs each: receive buffer %d bytes asked for (TELVIO_RECEIVE_BUFFER), "
      "%d granted (the kernel's count, twice the size set); ratio = time / bare loop's; the "
      "CLI's time is its whole process\n",
      runs, benchsupport::BenchReceiveBuffer(), benchsupport::GrantedReceiveBuffer());
  if (spreadMs > 0) {
    std::printf("each burst paced by the simulator: its replies evenly over %ld ms\n", spreadMs);
  } else {
    std::printf("the simulator sends as fast as it can (its rate depends on the receiver)\n");
  }

  struct Summary {
    std::size_t devices;
    std::vector<double> bare, engine, cli, bareMs, engineMs, rate;
    int bareComplete = 0, engineCompleteThen = 0, cliCompleteThen = 0;
  };
  std::vector<Summary> summaries;
  for (const std::size_t devices : counts) {
    std::vector<std::string> simArgs{"--count", std::to_string(devices), "--base-ip", "10.0.1.1"};
    if (spreadMs > 0) simArgs.insert(simArgs.end(), {"--spread", std::to_string(spreadMs)});
    benchsupport::Simulator sim(std::move(simArgs), 30s);
    if (!sim.ready()) {
      std::fprintf(stderr, "bench_discovery: telvio-devsim did not get ready\n");
      return 1;
    }
    std::this_thread::sleep_for(50ms);
    Summary s{devices, {}, {}, {}, {}, {}, {}, 0, 0, 0};
    for (long run = 1; run <= runs; ++run) {
      // Rotate the order, so that none always meets a freshly idle simulator.
      Result bare, engine, cli;
      for (int k = 0; k < 3; ++k) {
        switch ((run + k) % 3) {
          case 0:
            bare = RunBareLoop(devices);
            break;
          case 1:
            engine = RunEngine(devices);
            break;
          default:
            cli = RunCli(devices);
            break;
        }
        std::this_thread::sleep_for(300ms);
      }
      std::printf(
          "%6zu devices run %ld: bare loop %6zu in %8.2f ms (sender %5.0f k/s) | engine %6zu in "
          "%8.2f ms, ratio %.2f (sender %5.0f k/s) | cli %6zu in %7.1f ms (sender %5.0f k/s)\n",
          devices, run, bare.received, bare.seconds * 1e3, bare.sendRate / 1e3, engine.received,
          engine.seconds * 1e3, bare.seconds > 0 ? engine.seconds / bare.seconds : 0.0,
          engine.sendRate / 1e3, cli.received, cli.seconds * 1e3, cli.sendRate / 1e3);
      std::fflush(stdout);
      s.bare.push_back(static_cast<double>(bare.received));
      s.engine.push_back(static_cast<double>(engine.received));
      s.cli.push_back(static_cast<double>(cli.received));
      s.bareMs.push_back(bare.seconds * 1e3);
      s.engineMs.push_back(engine.seconds * 1e3);
      s.rate.push_back(engine.sendRate);
      if (bare.received == devices) {
        ++s.bareComplete;
        s.engineCompleteThen += engine.received == devices ? 1 : 0;
        s.cliCompleteThen += cli.received == devices ? 1 : 0;
      }
    }
    summaries.push_back(std::move(s));
  }
  std::printf(
      "\n devices | median listed: bare / engine / cli | runs the bare loop lost none: engine "
      "complete, cli complete | median ms bare / engine (ratio) | sender k/s\n");
  bool ok = true;
  for (const Summary& s : summaries) {
    const double bare = Median(s.bare), engine = Median(s.engine), cli = Median(s.cli);
    const double bareMs = Median(s.bareMs), engineMs = Median(s.engineMs);
    std::printf(" %7zu | %8.0f / %8.0f / %8.0f | %d of %d: %d, %d | %.2f / %.2f (%.2f) | %.0f\n",
                s.devices, bare, engine, cli, s.bareComplete, static_cast<int>(s.bare.size()),
                s.engineCompleteThen, s.cliCompleteThen, bareMs, engineMs,
                bareMs > 0 ? engineMs / bareMs : 0.0, Median(s.rate) / 1e3);
    ok = ok && engine >= bare && cli >= bare && s.engineCompleteThen == s.bareComplete &&
         s.cliCompleteThen == s.bareComplete;
  }
  std::printf("%s\n", ok ? "never fewer than the bare loop; complete whenever it was"
                         : "FEWER THAN THE BARE LOOP");
  return ok ? 0 : 1;
}
