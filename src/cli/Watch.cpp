#include "cli/Watch.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include "cli/NetworkChoice.h"
#include "cli/OutputFormat.h"
#include "core/discovery/DiscoveryEngine.h"

namespace cli {
namespace {

constexpr char kPrefix[] = "telvio-cli: ";
constexpr int kMissedRoundsForGone = 2;

WatchedDevice Watched(const DeviceRecord& record) {
  return {record.row.cells[COL_IP_ADDRESS], record.row.cells[COL_SUBNET_MASK],
          record.row.cells[COL_DEVICE_NAME]};
}

bool operator==(const WatchedDevice& a, const WatchedDevice& b) {
  return a.ipAddress == b.ipAddress && a.subnetMask == b.subnetMask && a.deviceName == b.deviceName;
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

const char* KindName(WatchEvent::Kind kind) {
  switch (kind) {
    case WatchEvent::Appeared:
      return "appeared";
    case WatchEvent::Changed:
      return "changed";
    case WatchEvent::Gone:
      return "gone";
    case WatchEvent::Several:
      return "several";
    case WatchEvent::Moved:
      return "moved";
  }
  return "";
}

std::string JsonDevice(const WatchedDevice& d) {
  return "\"ipAddress\": " + JsonString(d.ipAddress) +
         ", \"subnetMask\": " + JsonString(d.subnetMask) +
         ", \"deviceName\": " + JsonString(d.deviceName);
}

std::string TableDevice(const WatchedDevice& d) {
  return Utf8(TerminalSafe(d.ipAddress)) + " " + Utf8(TerminalSafe(d.subnetMask)) + " \"" +
         Utf8(TerminalSafe(d.deviceName)) + "\"";
}

// SIGINT and SIGTERM, taken by a thread of their own while the watch runs: the search threads
// never see them, and the loop is woken instead of interrupted.
class StopSignals {
 public:
  explicit StopSignals(ReplySignal* wake) {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    // Waits without a timeout: the destructor ends the wait with a signal of its own.
    m_thread = std::thread([this, wake] {
      for (;;) {
        const int signal = sigwaitinfo(&m_set, nullptr);
        if (m_done) return;
        if (signal > 0) {
          m_stopped = true;
          wake->Post(0, 0, 0);
          return;
        }
      }
    });
  }
  ~StopSignals() {
    m_done = true;
    pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  bool stopped() const { return m_stopped; }

 private:
  sigset_t m_set{}, m_previous{};
  std::atomic<bool> m_done{false}, m_stopped{false};
  std::thread m_thread;
};

// A change of what was reported: moved when the address changed, else changed.
WatchEvent ChangeOf(const QString& mac, const WatchedDevice& now, const WatchedDevice& before) {
  return {now.ipAddress != before.ipAddress ? WatchEvent::Moved : WatchEvent::Changed, mac, now,
          before, {}};
}

}  // namespace

std::vector<WatchEvent> WatchTracker::See(const DeviceRecord& record, Clock::time_point now) {
  const QString& mac = record.row.cells[COL_MAC];
  const WatchedDevice device = Watched(record);
  auto [it, added] = m_known.try_emplace(mac);
  Known& known = it->second;
  known.lastSeen = now;
  if (added) {
    known.addresses.push_back({device, 0, true});
    known.last = device;
    return {{WatchEvent::Appeared, mac, device, {}, {}}};
  }
  if (known.addresses.empty()) {
    // Missing, and back before it was declared gone: at the same address nothing happened.
    known.addresses.push_back({device, 0, true});
    const WatchedDevice before = known.last;
    known.last = device;
    if (before == device) return {};
    return {ChangeOf(mac, device, before)};
  }
  for (Address& address : known.addresses) {
    if (address.device.ipAddress != device.ipAddress) continue;
    address.seenThisRound = true;
    address.missedRounds = 0;
    if (address.device == device) return {};
    WatchEvent event = ChangeOf(mac, device, address.device);
    address.device = device;
    if (&address == &known.addresses.front()) known.last = device;
    return {event};
  }
  const bool elsewhereNow = std::any_of(known.addresses.begin(), known.addresses.end(),
                                        [](const Address& a) { return a.seenThisRound; });
  if (!elsewhereNow) {
    // Not seen at its old address in this round (yet): it moved.
    WatchEvent event = ChangeOf(mac, device, known.addresses.front().device);
    known.addresses = {{device, 0, true}};
    known.last = device;
    return {event};
  }
  // At one more address in the same round.
  known.addresses.push_back({device, 0, true});
  WatchEvent event{WatchEvent::Several, mac, device, {}, {}};
  for (const Address& address : known.addresses)
    event.addresses.push_back(address.device.ipAddress);
  return {event};
}

std::vector<WatchEvent> WatchTracker::EndRound(bool complete, Clock::time_point now) {
  std::vector<WatchEvent> events;
  for (auto it = m_known.begin(); it != m_known.end();) {
    Known& known = it->second;
    std::vector<Address>& addresses = known.addresses;
    const WatchedDevice first = known.last;
    if (complete) {
      for (Address& address : addresses) {
        if (!address.seenThisRound) ++address.missedRounds;
      }
      addresses.erase(
          std::remove_if(addresses.begin(), addresses.end(),
                         [](const Address& a) { return a.missedRounds >= kMissedRoundsForGone; }),
          addresses.end());
    }
    if (addresses.empty()) {
      // Missing: gone once it has had the time a restart takes to come back.
      if (complete && now - known.lastSeen >= m_movedWithin) {
        events.push_back({WatchEvent::Gone, it->first, first, {}, {}});
        it = m_known.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    // No longer at the address it was reported at: where it still answers.
    if (!(addresses.front().device == first)) {
      events.push_back(ChangeOf(it->first, addresses.front().device, first));
      known.last = addresses.front().device;
    }
    for (Address& address : addresses) address.seenThisRound = false;
    ++it;
  }
  return events;
}

std::string FormatWatchEvent(const WatchEvent& event, const std::string& time, Format format) {
  if (format == Format::Jsonl) {
    std::string line = "{\"time\": \"" + time + "\", \"event\": \"" + KindName(event.kind) +
                       "\", \"mac\": " + JsonString(event.mac) + ", " + JsonDevice(event.now);
    if (event.kind == WatchEvent::Changed || event.kind == WatchEvent::Moved)
      line += ", \"before\": {" + JsonDevice(event.before) + "}";
    if (event.kind == WatchEvent::Several) {
      line += ", \"addresses\": [";
      for (std::size_t i = 0; i < event.addresses.size(); ++i) {
        line += (i == 0 ? "" : ", ") + JsonString(event.addresses[i]);
      }
      line += "]";
    }
    return line + "}";
  }
  std::string line = time + "  " + KindName(event.kind);
  line.resize(time.size() + 2 + 10, ' ');
  line += Utf8(TerminalSafe(event.mac)) + "  ";
  if (event.kind == WatchEvent::Changed || event.kind == WatchEvent::Moved)
    line += TableDevice(event.before) + " -> ";
  line += TableDevice(event.now);
  if (event.kind == WatchEvent::Several) {
    line += " (answers at";
    for (std::size_t i = 0; i < event.addresses.size(); ++i) {
      line += (i == 0 ? " " : ", ") + Utf8(TerminalSafe(event.addresses[i]));
    }
    line += ")";
  }
  return line;
}

int RunWatch(const WatchOptions& options, std::ostream& out, std::ostream& err) {
  const NetworkChoice network = ChooseNetwork(options.network);
  if (network.exitCode != EXIT_OK) {
    err << kPrefix << network.error << "\n";
    return network.exitCode;
  }
  ReplySignal signal;
  StopSignals stop(&signal);  // before any other thread starts, so that they inherit the mask
  discovery::DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.ApplySocketSettings(network.settings);
  engine.StartReceiveThread(&signal);
  const std::size_t maxRows = options.maxRows.value_or(discovery::DEFAULT_REPLY_LIMIT);
  engine.SetReplyQueueLimit(maxRows);
  WatchTracker tracker(options.movedWithin);
  bool written = true;
  const auto print = [&](const std::vector<WatchEvent>& events) {
    for (const WatchEvent& event : events) {
      out << FormatWatchEvent(event, NowUtc(), options.format) << '\n';
    }
    if (!events.empty()) out.flush();
    written = written && static_cast<bool>(out);
  };
  int status = EXIT_OK;
  using Clock = std::chrono::steady_clock;
  for (bool first = true; !stop.stopped() && written; first = false) {
    // Replies of a round are collected as search --all collects them: two MACs at one
    // address are both seen.
    devices::DeviceTable collector(true, maxRows);
    const std::size_t droppedBefore = engine.DroppedReplyCount();
    engine.BroadcastSearch();
    if (first && engine.OpenSocketAddresses().empty()) {
      err << kPrefix << "no local IPv4 address to search from; nothing was sent\n";
      status = EXIT_NETWORK;
      break;
    }
    const auto take = [&] {
      while (auto reply = engine.TakeQueuedReply()) {
        if (!reply->block) continue;
        if (const DeviceRecord* record = collector.AddReply(*reply->block, reply->localAddress)) {
          print(tracker.See(*record, Clock::now()));
        }
      }
    };
    const auto end = Clock::now() + options.interval;
    while (!stop.stopped() && written) {
      take();
      if (Clock::now() >= end) {
        // Ended by the clock: the replies that came within the round count, even those a
        // receive thread held up on a loaded machine has not read yet.
        engine.AwaitReceivedSoFar(RECEIVED_SO_FAR_LIMIT);
        take();
        break;
      }
      signal.WaitUntil(end);
    }
    if (stop.stopped() || !written) break;
    // Replies past the bound were dropped: a device may have answered unseen.
    const bool complete =
        engine.DroppedReplyCount() == droppedBefore && collector.DroppedCount() == 0;
    if (!complete) {
      err << kPrefix << "this round had more replies than the bound of " << maxRows
          << " rows (--max-rows N); nothing is declared gone in it\n";
    }
    print(tracker.EndRound(complete, Clock::now()));
  }
  engine.ShutdownDiscovery();
  return status;
}

}  // namespace cli
