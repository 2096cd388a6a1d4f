// Idle cost of an open main window with no devices: wake-ups and CPU time of the receive
// thread and the user-interface thread, CPU time of the whole process, and resident memory
// drift over a long soak. Wake-ups are the kernel's own count: the voluntary context switches
// of the thread (/proc/self/task/TID/status), each a wait or sleep that blocked. They are
// compared with the design's figures: no wake-up at all before the first search, and at most
// the design's cycle afterwards (a 100 ms wait and a 10 ms sleep: 9.09 cycles a second).
//
//   tests/net/netns-run -- build/bin/bench_idle [SOAK_SECONDS] [BEFORE_SEARCH_SECONDS]
//                                      (default 600 20)
//
// Phases: window open before any search (no interface socket); one search on an interface
// where no device answers, then the soak (one socket). Runs only inside a private test
// network namespace; it adds its own veth address there.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "gui/platform/Wnd.h"
#include "support/BenchSupport.h"
#include "gui/ui/VarnelDlg.h"

namespace {

using benchsupport::Clock;
using benchsupport::ResidentKiB;
using benchsupport::RunEventsFor;

// What the scheduler says of one thread: CPU time and how often it was switched out.
struct ThreadStat {
  double cpuMs = 0;
  long voluntary = 0;
  long involuntary = 0;
};

ThreadStat ReadThread(pid_t tid) {
  ThreadStat s;
  const std::string base = "/proc/self/task/" + std::to_string(tid);
  std::ifstream sched(base + "/schedstat");
  unsigned long long runNs = 0;
  if (sched >> runNs) s.cpuMs = static_cast<double>(runNs) / 1e6;
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary = std::atol(line.c_str() + 24);
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      s.involuntary = std::atol(line.c_str() + 27);
  }
  return s;
}

std::set<pid_t> Tasks() {
  std::set<pid_t> tasks;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') tasks.insert(static_cast<pid_t>(std::atol(e->d_name)));
    }
    closedir(dir);
  }
  return tasks;
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

struct Rates {
  double wakeupsPerSecond = 0;  // voluntary switches: each wait or sleep that blocked
  double cpuMsPerMinute = 0;
};

Rates RatesOf(const ThreadStat& a, const ThreadStat& b, double seconds) {
  return {static_cast<double>(b.voluntary - a.voluntary) / seconds,
          (b.cpuMs - a.cpuMs) / seconds * 60.0};
}

// The design's idle cycle: a 100 ms wait, then a 10 ms sleep.
constexpr double kDesignCyclesPerSecond = 1000.0 / 110.0;

// The receive thread, by the name it gives itself; 0 when none has it.
pid_t ReceiveThread() {
  for (const pid_t t : Tasks()) {
    std::ifstream comm("/proc/self/task/" + std::to_string(t) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == discovery::RECEIVE_THREAD_NAME) return t;
  }
  return 0;
}

