#include "core/discovery/DiscoveryEngine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>

#include "core/discovery/ReplyDecoder.h"
#include "core/net/LocalAddresses.h"

namespace discovery {

DiscoveryEngine::~DiscoveryEngine() { ShutdownDiscovery(); }

namespace {

// Choices of an ephemeral port at most for one address: each is a port free at
// 255.255.255.255, which another program may still hold at the address itself.
constexpr int EPHEMERAL_PORT_CHOICES = 8;

}  // namespace

// A socket for one local address: broadcast enabled, the receive buffer asked for, bound to
// the address and `port`. No reuse flag: no other socket may then join the address and port,
// nor the wildcard address on the port. INVALID_SOCKET when any required step fails.
platform::SOCKET DiscoveryEngine::OpenInterfaceSocket(std::uint32_t address,
                                                      std::uint16_t port) const {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return socket;
  if (!platform::EnableBroadcast(socket)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  platform::ForceReceiveBuffer(socket, m_settings.receiveBuffer);
  // Without arrival times replies of several sockets keep the order they were read in.
  platform::EnableReceiveTimestamps(socket);
  if (!platform::Bind(socket, address, port)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  return socket;
}

// A broadcast listener bound to `address` (255.255.255.255 or a subnet broadcast) and `port`
// (0: the system chooses), with the arrival interface of each datagram; no reuse flag.
platform::SOCKET DiscoveryEngine::OpenListener(std::uint32_t address, std::uint16_t port) const {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return socket;
  platform::ForceReceiveBuffer(socket, m_settings.receiveBuffer);
  platform::EnableReceiveTimestamps(socket);
  if (!platform::EnablePacketInfo(socket) || !platform::Bind(socket, address, port)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  return socket;
}

platform::SOCKET DiscoveryEngine::OpenEphemeralInterfaceSocket(
    std::uint32_t address, const std::lock_guard<std::mutex>& /*socketLock*/) {
  // The port comes from the listener at 255.255.255.255: the system gives it only where
  // nobody holds that address or the wildcard on it, so processes that choose this way never
  // meet on a port (chosen at the local address, another local address's port could be
  // chosen, whose broadcasts are already another process's).
  for (int choice = 0; choice < EPHEMERAL_PORT_CHOICES; ++choice) {
    const platform::SOCKET listener = OpenListener(platform::INADDR_BROADCAST_VALUE, 0);
    std::uint16_t port = 0;
    if (listener == platform::INVALID_SOCKET ||
        !platform::GetLocalAddress(listener, nullptr, &port)) {
      platform::closesocket(listener);
      break;
    }
    const platform::SOCKET socket = OpenInterfaceSocket(address, port);
    if (socket != platform::INVALID_SOCKET) {
      m_broadcastListeners.push_back({listener, port, platform::INADDR_BROADCAST_VALUE, {}});
      return socket;
    }
    platform::closesocket(listener);
  }
  // No port of our own to be had: none rather than one whose broadcasts go to another
  // process. The next refresh tries again.
  return platform::INVALID_SOCKET;
}

bool DiscoveryEngine::InitializeDiscovery() {
  if (m_initialized || m_shutdownDone) return false;
  m_initialized = true;
  m_receiveStopped = false;
  m_stopReceive = false;
  // The kernel starts stamping arriving datagrams a moment after the first socket asks for it
  // (until then a datagram gets the time it is read at, and replies of several sockets keep
  // the order they were read in). This socket asks from now on, so that the first search's
  // replies already have arrival times. It is bound to nothing and receives nothing.
  m_timestampSocket = platform::OpenUdpSocket();
  if (m_timestampSocket != platform::INVALID_SOCKET) {
    platform::EnableReceiveTimestamps(m_timestampSocket);
  }
  return true;
}

bool DiscoveryEngine::StartReceiveThread(platform::HWND window) {
  if (m_receiveStarted || !m_initialized) return false;
  m_window = window;
  try {
    m_receiveThread = std::thread(&DiscoveryEngine::ReceiveThreadProc, this);
  } catch (const std::system_error&) {
    return false;
  }
  // Named for the system's tools (top -H, /proc/PID/task/TID/comm) by its creator, so that it
  // carries the name from the start, not only once a loaded computer has let it run.
  pthread_setname_np(m_receiveThread.native_handle(), RECEIVE_THREAD_NAME);
  m_receiveStarted = true;
  return true;
}

void DiscoveryEngine::RefreshInterfaceSockets() {
  if (!m_initialized) return;
  std::lock_guard lock(m_socketLock);
  const bool listed = platform::ReadLocalIPv4Interfaces(&m_localAddresses);
  bool changed = false;
  // An address that has left the computer takes its socket with it, so that the wait set
  // holds only sockets that can still hear a device. A failed look-up closes nothing.
  for (auto it = m_sockets.begin(); listed && it != m_sockets.end();) {
    const bool present =
        std::any_of(m_localAddresses.begin(), m_localAddresses.end(),
                    [&](const platform::LocalAddress& a) { return a.address == it->localAddress; });
    if (present) {
      ++it;
      continue;
    }
    platform::closesocket(it->handle);
    it = m_sockets.erase(it);
    changed = true;
  }
  for (const platform::LocalAddress& local : m_localAddresses) {
    const std::uint32_t address = local.address;
    if (!m_settings.addresses.empty() &&
        std::find(m_settings.addresses.begin(), m_settings.addresses.end(), address) ==
            m_settings.addresses.end()) {
      continue;
    }
    if (HasInterfaceSocket(address, lock)) continue;
    const platform::SOCKET socket = m_settings.sourcePort == 0
                                        ? OpenEphemeralInterfaceSocket(address, lock)
                                        : OpenInterfaceSocket(address, m_settings.sourcePort);
    if (socket != platform::INVALID_SOCKET) {
      m_sockets.push_back({socket, address});
      changed = true;
    }
  }
  changed = SyncBroadcastListeners(lock) || changed;
  // The receive thread waits on the old set until told.
  if (changed) m_wake.Signal();
}

bool DiscoveryEngine::SyncBroadcastListeners(const std::lock_guard<std::mutex>& /*socketLock*/) {
  bool changed = false;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> holders;  // port, local address
  std::vector<std::pair<std::uint16_t, std::uint32_t>> wanted;   // port, listening address
  const auto want = [&](std::uint16_t port, std::uint32_t address) {
    const std::pair<std::uint16_t, std::uint32_t> key{port, address};
    if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) wanted.push_back(key);
  };
  for (const InterfaceSocket& entry : m_sockets) {
    std::uint16_t port = 0;
    if (entry.handle == platform::INVALID_SOCKET ||
        !platform::GetLocalAddress(entry.handle, nullptr, &port)) {
      continue;
    }
    holders.emplace_back(port, entry.localAddress);
    want(port, platform::INADDR_BROADCAST_VALUE);
    for (const platform::LocalAddress& local : m_localAddresses) {
      if (local.address != entry.localAddress) continue;
      for (const std::uint32_t broadcast : local.broadcasts) want(port, broadcast);
    }
  }
  for (auto it = m_broadcastListeners.begin(); it != m_broadcastListeners.end();) {
    const std::pair<std::uint16_t, std::uint32_t> key{it->port, it->address};
    if (it->handle != platform::INVALID_SOCKET &&
        std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
      ++it;
      continue;
    }
    platform::closesocket(it->handle);
    it = m_broadcastListeners.erase(it);
    changed = true;
  }
  for (const auto& pair : wanted) {
    const std::uint16_t port = pair.first;
    const std::uint32_t address = pair.second;
    const bool heard =
        std::any_of(m_broadcastListeners.begin(), m_broadcastListeners.end(),
                    [&](const BroadcastListener& l) { return l.port == port && l.address == address; });
    if (heard) continue;
    // Without a listener the port still hears unicast replies; the next refresh tries again.
    const platform::SOCKET socket = OpenListener(address, port);
    if (socket == platform::INVALID_SOCKET) continue;
    m_broadcastListeners.push_back({socket, port, address, {}});
    changed = true;
  }
  for (BroadcastListener& listener : m_broadcastListeners) {
    listener.restricted = !m_settings.addresses.empty();
    listener.holders.clear();
    for (const auto& [port, address] : holders) {
      if (port == listener.port) listener.holders.push_back(address);
    }
  }
  return changed;
}

std::uint32_t DiscoveryEngine::AttributeBroadcast(const BroadcastListener& listener,
                                                  int arrival) const {
  const std::vector<std::uint32_t>& holders = listener.holders;
  // Restricted to some addresses, only what arrives on their interfaces is heard: a
  // listener hears the broadcasts to its address on every interface.
  const bool restricted = listener.restricted;
  if (!restricted && holders.size() <= 1) return holders.empty() ? 0 : holders.front();
  // A shared port: the first local address of the arrival interface that has a socket.
  for (const platform::LocalAddress& local : m_localAddresses) {
    if (local.interfaceIndex == arrival &&
        std::find(holders.begin(), holders.end(), local.address) != holders.end()) {
      return local.address;
    }
  }
  return restricted || holders.empty() ? 0 : holders.front();
}

bool DiscoveryEngine::HasInterfaceSocket(std::uint32_t address,
                                         const std::lock_guard<std::mutex>& /*socketLock*/) {
  for (auto it = m_sockets.begin(); it != m_sockets.end();) {
    const auto next = std::next(it);
    if (it->handle == platform::INVALID_SOCKET) {
      m_sockets.erase(it);
    } else {
      std::uint32_t bound = 0;
      if (platform::GetLocalAddress(it->handle, &bound) && bound == address) return true;
    }
    it = next;
  }
  return false;
}

void DiscoveryEngine::BroadcastSearch() {
  RefreshInterfaceSockets();
  if (!m_initialized) return;
  SearchRequest request = MakeSearchRequestTemplate();
  std::lock_guard lock(m_socketLock);
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle == platform::INVALID_SOCKET) continue;
    WriteAddressField(request, request::SENDER_IP, entry.localAddress);
    platform::SendTo(entry.handle, request, platform::INADDR_BROADCAST_VALUE, DISCOVERY_PORT);
  }
}

void DiscoveryEngine::SendOnEverySocket(std::span<const std::uint8_t> datagram) {
  if (!m_initialized) return;
  std::lock_guard lock(m_socketLock);
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle == platform::INVALID_SOCKET) continue;
    platform::SendTo(entry.handle, datagram, platform::INADDR_BROADCAST_VALUE, DISCOVERY_PORT);
  }
}

