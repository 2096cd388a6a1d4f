// Replies spread over time and over two interfaces, into the open main window: 500 simulated
// devices behind each of two interfaces, answering over 2 seconds with jitter. Every device
// must be shown exactly once. Also the case of the same devices behind both interfaces
// (every reply comes twice): still one row each. Figures: rows, missing and doubled devices,
// the longest stall of the user-interface thread, and how long after its reply each device
// became a row. The baseline is a bare receive loop over two plain sockets that searches the
// same simulators, started afresh with the same seeds so that they send on the same schedule:
// each device's delay in the window is its row's time after the search less the time the
// bare loop received its reply after its own search. The simulators' send rate is printed.
//
//   tests/net/netns-run -- build/bin/bench_spread [DEVICES_PER_INTERFACE] [SPREAD_MS] [JITTER_MS]
//                                      (default 500 2000 200)
//
// Runs only inside a private test network namespace; it adds its own veth addresses there.

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/Datagrams.h"
#include "core/net/Net.h"
#include "gui/platform/Wnd.h"
#include "support/BenchSupport.h"
#include "gui/ui/VarnelDlg.h"

namespace {

using benchsupport::Clock;
using namespace std::chrono_literals;

// Simulators, stopped on destruction.
class Sims {
 public:
  bool Start(std::vector<std::string> args) {
    args_.push_back(args);
    sims_.push_back(std::make_unique<benchsupport::Simulator>(std::move(args)));
    return sims_.back()->ready();
  }
  // Stops them all and starts them again with the same arguments (and seeds).
  bool Restart() {
    sims_.clear();
    bool ok = true;
    for (const auto& args : args_) {
      sims_.push_back(std::make_unique<benchsupport::Simulator>(args));
      ok = ok && sims_.back()->ready();
    }
    return ok;
  }

 private:
  std::vector<std::vector<std::string>> args_;
  std::vector<std::unique_ptr<benchsupport::Simulator>> sims_;
};

void RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  benchsupport::RunEventsUntil(done, timeout, 5);
}

struct Result {
  int rows = 0;
  int distinct = 0;
  int expectedMissing = 0;
  double lastRowSeconds = 0;
  double worstStallMs = 0;
  std::map<std::string, double> shownAt;  // seconds after the search, by address text
  double sendRate = 0;
};

// One search in the window; waits for `expected` rows, then 1.5 s more for strays.
Result WindowSearch(CVarnelDlg& dialog, const std::set<std::string>& expected) {
  CSortListCtrl& list = dialog.m_deviceList;
  Result r;
  QElapsedTimer clock;
  clock.start();
  const benchsupport::StallProbe probe(5);
  int seen = 0;
  qint64 lastRow = 0;
  std::vector<qint64> insertedAt;
  auto* view = qobject_cast<QAbstractItemView*>(list.GetWidget());
  const QMetaObject::Connection stamp =
      QObject::connect(view->model(), &QAbstractItemModel::rowsInserted,
                       [&](const QModelIndex&, int first, int last) {
                         for (int i = first; i <= last; ++i)
                           insertedAt.push_back(clock.nsecsElapsed());
                       });
  benchsupport::SendProbe sender;
  sender.Start();
  clock.restart();
  dialog.OnSearch();
  const auto track = [&] {
    if (list.GetItemCount() != seen) {
      seen = list.GetItemCount();
      lastRow = clock.nsecsElapsed();
    }
  };
  RunEventsUntil(
      [&] {
        track();
        return seen >= static_cast<int>(expected.size());
      },
      30s);
  RunEventsUntil(
      [&] {
        track();
        return false;
      },
      1500ms);
  sender.Stop();
  r.sendRate = sender.rate();
  QObject::disconnect(stamp);
  r.rows = list.GetItemCount();
  for (int i = 0; i < r.rows && i < static_cast<int>(insertedAt.size()); ++i) {
    r.shownAt.emplace(list.GetItemText(i, 3).toStdString(),
                      static_cast<double>(insertedAt[static_cast<std::size_t>(i)]) / 1e9);
  }
  std::set<std::string> ips;
  for (int i = 0; i < r.rows; ++i) ips.insert(list.GetItemText(i, 3).toStdString());
  r.distinct = static_cast<int>(ips.size());
  for (const std::string& ip : expected) r.expectedMissing += ips.count(ip) ? 0 : 1;
  r.lastRowSeconds = static_cast<double>(lastRow) / 1e9;
  r.worstStallMs = probe.WorstMs();
  return r;
}

