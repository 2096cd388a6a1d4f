#pragma once
// A search without a window: one broadcast from every local IPv4 address, the replies of a
// bounded time, decoded into the window's device rows.
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/devices/DeviceTable.h"
#include "core/discovery/Datagrams.h"
#include "core/discovery/DiscoveryEngine.h"
#include "core/discovery/ReplyDecoder.h"

namespace search {

using DeviceRecord = devices::DeviceRecord;

// How long a search or watch round that ends by the clock waits at most for a held-up receive
// thread to read what came by then.
inline constexpr auto RECEIVED_SO_FAR_LIMIT = std::chrono::milliseconds(5000);

// When a search ends. It always ends at `wait`; expect and settle can end it sooner.
struct SearchLimits {
  std::chrono::milliseconds wait{2000};
  std::size_t expect = 0;  // once this many rows are listed; 0: no such limit
  // Once no reply came for this long after the first one.
  std::optional<std::chrono::milliseconds> settle;
  // Broadcast the search again at this interval, for devices that are still starting; 0: once.
  std::chrono::milliseconds repeat{0};
  // The most rows listed and replies waiting to be taken; the rest is counted and dropped.
  std::size_t maxRows = discovery::DEFAULT_REPLY_LIMIT;
  // The protocols searched: the native search, ONVIF discovery (not with a tap), or both.
  bool native = true;
  bool onvif = false;
};

struct SearchOutcome {
  std::vector<std::uint32_t> interfaces;  // local addresses the search went out from
  std::vector<DeviceRecord> devices;
  std::size_t notListed = 0;  // DeviceTable::NotListedCount
  // Past maxRows: dropped by the full reply queue, or by the device table.
  std::size_t dropped = 0;
};

// --wait, --expect and --settle of a command's options.
template <typename Options>
SearchLimits LimitsOf(const Options& options) {
  SearchLimits limits;
  limits.wait = options.wait;
  limits.expect = options.expect;
  limits.settle = options.settle;
  return limits;
}

// Sees each record as it is listed, each listed address as a second MAC answers there, and
// the end of every take of queued replies that gave either (a stream writes a take's rows at
// once); false from any ends the search at once.
struct RecordSink {
  std::function<bool(const DeviceRecord&)> record;
  // The record first listed at the address (as it was seen then: duplicateIp false), and the
  // MAC text of the reply that made the address shared. Once per address; with listAll before
  // that reply's own record.
  std::function<bool(const DeviceRecord& first, const QString& otherMac)> shared;
  std::function<bool()> taken;
};

// What a search that checks a modify does besides the broadcasts.
struct SearchHooks {
  // Every accepted reply, before the device table's filters and bound, with its datagram's
  // source address. With a tap the table is not used: no rows are collected, and every
  // reply counts for `expect`.
  std::function<void(const discovery::SearchReply&, std::uint32_t source)> tap;
  // Once the sockets are open, before the first search request; replies that arrive before
  // that request is sent are discarded.
  std::function<void(discovery::DiscoveryEngine&)> beforeFirst;
  // The replies to one broadcast are in: before each repeated broadcast and at the end. False
  // ends the search.
  std::function<bool()> endRound;
  // Set from another thread: the search ends within STOP_LOOK of it, without waiting for late
  // replies (a window that closes).
  const std::atomic<bool>* stop = nullptr;
};

constexpr std::chrono::milliseconds STOP_LOOK{50};

// Broadcasts the search and collects the replies within the limits. With no local IPv4
// address nothing is sent and `interfaces` stays empty. `reports`, when given, gets every
// socket read, after the broadcast.
SearchOutcome RunSearch(const SearchLimits& limits, bool listAll,
                        const discovery::SocketSettings& sockets = {},
                        const RecordSink& onRecord = {},
                        std::vector<discovery::SocketReport>* reports = nullptr,
                        const SearchHooks* hooks = nullptr);

// Sends each request once from every open socket of `engine`, in order, as the window's Modify
// IP sends one, at most `perSecond` requests a second (0: without a pause), telling `sent`
// after each.
void SendPaced(discovery::DiscoveryEngine& engine,
               const std::vector<discovery::ModifyRequest>& requests, unsigned perSecond,
               const std::function<void(std::size_t sent)>& sent = {});

// The same from a discovery engine of its own, over every local address of `sockets`. The
// addresses sent from; empty when there is none (nothing was sent).
std::vector<std::uint32_t> SendFromEveryAddress(
    const discovery::SocketSettings& sockets,
    const std::vector<discovery::ModifyRequest>& requests, unsigned perSecond = 0,
    const std::function<void(std::size_t sent)>& sent = {});

// The MACs that answered at `address` (its text as the IP address cell shows it), each once,
// in arrival order.
std::vector<QString> MacsAt(const SearchOutcome& outcome, const QString& address);
// The same for every address that answered.
std::map<QString, std::vector<QString>> MacsByAddress(const SearchOutcome& outcome);

// Stands in for the window the receive thread posts to: it only wakes the collecting loop.
// Anything else may wake it too, by posting.
class ReplySignal : public platform::MessageWindow {
 public:
  bool Post(UINT, WPARAM, LPARAM) override;
  // Waits until something was posted since the last call, or the deadline.
  void WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  unsigned long m_posted = 0;
};

}  // namespace search