std::vector<std::uint32_t> DiscoveryEngine::OpenSocketAddresses() {
  std::vector<std::uint32_t> addresses;
  if (!m_initialized) return addresses;
  std::lock_guard lock(m_socketLock);
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle != platform::INVALID_SOCKET) addresses.push_back(entry.localAddress);
  }
  return addresses;
}

std::optional<QueuedReply> DiscoveryEngine::TakeQueuedReply(ReplyBlock spent) {
  if (!m_initialized) return std::nullopt;
  std::optional<QueuedReply> reply;
  std::size_t announce = 0;
  {
    std::lock_guard lock(m_queueLock);
    if (spent && m_spareBlocks.size() < SPARE_BLOCKS_AT_MOST) {
      try {
        m_spareBlocks.reserve(SPARE_BLOCKS_AT_MOST);  // allocates once
        m_spareBlocks.push_back(std::move(spent));
      } catch (const std::bad_alloc&) {
      }
    }
    // This take answers one message (or stands for one, where nobody posts).
    if (m_announced > 0) --m_announced;
    if (m_replyQueue.empty()) return std::nullopt;
    reply = std::move(m_replyQueue.front());
    m_replyQueue.pop_front();
    const std::size_t cover = std::min(m_replyQueue.size(), ANNOUNCED_AT_MOST);
    if (cover > m_announced) {
      announce = std::min(cover - m_announced, ANNOUNCE_PER_TAKE);
      m_announced += announce;
    }
  }
  // Every reply left behind gets its message, at most ANNOUNCE_PER_TAKE per take and
  // ANNOUNCED_AT_MOST pending: as long as replies are queued at least one message is pending,
  // and the pending ones grow geometrically until they cover the queue (or the bound), so
  // that the window takes a burst in few passes of its event loop (not one pass and one
  // repaint per reply) while no take posts a whole backlog at once.
  for (std::size_t i = 0; i < announce; ++i) {
    platform::PostMessageW(m_window, WM_DEVICE_REPLY, 0, 0);
  }
  return reply;
}

