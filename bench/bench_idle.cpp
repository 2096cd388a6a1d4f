// Idle cost of an open main window with no devices: wake-ups and CPU time of the receive
// thread and the user-interface thread, CPU time of the whole process, and resident memory
// drift over a long soak. Wake-ups are the kernel's own count: the voluntary context switches
// of the thread (/proc/self/task/TID/status), each a wait or sleep that blocked. The baseline,
// measured in the same run beside the window: a bare thread blocked in poll on an idle socket of
// the same address and on an event that ends it, which wakes never (its floor is 0). The
// receive thread's own wait (110 ms) is printed for reference, not as a goal.
//
//   tests/net/netns-run -- build/bin/bench_idle [SOAK_SECONDS] [BEFORE_SEARCH_SECONDS]
//                                      (default 600 20)
//
// Phases: window open before any search (no interface socket); one search on an interface
// where no device answers, then the soak (one socket). Runs only inside a private test
// network namespace; it adds its own veth address there.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// The receive thread's idle cycle, for reference: one wait of RECEIVE_WAIT_MS.
constexpr double kOwnCyclesPerSecond = 1000.0 / discovery::RECEIVE_WAIT_MS;

// The baseline: a thread blocked in poll on an idle UDP socket and an event, until the event.
class BareIdleLoop {
 public:
  BareIdleLoop() {
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.5", &local.sin_addr);
    bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    m_thread = std::thread([this] {
      m_tid = static_cast<pid_t>(syscall(SYS_gettid));
      m_started = true;
      pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stop, POLLIN, 0}};
      while (poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
        char byte;
        if (fds[0].revents & POLLIN) recv(m_socket, &byte, 1, 0);
      }
    });
    while (!m_started) std::this_thread::yield();
  }
  ~BareIdleLoop() {
    const std::uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) < 0) {
    }
    m_thread.join();
    close(m_socket);
    close(m_stop);
  }
  pid_t Tid() const { return m_tid; }

 private:
  int m_stop = -1, m_socket = -1;
  std::atomic<bool> m_started{false};
  pid_t m_tid = 0;
  std::thread m_thread;
};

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
      "switches (kernel count); baseline in the same run: a bare thread blocked in poll on an "
      "idle socket\n",
      firstSeconds, soakSeconds);
  BareIdleLoop bare;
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
  ThreadStat bareStart = ReadThread(bare.Tid());
  auto begin = Clock::now();
  RunEventsFor(std::chrono::milliseconds(static_cast<long>(firstSeconds * 1000)));
  double took = std::chrono::duration<double>(Clock::now() - begin).count();
  const Rates noSocket = RatesOf(rxStart, ReadThread(receiver), took);
  const Rates uiNoSocket = RatesOf(uiStart, ReadThread(uiTid), took);
  const Rates bareFirst = RatesOf(bareStart, ReadThread(bare.Tid()), took);
  std::printf(
      "  before any search (no socket, %.0f s): receive thread %.2f wake-ups/s, %.2f ms "
      "CPU/min; UI thread %.2f wake-ups/s; bare loop %.2f wake-ups/s\n",
      took, noSocket.wakeupsPerSecond, noSocket.cpuMsPerMinute, uiNoSocket.wakeupsPerSecond,
      bareFirst.wakeupsPerSecond);

  // Phase 2: one search that nobody answers, then the soak.
  dialog->OnSearch();
  RunEventsFor(std::chrono::milliseconds(500));
  rxStart = ReadThread(receiver);
  uiStart = ReadThread(uiTid);
  bareStart = ReadThread(bare.Tid());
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
  const Rates bareSoak = RatesOf(bareStart, ReadThread(bare.Tid()), took);
  const double cpuMs = ProcessCpuMs() - cpuStart;
  const ThreadStat rxEnd = ReadThread(receiver);

  std::printf("  soak, one interface socket, no device (%.0f s):\n", took);
  std::printf(
      "    receive thread: %.2f wake-ups/s (the bare loop: %.2f; its own %d ms wait alone would "
      "give %.2f), %.2f ms CPU/min, %ld involuntary switches\n",
      rx.wakeupsPerSecond, bareSoak.wakeupsPerSecond, discovery::RECEIVE_WAIT_MS,
      kOwnCyclesPerSecond, rx.cpuMsPerMinute, rxEnd.involuntary - rxStart.involuntary);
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
  // Before a search the window has no socket: it must wake no more than the bare loop does.
  const bool ok = noSocket.wakeupsPerSecond <= bareFirst.wakeupsPerSecond + 0.5;
  std::printf("%s; after a search the receive thread wakes %.2f a second more than the bare "
              "loop\n",
              ok ? "before a search no more wake-ups than the bare loop"
                 : "BEFORE A SEARCH MORE WAKE-UPS THAN THE BARE LOOP",
              rx.wakeupsPerSecond - bareSoak.wakeupsPerSecond);
  return ok ? 0 : 1;
}
