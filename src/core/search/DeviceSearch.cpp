#include "core/search/DeviceSearch.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "core/discovery/DiscoveryEngine.h"
#include "core/onvif/OnvifRow.h"
#include "core/onvif/WsDiscoveryEngine.h"

namespace search {

using Clock = std::chrono::steady_clock;

bool ReplySignal::Post(UINT, WPARAM, LPARAM) {
  {
    std::lock_guard lock(m_mutex);
    ++m_posted;
  }
  m_wake.notify_one();
  return true;
}

void ReplySignal::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  m_wake.wait_until(lock, deadline, [&] { return m_posted > 0; });
  m_posted = 0;
}

void SendPaced(discovery::DiscoveryEngine& engine,
               const std::vector<discovery::ModifyRequest>& requests, unsigned perSecond,
               const std::function<void(std::size_t sent)>& sent) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (perSecond != 0 && i != 0) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                static_cast<std::int64_t>(i) * 1000000 / perSecond));
    }
    engine.SendOnEverySocket(requests[i]);
    if (sent) sent(i + 1);
  }
}

std::vector<std::uint32_t> SendFromEveryAddress(
    const discovery::SocketSettings& sockets,
    const std::vector<discovery::ModifyRequest>& requests, unsigned perSecond,
    const std::function<void(std::size_t sent)>& sent) {
  discovery::DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.ApplySocketSettings(sockets);
  engine.RefreshInterfaceSockets();
  const std::vector<std::uint32_t> interfaces = engine.OpenSocketAddresses();
  if (!interfaces.empty()) SendPaced(engine, requests, perSecond, sent);
  engine.ShutdownDiscovery();
  return interfaces;
}

std::map<QString, std::vector<QString>> MacsByAddress(const SearchOutcome& outcome) {
  std::map<QString, std::vector<QString>> macsByAddress;
  for (const DeviceRecord& record : outcome.devices) {
    auto& macs = macsByAddress[record.row.cells[COL_IP_ADDRESS]];
    const QString& mac = record.row.cells[COL_MAC];
    if (std::find(macs.begin(), macs.end(), mac) == macs.end()) macs.push_back(mac);
  }
  return macsByAddress;
}

std::vector<QString> MacsAt(const SearchOutcome& outcome, const QString& address) {
  const auto macsByAddress = MacsByAddress(outcome);
  const auto it = macsByAddress.find(address);
  return it == macsByAddress.end() ? std::vector<QString>{} : it->second;
}

namespace {

// While replies keep coming, the collecting loop looks again after this pause instead of
// waiting to be woken: a wake-up per batch would cost the receive thread a system call (and
// can pull this thread onto its processor) when it has the least time to spare.
constexpr auto BURST_PAUSE = std::chrono::microseconds(200);

}  // namespace