void DiscoveryEngine::TakeQueuedReplies(ReplyQueue& out, std::vector<ReplyBlock>& spent) {
  if (!m_initialized) return;
  std::lock_guard lock(m_queueLock);
  m_announced = 0;
  // Swaps where it can, so that the lock is held for no allocation or copy the receive thread
  // would wait for.
  if (out.empty()) {
    out.swap(m_replyQueue);
  } else {
    for (QueuedReply& reply : m_replyQueue) out.push_back(std::move(reply));
    m_replyQueue.clear();
  }
  if (m_spareBlocks.empty()) m_spareBlocks.swap(spent);
}

ReplyBlock DiscoveryEngine::TakeReply() { return TakeReply(nullptr); }

ReplyBlock DiscoveryEngine::TakeReply(ReplyBlock spent) {
  std::optional<QueuedReply> reply = TakeQueuedReply(std::move(spent));
  return reply ? std::move(reply->block) : nullptr;
}

std::size_t DiscoveryEngine::QueuedReplyCount() {
  if (!m_initialized) return 0;
  std::lock_guard lock(m_queueLock);
  return m_replyQueue.size();
}

void DiscoveryEngine::SetReplyQueueLimit(std::size_t limit) {
  if (!m_initialized) return;
  std::lock_guard lock(m_queueLock);
  m_replyQueueLimit = std::max<std::size_t>(limit, 1);
}