// Least-squares slope of resident memory, KiB per minute.
double Slope(const std::vector<std::pair<double, long>>& samples) {
  if (samples.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [t, kib] : samples) {
    sx += t;
    sy += static_cast<double>(kib);
    sxx += t * t;
    sxy += t * static_cast<double>(kib);
  }
  const double n = static_cast<double>(samples.size());
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d * 60.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::InPrivateNamespace("bench_idle", argv[0])) return 3;
  const long soakArg = argc > 1 ? std::atol(argv[1]) : 600;
  const long firstArg = argc > 2 ? std::atol(argv[2]) : 20;
  if (soakArg <= 0 || soakArg > 86400 || firstArg <= 0 || firstArg > 3600) {
    std::fprintf(stderr,
                 "usage: bench_idle [SOAK_SECONDS 1..86400] [BEFORE_SEARCH_SECONDS 1..3600]\n");
    return 2;
  }
  if (!benchsupport::AddVethAddress("tvi0", "10.0.0.5/24")) {
    std::fprintf(stderr, "bench_idle: cannot add the test address 10.0.0.5/24\n");
    return 1;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const pid_t uiTid = static_cast<pid_t>(syscall(SYS_gettid));
  const auto soakSeconds = static_cast<double>(soakArg);
  const auto firstSeconds = static_cast<double>(firstArg);

  std::printf(
      "idle cost: window before search %.0f s, soak %.0f s; wake-ups = voluntary context "
      "switches (kernel count); design: %.2f cycles/s after a search\n",
      firstSeconds, soakSeconds, kDesignCyclesPerSecond);
  auto dialog = std::make_unique<CVarnelDlg>();
  dialog->Create();
  RunEventsFor(std::chrono::milliseconds(200));
  const pid_t receiver = ReceiveThread();
  if (receiver == 0) {
    std::fprintf(stderr, "bench_idle: no thread named %s\n", discovery::RECEIVE_THREAD_NAME);
    return 1;
  }

  // Phase 1: no socket yet.
  ThreadStat rxStart = ReadThread(receiver);
  ThreadStat uiStart = ReadThread(uiTid);
  auto begin = Clock::now();
  RunEventsFor(std::chrono::milliseconds(static_cast<long>(firstSeconds * 1000)));
  double took = std::chrono::duration<double>(Clock::now() - begin).count();
  const Rates noSocket = RatesOf(rxStart, ReadThread(receiver), took);
  const Rates uiNoSocket = RatesOf(uiStart, ReadThread(uiTid), took);
  std::printf(
      "  before any search (no socket, %.0f s): receive thread %.2f wake-ups/s (goal 0; the "
      "design's 10 ms sleep gave about 100), %.2f ms CPU/min; UI thread %.2f wake-ups/s\n",
      took, noSocket.wakeupsPerSecond, noSocket.cpuMsPerMinute, uiNoSocket.wakeupsPerSecond);

  // Phase 2: one search that nobody answers, then the soak.
  dialog->OnSearch();
  RunEventsFor(std::chrono::milliseconds(500));
  rxStart = ReadThread(receiver);
  uiStart = ReadThread(uiTid);
  const double cpuStart = ProcessCpuMs();
  std::vector<std::pair<double, long>> rss;
  begin = Clock::now();
  long rssMax = 0;
  for (;;) {
    const double t = std::chrono::duration<double>(Clock::now() - begin).count();
    const long kib = ResidentKiB();
    rss.emplace_back(t, kib);
    rssMax = std::max(rssMax, kib);
    if (t >= soakSeconds) break;
    RunEventsFor(
        std::chrono::milliseconds(static_cast<long>(std::min(10.0, soakSeconds - t) * 1000) + 1));
  }
  took = std::chrono::duration<double>(Clock::now() - begin).count();
  const Rates rx = RatesOf(rxStart, ReadThread(receiver), took);
  const Rates ui = RatesOf(uiStart, ReadThread(uiTid), took);
  const double cpuMs = ProcessCpuMs() - cpuStart;
  const ThreadStat rxEnd = ReadThread(receiver);

  std::printf("  soak, one interface socket, no device (%.0f s):\n", took);
  std::printf(
      "    receive thread: %.2f wake-ups/s against the design's %.2f cycles/s (ratio %.2f), "
      "%.2f ms CPU/min, %ld involuntary switches\n",
      rx.wakeupsPerSecond, kDesignCyclesPerSecond, rx.wakeupsPerSecond / kDesignCyclesPerSecond,
      rx.cpuMsPerMinute, rxEnd.involuntary - rxStart.involuntary);
  std::printf("    UI thread: %.3f wake-ups/s, %.2f ms CPU/min\n", ui.wakeupsPerSecond,
              ui.cpuMsPerMinute);
  std::printf("    process CPU: %.1f ms in %.0f s (%.4f %% of one core)\n", cpuMs, took,
              cpuMs / (took * 1e3) * 100);
  std::printf(
      "    resident memory: start %ld KiB, end %ld KiB, max %ld KiB, drift %+.2f KiB/min "
      "(least squares over %zu samples)\n",
      rss.front().second, rss.back().second, rssMax, Slope(rss), rss.size());

  dialog->SendMessage(WM_CLOSE);
  dialog.reset();
  const bool ok =
      noSocket.wakeupsPerSecond < 0.5 && rx.wakeupsPerSecond <= kDesignCyclesPerSecond * 1.05;
  std::printf("%s\n", ok ? "within the design's figures" : "ABOVE THE DESIGN'S FIGURES");
  return ok ? 0 : 1;
}