struct BareResult {
  std::map<std::string, double> receivedAt;  // first reply per address text, after the search
  double lastSeconds = 0;
};

// A search on two plain sockets read by a bare loop.
BareResult BareSearch(std::size_t expected) {
  const std::uint32_t addresses[2] = {0x0A000005u, 0x0A010005u};
  platform::SOCKET sockets[2];
  for (int i = 0; i < 2; ++i) {
    sockets[i] = platform::OpenUdpSocket();
    platform::EnableBroadcast(sockets[i]);
    platform::ForceReceiveBuffer(sockets[i], benchsupport::BenchReceiveBuffer());
    platform::Bind(sockets[i], addresses[i], 0);
  }
  BareResult r;
  const auto start = Clock::now();
  for (int i = 0; i < 2; ++i) {
    discovery::SearchRequest request = discovery::MakeSearchRequestTemplate();
    discovery::WriteAddressField(request, discovery::request::SENDER_IP, addresses[i]);
    platform::SendTo(sockets[i], request, platform::INADDR_BROADCAST_VALUE,
                     discovery::DISCOVERY_PORT);
  }
  std::size_t got = 0;
  std::vector<std::uint8_t> buffer(discovery::SEARCH_REPLY_SIZE);
  auto idleSince = Clock::now();
  while (got < expected && Clock::now() - idleSince < 1500ms) {
    platform::ReadSet set;
    set.Add(sockets[0]);
    set.Add(sockets[1]);
    if (platform::Select(set, 100) <= 0) continue;
    for (platform::SOCKET s : sockets) {
      if (!set.IsReadable(s)) continue;
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      const platform::ReceiveResult got1 = platform::ReceiveDatagram(s, buffer);
      if (got1.length > 0 && discovery::IsSearchReply(buffer)) {
        ++got;
        idleSince = Clock::now();
        const double at = std::chrono::duration<double>(idleSince - start).count();
        const char* ip = reinterpret_cast<const char*>(&buffer[discovery::reply::IP_ADDRESS]);
        r.receivedAt.emplace(std::string(ip, strnlen(ip, 16)), at);
        r.lastSeconds = at;
      }
    }
  }
  for (platform::SOCKET s : sockets) platform::closesocket(s);
  return r;
}

std::set<std::string> Addresses(const char* prefix, int count) {
  std::set<std::string> out;
  for (int i = 0; i < count; ++i) {
    const int n = 100 + i;
    out.insert(std::string(prefix) + std::to_string(n / 256) + "." + std::to_string(n % 256));
  }
  return out;
}