std::size_t DiscoveryEngine::DroppedReplyCount() {
  return m_droppedReplies.load(std::memory_order_relaxed);
}

void DiscoveryEngine::SetReplyFilter(ReplyFilter filter) {
  if (!m_initialized) return;
  std::lock_guard lock(m_queueLock);
  m_filter = filter;
}

void DiscoveryEngine::ForgetListedAddresses() {
  if (!m_initialized) return;
  std::lock_guard lock(m_queueLock);
  m_repeats.Forget();
  m_rowsAdmitted = 0;
}

std::size_t DiscoveryEngine::FilteredReplyCount() {
  return m_filteredReplies.load(std::memory_order_relaxed);
}

void DiscoveryEngine::AwaitReceivedSoFar(std::chrono::milliseconds limit) {
  if (!m_receiveStarted || m_receiveStopped) return;
  const std::uint64_t ticket = m_looksAsked.fetch_add(1) + 1;
  m_wake.Signal();
  std::unique_lock lock(m_lookLock);
  m_lookAnswered.wait_for(lock, limit,
                          [&] { return m_looksAnswered >= ticket || m_receiveStopped; });
}

void DiscoveryEngine::ShutdownDiscovery() {
  if (m_shutdownDone) return;
  m_shutdownDone = true;
  m_stopReceive = true;
  m_wake.Signal();
  // A thread that never started counts as stopped.
  if (m_receiveThread.joinable()) m_receiveThread.join();
  {
    std::lock_guard lock(m_socketLock);
    for (InterfaceSocket& entry : m_sockets) {
      platform::closesocket(entry.handle);
      entry.handle = platform::INVALID_SOCKET;
    }
    for (BroadcastListener& listener : m_broadcastListeners) {
      platform::closesocket(listener.handle);
      listener.handle = platform::INVALID_SOCKET;
    }
  }
  platform::closesocket(m_timestampSocket);
  m_timestampSocket = platform::INVALID_SOCKET;
  while (!m_replyQueue.empty()) m_replyQueue.pop_front();
  m_staged.clear();
  m_spareBlocks.clear();
  m_receiveSpares.clear();
  m_initialized = false;
}

