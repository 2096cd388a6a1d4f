#include "cli/Watch.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

#include "cli/NetworkChoice.h"
#include "cli/OutputFormat.h"
#include "core/discovery/DiscoveryEngine.h"
#include "core/onvif/OnvifRow.h"
#include "core/onvif/WsDiscoveryEngine.h"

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
WatchEvent ChangeOf(const QString& mac, const WatchedDevice& now, const WatchedDevice& before,
                    bool onvif) {
  return {now.ipAddress != before.ipAddress ? WatchEvent::Moved : WatchEvent::Changed, mac, now,
          before, {}, onvif};
}

}  // namespace

const char* WatchEventName(WatchEvent::Kind kind) {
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

std::vector<WatchEvent> WatchTracker::Leave(const QString& identity) {
  const auto it = m_known.find(identity);
  if (it == m_known.end()) return {};
  WatchEvent event{WatchEvent::Gone, identity, it->second.last, {}, {}, it->second.onvif};
  m_tracked -= std::max<std::size_t>(it->second.addresses.size(), 1);
  m_known.erase(it);
  return {event};
}

std::size_t WatchTracker::BoundFor(std::size_t maxRows) {
  return (kMissedRoundsForGone + 1) * maxRows;
}

// Each address a MAC answers at takes one place of the bound, and a missing MAC one.
std::vector<WatchEvent> WatchTracker::See(const DeviceRecord& record, Clock::time_point now) {
  // A device of ONVIF alone has no MAC in discovery: its endpoint names it.
  const bool onvif = !record.IsNative() && record.onvif;
  const QString& mac = onvif ? record.onvif->endpoint : record.row.cells[COL_MAC];
  const WatchedDevice device = Watched(record);
  const bool full = m_tracked >= m_bound;
  auto it = m_known.find(mac);
  if (it == m_known.end()) {
    if (full) {
      ++m_untracked;
      return {};
    }
    it = m_known.try_emplace(mac).first;
    Known& added = it->second;
    added.onvif = onvif;
    added.lastSeen = now;
    added.addresses.push_back({device, 0, true});
    added.last = device;
    ++m_tracked;
    return {{WatchEvent::Appeared, mac, device, {}, {}, onvif}};
  }
  Known& known = it->second;
  known.lastSeen = now;
  if (known.addresses.empty()) {
    // Missing, and back before it was declared gone: at the same address nothing happened. Its
    // place in the bound passes to the address.
    known.addresses.push_back({device, 0, true});
    known.missing = false;
    const WatchedDevice before = known.last;
    known.last = device;
    if (before == device) return {};
    return {ChangeOf(mac, device, before, known.onvif)};
  }
  for (Address& address : known.addresses) {
    if (address.device.ipAddress != device.ipAddress) continue;
    address.seenThisRound = true;
    address.missedRounds = 0;
    if (address.device == device) return {};
    WatchEvent event = ChangeOf(mac, device, address.device, known.onvif);
    address.device = device;
    if (&address == &known.addresses.front()) known.last = device;
    return {event};
  }
  const bool elsewhereNow = std::any_of(known.addresses.begin(), known.addresses.end(),
                                        [](const Address& a) { return a.seenThisRound; });
  if (!elsewhereNow) {
    // Not seen at its old address in this round (yet): it moved.
    WatchEvent event = ChangeOf(mac, device, known.addresses.front().device, known.onvif);
    m_tracked -= known.addresses.size() - 1;
    known.addresses = {{device, 0, true}};
    known.last = device;
    return {event};
  }
  // At one more address in the same round.
  if (full) {
    ++m_untracked;
    return {};
  }
  known.addresses.push_back({device, 0, true});
  ++m_tracked;
  WatchEvent event{WatchEvent::Several, mac, device, {}, {}, known.onvif};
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
      const auto kept =
          std::remove_if(addresses.begin(), addresses.end(),
                         [](const Address& a) { return a.missedRounds >= kMissedRoundsForGone; });
      m_tracked -= static_cast<std::size_t>(addresses.end() - kept);
      addresses.erase(kept, addresses.end());
    }
    if (addresses.empty()) {
      // Missing: gone once it has had the time a restart takes to come back. It keeps one
      // place of the bound meanwhile.
      if (!known.missing) {
        known.missing = true;
        ++m_tracked;
      }
      if (complete && now - known.lastSeen >= m_movedWithin) {
        events.push_back({WatchEvent::Gone, it->first, first, {}, {}, known.onvif});
        --m_tracked;
        it = m_known.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    // No longer at the address it was reported at: where it still answers.
    if (!(addresses.front().device == first)) {
      events.push_back(ChangeOf(it->first, addresses.front().device, first, known.onvif));
      known.last = addresses.front().device;
    }
    for (Address& address : addresses) address.seenThisRound = false;
    ++it;
  }
  return events;
}

std::string FormatWatchEvent(const WatchEvent& event, const std::string& time, Format format) {
  if (format == Format::Jsonl) {
    std::string line = "{\"time\": \"" + time + "\", \"event\": \"" + WatchEventName(event.kind) +
                       "\", " +
                       (event.onvif ? "\"protocol\": \"onvif\", \"endpoint\": " : "\"mac\": ") +
                       JsonString(event.mac) + ", " + JsonDevice(event.now);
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
  std::string line = time + "  " + WatchEventName(event.kind);
  line.resize(time.size() + 2 + 10, ' ');
  line += (event.onvif ? "onvif " : "") + Utf8(TerminalSafe(event.mac)) + "  ";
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

std::string FormatUntracked(std::size_t count, std::size_t bound, const std::string& time,
                            Format format) {
  if (format == Format::Jsonl) {
    return "{\"time\": \"" + time + "\", \"event\": \"untracked\", \"count\": " +
           std::to_string(count) + ", \"bound\": " + std::to_string(bound) + "}";
  }
  return std::string(kPrefix) + std::to_string(count) + " repl" + (count == 1 ? "y" : "ies") +
         " of this round not followed: the watch follows at most " + std::to_string(bound) +
         " addresses (three rounds of --max-rows N), and a MAC new to it is not reported until "
         "others are gone";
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
  std::unique_ptr<onvif::WsDiscoveryEngine> onvifEngine;
  if (options.protocol != ProtocolChoice::Native) {
    onvifEngine = std::make_unique<onvif::WsDiscoveryEngine>();
    onvifEngine->RestrictToAddresses(network.settings.addresses);
    onvifEngine->SetQueueLimit(maxRows);
    onvifEngine->Start(&signal);
  }
  const bool native = options.protocol != ProtocolChoice::Onvif;
  WatchTracker tracker(options.movedWithin, WatchTracker::BoundFor(maxRows));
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
    const std::size_t droppedBefore =
        engine.DroppedReplyCount() + (onvifEngine ? onvifEngine->DroppedCount() : 0);
    if (native) {
      engine.BroadcastSearch();
    } else {
      engine.RefreshInterfaceSockets();
    }
    if (onvifEngine) {
      // Each round's answers are seen again: a device missing from two rounds is gone.
      onvifEngine->ForgetReported();
      onvifEngine->Probe();
    }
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
      if (!onvifEngine) return;
      for (const onvif::Sighting& sighting : onvifEngine->TakeSightings()) {
        if (sighting.kind == onvif::MessageKind::Bye) {
          // A device of both protocols is known by its MAC; its Bye leaves it to the rounds.
          print(tracker.Leave(sighting.endpoint.address));
          continue;
        }
        if (const DeviceRecord* record = collector.AddOnvif(onvif::OnvifRecord(sighting, 0))) {
          print(tracker.See(*record));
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
        if (onvifEngine) onvifEngine->AwaitReceivedSoFar(RECEIVED_SO_FAR_LIMIT);
        take();
        break;
      }
      signal.WaitUntil(end);
    }
    if (stop.stopped() || !written) break;
    // Replies past the bound were dropped: a device may have answered unseen.
    const bool complete =
        engine.DroppedReplyCount() + (onvifEngine ? onvifEngine->DroppedCount() : 0) ==
            droppedBefore &&
        collector.DroppedCount() == 0;
    if (!complete) {
      err << kPrefix << "this round had more replies than the bound of " << maxRows
          << " rows (--max-rows N); nothing is declared gone in it\n";
    }
    if (const std::size_t untracked = tracker.TakeUntracked(); untracked != 0) {
      err << FormatUntracked(untracked, tracker.bound(), "", Format::Table) << "\n";
      if (options.format == Format::Jsonl) {
        out << FormatUntracked(untracked, tracker.bound(), NowUtc(), Format::Jsonl) << '\n';
        out.flush();
        written = written && static_cast<bool>(out);
      }
    }
    print(tracker.EndRound(complete, Clock::now()));
  }
  if (onvifEngine) onvifEngine->Stop();
  engine.ShutdownDiscovery();
  return status;
}

}  // namespace cli