void Print(const char* what, const Result& r, std::size_t expected, const BareResult& bare) {
  // Each device's delay: its row in the window against its reply in the bare loop, both
  // after their own search over the same schedule.
  std::vector<double> delays;
  double windowSum = 0, bareSum = 0;
  for (const auto& [ip, shown] : r.shownAt) {
    const auto it = bare.receivedAt.find(ip);
    if (it == bare.receivedAt.end()) continue;
    delays.push_back((shown - it->second) * 1e3);
    windowSum += shown;
    bareSum += it->second;
  }
  std::sort(delays.begin(), delays.end());
  const auto at = [&](double q) {
    return delays.empty()
               ? 0.0
               : delays[static_cast<std::size_t>(q * static_cast<double>(delays.size() - 1))];
  };
  std::printf(
      "  %-34s rows %5d of %5zu, distinct %5d, missing %d, longest UI stall %.1f ms\n"
      "  %-34s delay behind the bare loop per device (%zu): min %.2f ms, median %.2f ms, 99th %.2f "
      "ms, max "
      "%.2f ms; mean time to row / mean time to bare receive %.3f; last row %.3f s (bare "
      "%.3f s); sender %.0f/s\n",
      what, r.rows, expected, r.distinct, r.expectedMissing, r.worstStallMs, "", delays.size(),
      delays.empty() ? 0.0 : delays.front(), at(0.5), at(0.99),
      delays.empty() ? 0.0 : delays.back(), bareSum > 0 ? windowSum / bareSum : 0.0,
      r.lastRowSeconds, bare.lastSeconds, r.sendRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::InPrivateNamespace("bench_spread", argv[0])) return 3;
  const long perIface = argc > 1 ? std::atol(argv[1]) : 500;
  const long spread = argc > 2 ? std::atol(argv[2]) : 2000;
  const long jitter = argc > 3 ? std::atol(argv[3]) : 200;
  if (perIface <= 0 || perIface > 60000 || spread < 0 || spread > 60000 || jitter < 0 ||
      jitter > 60000) {
    std::fprintf(stderr, "usage: bench_spread [DEVICES 1..60000] [SPREAD_MS] [JITTER_MS]\n");
    return 2;
  }
  if (!benchsupport::AddVethAddress("tvs0", "10.0.0.5/24") ||
      !benchsupport::AddVethAddress("tvs1", "10.1.0.5/24")) {
    std::fprintf(stderr, "bench_spread: cannot add the test addresses\n");
    return 1;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const std::string count = std::to_string(perIface);
  const std::vector<std::string> timing = {"--spread", std::to_string(spread), "--jitter",
                                           std::to_string(jitter)};
  auto withTiming = [&](std::vector<std::string> args) {
    args.insert(args.end(), timing.begin(), timing.end());
    return args;
  };
  std::printf("spread replies: %ld devices per interface, spread %ld ms, jitter %ld ms\n", perIface,
              spread, jitter);
  auto dialog = std::make_unique<CVarnelDlg>();
  dialog->Create();
  bool ok = true;
  {
    Sims sims;
    if (!sims.Start(withTiming(
            {"--interface", "tvs0", "--count", count, "--base-ip", "10.0.0.100", "--seed", "1"})) ||
        !sims.Start(withTiming(
            {"--interface", "tvs1", "--count", count, "--base-ip", "10.1.0.100", "--seed", "2"}))) {
      std::fprintf(stderr, "bench_spread: the simulators did not start\n");
      return 1;
    }
    std::set<std::string> expected = Addresses("10.0.", static_cast<int>(perIface));
    expected.merge(Addresses("10.1.", static_cast<int>(perIface)));
    const BareResult bare = BareSearch(expected.size());
    // The same schedule again: fresh simulators with the same seeds.
    if (!sims.Restart()) {
      std::fprintf(stderr, "bench_spread: the simulators did not restart\n");
      return 1;
    }
    const Result r = WindowSearch(*dialog, expected);
    Print("two interfaces, distinct devices", r, expected.size(), bare);
    ok = ok && r.rows == static_cast<int>(expected.size()) && r.distinct == r.rows &&
         r.expectedMissing == 0;
  }
  {
    // The same devices behind both interfaces: every reply arrives twice.
    Sims sims;
    if (!sims.Start(withTiming(
            {"--interface", "tvs0", "--count", count, "--base-ip", "10.2.0.100", "--seed", "3"})) ||
        !sims.Start(withTiming(
            {"--interface", "tvs1", "--count", count, "--base-ip", "10.2.0.100", "--seed", "4"}))) {
      std::fprintf(stderr, "bench_spread: the simulators did not start\n");
      return 1;
    }
    const std::set<std::string> expected = Addresses("10.2.", static_cast<int>(perIface));
    const BareResult bare = BareSearch(expected.size() * 2);
    if (!sims.Restart()) {
      std::fprintf(stderr, "bench_spread: the simulators did not restart\n");
      return 1;
    }
    const Result r = WindowSearch(*dialog, expected);
    Print("same devices behind both", r, expected.size(), bare);
    ok = ok && r.rows == static_cast<int>(expected.size()) && r.distinct == r.rows &&
         r.expectedMissing == 0;
  }
  dialog->SendMessage(WM_CLOSE);
  dialog.reset();
  std::printf("%s\n", ok ? "every device shown once" : "UNEXPECTED RESULT");
  return ok ? 0 : 1;
}