UINT DiscoveryEngine::ReceiveThreadProc(DiscoveryEngine* engine) {
  platform::ReceiveBatch batch(SEARCH_REPLY_SIZE, RECEIVE_BATCH);
  platform::ReadSet set;
  const platform::SOCKET wake = engine->m_wake.Handle();
  std::chrono::steady_clock::time_point lingerUntil{}, lastTraffic{};
  // A look asked for by AwaitReceivedSoFar is answered at the end of a cycle begun after the
  // request that left nothing unread or held back.
  std::uint64_t answered = 0;
  const auto answerLooks = [&](std::uint64_t asked) {
    if (asked == answered || !engine->m_staged.empty() || engine->m_leftAtDrainLimit) return;
    answered = asked;
    {
      std::lock_guard lock(engine->m_lookLock);
      engine->m_looksAnswered = asked;
    }
    engine->m_lookAnswered.notify_all();
  };
  while (!engine->m_stopReceive) {
    const std::uint64_t asked = engine->m_looksAsked.load();
    engine->m_leftAtDrainLimit = false;
    set.Clear();
    set.Add(wake);
    {
      std::lock_guard lock(engine->m_socketLock);
      for (const InterfaceSocket& entry : engine->m_sockets) set.Add(entry.handle);
      for (const BroadcastListener& listener : engine->m_broadcastListeners) {
        set.Add(listener.handle);
      }
    }
    const bool sockets = set.Count() > (set.Contains(wake) ? 1u : 0u);
    bool queued;
    {
      std::lock_guard lock(engine->m_queueLock);
      queued = !engine->m_replyQueue.empty();
    }
    // A wait times out only to announce again a queue that nobody has taken: with an empty
    // queue only a datagram, a refresh or a stop wakes the thread, so an idle engine costs
    // nothing. Without a wake-up event the wait stays bounded, so that a stop is still seen.
    int timeout = (sockets && queued) || !set.Contains(wake) ? RECEIVE_WAIT_MS : -1;
    // Just after traffic the thread looks again without sleeping: the rest of a burst then
    // finds it running, not waiting for a processor on a busy computer.
    const bool lingering = std::chrono::steady_clock::now() < lingerUntil;
    if (lingering) timeout = 0;
    // Replies held back for a socket left at its drain limit go out with the next look.
    if (!engine->m_staged.empty()) timeout = 0;
    // A receiver waits for this look.
    if (asked != answered) timeout = 0;
    int ready = set.Count() > 0 ? platform::Select(set, timeout) : platform::SOCKET_ERROR;
    if (ready == platform::SOCKET_ERROR) {
      // No handle at all, or the wait failed: a cycle's pause rather than a spin.
      if (!engine->m_staged.empty()) engine->QueueStaged(engine->m_staged.size());
      answerLooks(asked);
      std::this_thread::sleep_for(std::chrono::milliseconds(RECEIVE_WAIT_MS));
      continue;
    }
    if (set.IsReadable(wake)) {
      engine->m_wake.Reset();
      --ready;
    }
    if (engine->m_stopReceive) break;
    if (ready > 0) {
      std::lock_guard lock(engine->m_socketLock);
      // Sockets that became readable while the lock was awaited (a refresh holds it) are read
      // in this cycle too, so that their replies are merged by arrival with the others.
      platform::Select(set, 0);
      const std::size_t received = engine->ReceiveReadySockets(set, batch);
      // Only a burst keeps the thread looking: more than one datagram at a wake-up, or one
      // close after the last. Replies spread over seconds each find it waiting, at no cost
      // between them.
      const auto now = std::chrono::steady_clock::now();
      if (received > 1 || now - lastTraffic < RECEIVE_BURST_GAP) {
        lingerUntil = now + RECEIVE_LINGER;
      }
      lastTraffic = now;
    } else if (!engine->m_staged.empty()) {
      // Held back for a socket that had more; it has run dry since.
      engine->QueueStaged(engine->m_staged.size());
    } else if (sockets && !set.IsReadable(wake) && !lingering) {
      // A whole cycle with nothing: announce again what nobody has taken.
      std::size_t waiting;
      {
        std::lock_guard lock(engine->m_queueLock);
        waiting = engine->m_replyQueue.size();
      }
      // Whatever the count says: a message that could not be posted is announced again here.
      if (waiting > 0) platform::PostMessageW(engine->m_window, WM_DEVICE_REPLY, 0, 0);
    }
    answerLooks(asked);
  }
  {
    std::lock_guard lock(engine->m_lookLock);
    engine->m_receiveStopped = true;
  }
  engine->m_lookAnswered.notify_all();
  return RECEIVE_THREAD_EXIT_CODE;
}