SearchOutcome RunSearch(const SearchLimits& limits, bool listAll,
                        const discovery::SocketSettings& sockets, const RecordSink& onRecord,
                        std::vector<discovery::SocketReport>* reports,
                        const SearchHooks* hooks) {
  SearchOutcome outcome;
  devices::DeviceTable collector(listAll, limits.maxRows);
  ReplySignal signal;
  discovery::DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.SetReplyQueueLimit(limits.maxRows);
  // A tap sees every accepted reply: the checks of a modify count devices of any kind.
  const bool tapped = hooks != nullptr && static_cast<bool>(hooks->tap);
  engine.SetReplyFilter(tapped    ? discovery::ReplyFilter::Accepted
                        : listAll ? discovery::ReplyFilter::KnownKinds
                                  : discovery::ReplyFilter::FirstPerAddress);
  engine.ApplySocketSettings(sockets);
  engine.StartReceiveThread(&signal);
  // ONVIF discovery beside it, from the same local addresses, into the same table.
  std::unique_ptr<onvif::WsDiscoveryEngine> onvifEngine;
  if (limits.onvif && !tapped) {
    onvifEngine = std::make_unique<onvif::WsDiscoveryEngine>();
    onvifEngine->RestrictToAddresses(sockets.addresses);
    onvifEngine->SetQueueLimit(limits.maxRows);
    onvifEngine->Start(&signal);
  }
  const auto broadcast = [&] {
    if (limits.native || tapped) {
      engine.BroadcastSearch();
    } else {
      engine.RefreshInterfaceSockets();
    }
    if (onvifEngine) onvifEngine->Probe();
  };
  discovery::ReplyQueue taken;
  std::vector<discovery::ReplyBlock> spent;
  if (hooks != nullptr && hooks->beforeFirst) {
    engine.RefreshInterfaceSockets();
    hooks->beforeFirst(engine);
    engine.TakeQueuedReplies(taken, spent);
    taken.clear();
  }
  broadcast();
  const auto start = Clock::now();
  outcome.interfaces = engine.OpenSocketAddresses();
  if (reports != nullptr) *reports = engine.ReportSockets();
  if (!outcome.interfaces.empty()) {
    bool done = false;
    std::optional<Clock::time_point> lastReply;
    // The queue is taken whole, under one lock, and the blocks go back to the receive thread
    // once decoded: the receive thread then shares no lock with this loop per reply (the
    // queue's, the allocator's), so that it is not held up while this thread is preempted.
    std::size_t tappedReplies = 0;
    // Whether the last drain found replies.
    const auto drain = [&] {
      engine.TakeQueuedReplies(taken, spent);
      std::vector<onvif::Sighting> sightings;
      if (onvifEngine) sightings = onvifEngine->TakeSightings();
      if (taken.empty() && sightings.empty()) return false;
      lastReply = Clock::now();
      bool listed = false;
      for (; !done && !taken.empty(); taken.pop_front()) {
        discovery::QueuedReply& reply = taken.front();
        if (!reply.block) continue;
        if (tapped) {
          hooks->tap(*reply.block, reply.sourceAddress);
          spent.push_back(std::move(reply.block));
          // Without rows, every reply counts for --expect, as with --all.
          if (limits.expect != 0 && ++tappedReplies >= limits.expect) done = true;
          continue;
        }
        const DeviceRecord* record = collector.AddReply(*reply.block, reply.localAddress);
        if (const DeviceRecord* first = collector.TakeNewlyShared();
            first != nullptr && onRecord.shared) {
          listed = true;
          if (!onRecord.shared(*first, discovery::ReplyMacText(*reply.block))) done = true;
        }
        spent.push_back(std::move(reply.block));
        if (record == nullptr || done) continue;
        listed = true;
        if (onRecord.record && !onRecord.record(*record)) done = true;
        if (limits.expect != 0 && collector.RowCount() >= limits.expect) done = true;
      }
      for (const onvif::Sighting& sighting : sightings) {
        if (done) break;
        // A search lists what answers; a Bye within it changes nothing listed.
        if (sighting.kind == onvif::MessageKind::Bye) continue;
        const DeviceRecord* record = collector.AddOnvif(onvif::OnvifRecord(sighting, 0));
        if (record == nullptr) continue;
        listed = true;
        if (onRecord.record && !onRecord.record(*record)) done = true;
        if (limits.expect != 0 && collector.RowCount() >= limits.expect) done = true;
      }
      if (listed && onRecord.taken && !onRecord.taken()) done = true;
      return true;
    };
    bool flowing = false;
    const auto deadline = start + limits.wait;
    auto nextBroadcast = start + limits.repeat;
    const auto stopped = [hooks] {
      return hooks != nullptr && hooks->stop != nullptr && hooks->stop->load();
    };
    while (!done) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      if (stopped()) {
        done = true;
        break;
      }
      auto until = deadline;
      if (hooks != nullptr && hooks->stop != nullptr) until = std::min(until, now + STOP_LOOK);
      if (limits.settle && lastReply) {
        const auto quiet = *lastReply + *limits.settle;
        if (now >= quiet) break;
        until = std::min(until, quiet);
      }
      if (limits.repeat.count() > 0) {
        if (now >= nextBroadcast) {
          if (hooks != nullptr && hooks->endRound) {
            engine.AwaitReceivedSoFar(RECEIVED_SO_FAR_LIMIT);
            drain();
            if (done || !hooks->endRound()) break;
          }
          broadcast();
          nextBroadcast += limits.repeat;
        }
        until = std::min(until, nextBroadcast);
      }
      if (flowing) {
        std::this_thread::sleep_until(std::min(until, Clock::now() + BURST_PAUSE));
      } else {
        signal.WaitUntil(until);
      }
      flowing = drain();
    }
    // Ended by the clock: the replies that came within it count, even those a receive thread
    // held up on a loaded machine has not read yet.
    if (!done) {
      engine.AwaitReceivedSoFar(RECEIVED_SO_FAR_LIMIT);
      if (onvifEngine) onvifEngine->AwaitReceivedSoFar(RECEIVED_SO_FAR_LIMIT);
    }
    drain();
    if (hooks != nullptr && hooks->endRound) hooks->endRound();
  }
  // Stops the receive thread before the signal it posts to goes away.
  outcome.dropped = engine.DroppedReplyCount();
  engine.ShutdownDiscovery();
  if (onvifEngine) {
    onvifEngine->Stop();
    outcome.dropped += onvifEngine->DroppedCount();
    outcome.notListed += onvifEngine->NotVideoCount();
  }
  outcome.devices = collector.Records();
  outcome.notListed = collector.NotListedCount() + engine.FilteredReplyCount();
  outcome.dropped += collector.DroppedCount();
  return outcome;
}

}  // namespace search