std::size_t DiscoveryEngine::ReceiveReadySockets(const platform::ReadSet& set,
                                                 platform::ReceiveBatch& batch) {
  std::size_t datagrams = 0;
  // Replies of one socket arrive in order; those of several are merged by the kernel's arrival
  // times, so that rows, and the first reply at an address, follow the order devices answered
  // in. A socket left at its drain limit may still hold replies that arrived before those read
  // from the others: whatever arrived after its last one read waits for the next cycle.
  std::int64_t horizon = std::numeric_limits<std::int64_t>::max();
  // A socket read alone has nothing to merge: its replies are queued batch by batch as they
  // are read, so that the receiver can start on them while the rest is drained.
  std::size_t readable = 0;
  for (const InterfaceSocket& entry : m_sockets) readable += set.IsReadable(entry.handle) ? 1 : 0;
  for (const BroadcastListener& listener : m_broadcastListeners) {
    readable += set.IsReadable(listener.handle) ? 1 : 0;
  }
  const bool alone = readable == 1 && m_staged.empty();
  // Takes what the socket holds, up to the drain limit: false when a receive failed (the
  // caller closes the socket). A datagram longer than a reply is dropped and the socket stays
  // open, so the interface keeps hearing later replies. The source is only passed on, for the
  // checks that ask who answered.
  const auto drain = [&](platform::SOCKET handle, auto&& attribute) {
    std::int64_t last = 0;  // a datagram without a time keeps its place after the one before
    for (std::size_t taken = 0;; taken += batch.capacity()) {
      if (taken >= RECEIVE_DRAIN_LIMIT) {
        horizon = std::min(horizon, last);
        m_leftAtDrainLimit = true;
        return true;
      }
      const int got = batch.Receive(handle);
      if (got == platform::SOCKET_ERROR) return false;
      datagrams += static_cast<std::size_t>(got);
      for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        const platform::ReceiveResult& received = batch.Result(i);
        if (received.arrivalNs != 0) last = received.arrivalNs;
        if (received.truncated || received.length <= 0) continue;
        const std::span<std::uint8_t> bytes = batch.Datagram(i);
        std::fill(bytes.begin() + received.length, bytes.end(), std::uint8_t{0});
        if (!IsSearchReply(bytes)) continue;
        const std::uint32_t localAddress = attribute(received);
        if (localAddress == 0) continue;
        ReplyBlock block = NewReplyBlock();
        if (!block) continue;  // no memory: this reply is dropped
        std::copy_n(bytes.begin(), block->size(), block->begin());
        try {
          m_staged.push_back({last, {std::move(block), localAddress, received.fromAddress}});
        } catch (const std::bad_alloc&) {
        }
      }
      if (alone) QueueStaged(m_staged.size());
      if (static_cast<std::size_t>(got) < batch.capacity()) return true;  // it would block now
    }
  };
  for (InterfaceSocket& entry : m_sockets) {
    if (entry.handle == platform::INVALID_SOCKET || !set.IsReadable(entry.handle)) continue;
    if (!drain(entry.handle, [&](const platform::ReceiveResult&) { return entry.localAddress; })) {
      platform::closesocket(entry.handle);
      entry.handle = platform::INVALID_SOCKET;
    }
  }
  for (BroadcastListener& listener : m_broadcastListeners) {
    if (listener.handle == platform::INVALID_SOCKET || !set.IsReadable(listener.handle)) continue;
    if (!drain(listener.handle, [&](const platform::ReceiveResult& r) {
          return AttributeBroadcast(listener, r.arrivalInterface);
        })) {
      // Reopened by the next refresh.
      platform::closesocket(listener.handle);
      listener.handle = platform::INVALID_SOCKET;
    }
  }
  if (m_staged.empty()) return datagrams;
  const auto earlier = [](const StagedReply& a, const StagedReply& b) {
    return a.arrivalNs < b.arrivalNs;
  };
  if (!std::is_sorted(m_staged.begin(), m_staged.end(), earlier)) {
    std::stable_sort(m_staged.begin(), m_staged.end(), earlier);
  }
  std::size_t ready = m_staged.size();
  if (horizon != std::numeric_limits<std::int64_t>::max()) {
    const StagedReply limit{horizon, {}};
    ready = static_cast<std::size_t>(
        std::upper_bound(m_staged.begin(), m_staged.end(), limit, earlier) - m_staged.begin());
  }
  QueueStaged(ready);
  return datagrams;
}

std::vector<SocketReport> DiscoveryEngine::ReportSockets() {
  std::vector<SocketReport> reports;
  if (!m_initialized) return reports;
  std::lock_guard lock(m_socketLock);
  const auto report = [&](platform::SOCKET handle, std::uint32_t address) {
    SocketReport r;
    r.localAddress = address;
    platform::GetLocalAddress(handle, nullptr, &r.port);
    r.receiveBuffer = platform::ReceiveBufferSize(handle);
    reports.push_back(r);
  };
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle != platform::INVALID_SOCKET) report(entry.handle, entry.localAddress);
  }
  for (const BroadcastListener& listener : m_broadcastListeners) {
    if (listener.handle != platform::INVALID_SOCKET) {
      report(listener.handle, 0);
      reports.back().listenAddress = listener.address;
    }
  }
  return reports;
}

ReplyBlock DiscoveryEngine::NewReplyBlock() {
  if (m_receiveSpares.empty()) return ReplyBlock(new (std::nothrow) SearchReply);
  ReplyBlock block = std::move(m_receiveSpares.back());
  m_receiveSpares.pop_back();
  return block;
}

void DiscoveryEngine::QueueStaged(std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t end = std::min(count, done + RECEIVE_BATCH);
    bool announce = false;
    WPARAM first = 0;
    std::size_t filtered = 0, dropped = 0;
    {
      std::lock_guard lock(m_queueLock);
      // Enough spares for the next cycle, where the receiver gave blocks back.
      while (m_receiveSpares.size() < RECEIVE_DRAIN_LIMIT && !m_spareBlocks.empty()) {
        try {
          m_receiveSpares.push_back(std::move(m_spareBlocks.back()));
        } catch (const std::bad_alloc&) {
          break;
        }
        m_spareBlocks.pop_back();
      }
      for (; done < end; ++done) {
        ReplyBlock& block = m_staged[done].reply.block;
        // Past the bound replies are counted and dropped, unannounced: the messages stay as
        // bounded as the queue.
        bool room = m_replyQueue.size() < m_replyQueueLimit;
        bool counts = false;  // makes a row of its own, under the bound
        if (m_filter != ReplyFilter::Accepted && !ReplyDeviceKind(*block)) {
          ++filtered;
          room = false;
        } else if (m_filter == ReplyFilter::FirstPerAddress) {
          room = m_rowsAdmitted < m_replyQueueLimit;
          switch (m_repeats.See(*block, room)) {
            case RepeatFilter::Verdict::Repeat:
              ++filtered;
              room = false;
              break;
            case RepeatFilter::Verdict::AnotherMac:
              room = true;
              break;
            case RepeatFilter::Verdict::NewAddress:
            case RepeatFilter::Verdict::FullField:
              if (!room) ++dropped;
              counts = room;
              break;
          }
        } else if (!room) {
          ++dropped;
        }
        if (!room) {
          // The block serves a later reply.
          try {
            m_receiveSpares.push_back(std::move(block));
          } catch (const std::bad_alloc&) {
            block.reset();
          }
          continue;
        }
        try {
          m_replyQueue.push_back(std::move(m_staged[done].reply));
        } catch (const std::bad_alloc&) {
          continue;  // dropped with its block
        }
        if (counts) ++m_rowsAdmitted;
        if (first == 0) first = reinterpret_cast<WPARAM>(m_replyQueue.back().block.get());
      }
      // Under the lock: a take that finds the queue empty sees the drops before it.
      if (filtered > 0) m_filteredReplies.fetch_add(filtered, std::memory_order_relaxed);
      if (dropped > 0) m_droppedReplies.fetch_add(dropped, std::memory_order_relaxed);
      announce = first != 0 && m_announced == 0;
      if (announce) m_announced = 1;
    }
    // One message wakes the receiver; its take announces the rest of the queue. So one
    // message still takes one reply, without a post per reply on this thread.
    if (announce) platform::PostMessageW(m_window, WM_DEVICE_REPLY, first, 0);
  }
  m_staged.erase(m_staged.begin(), m_staged.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace discovery
