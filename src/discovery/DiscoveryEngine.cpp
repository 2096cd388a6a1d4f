#include "discovery/DiscoveryEngine.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/LocalAddresses.h"

namespace discovery {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

DiscoveryEngine::~DiscoveryEngine() { ShutdownDiscovery(); }

// A socket for one local address: broadcast enabled, the receive buffer asked for, bound to
// the address and the source port (0: the system chooses). INVALID_SOCKET when any required
// step fails.
platform::SOCKET DiscoveryEngine::OpenInterfaceSocket(std::uint32_t address) const {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return socket;
  if (!platform::EnableBroadcast(socket)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  platform::ForceReceiveBuffer(socket, m_settings.receiveBuffer);
  // A fixed port is shared by every interface socket and its listener from the start. An
  // ephemeral port is chosen first and shared afterwards, so that the system picks a port
  // that nobody else holds.
  if (m_settings.sourcePort != 0) platform::EnableReusePort(socket);
  if (!platform::Bind(socket, address, m_settings.sourcePort) ||
      (m_settings.sourcePort == 0 && !platform::EnableReusePort(socket))) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  return socket;
}

void DiscoveryEngine::InitializeDiscovery() {
  m_socketLock.emplace();
  m_queueLock.emplace();
  m_receiveStopped = false;
  m_stopReceive = false;
}

bool DiscoveryEngine::StartReceiveThread(platform::HWND window) {
  if (m_receiveStarted || m_shutdownDone || !m_socketLock || !m_queueLock) return false;
  m_window = window;
  try {
    m_receiveThread = std::thread(&DiscoveryEngine::ReceiveThreadProc, this);
  } catch (const std::system_error&) {
    return false;
  }
  m_receiveStarted = true;
  return true;
}

void DiscoveryEngine::RefreshInterfaceSockets() {
  if (!m_socketLock) return;
  std::lock_guard lock(*m_socketLock);
  m_localAddresses = platform::LocalIPv4Interfaces();
  for (const platform::LocalAddress& local : m_localAddresses) {
    const std::uint32_t address = local.address;
    if (!m_settings.addresses.empty() &&
        std::find(m_settings.addresses.begin(), m_settings.addresses.end(), address) ==
            m_settings.addresses.end()) {
      continue;
    }
    if (HasInterfaceSocket(address)) continue;
    const platform::SOCKET socket = OpenInterfaceSocket(address);
    if (socket != platform::INVALID_SOCKET) m_sockets.push_back({socket, address});
  }
  SyncBroadcastListeners();
}

void DiscoveryEngine::SyncBroadcastListeners() {
  std::vector<std::uint16_t> ports;
  for (const InterfaceSocket& entry : m_sockets) {
    std::uint16_t port = 0;
    if (entry.handle != platform::INVALID_SOCKET &&
        platform::GetLocalAddress(entry.handle, nullptr, &port) &&
        std::find(ports.begin(), ports.end(), port) == ports.end()) {
      ports.push_back(port);
    }
  }
  for (auto it = m_broadcastListeners.begin(); it != m_broadcastListeners.end();) {
    if (it->handle != platform::INVALID_SOCKET &&
        std::find(ports.begin(), ports.end(), it->port) != ports.end()) {
      ++it;
      continue;
    }
    platform::closesocket(it->handle);
    it = m_broadcastListeners.erase(it);
  }
  for (const std::uint16_t port : ports) {
    const bool heard = std::any_of(m_broadcastListeners.begin(), m_broadcastListeners.end(),
                                   [&](const BroadcastListener& l) { return l.port == port; });
    if (heard) continue;
    // Without a listener the port still hears unicast replies; the next refresh tries again.
    const platform::SOCKET socket = platform::OpenUdpSocket();
    if (socket == platform::INVALID_SOCKET) continue;
    platform::ForceReceiveBuffer(socket, m_settings.receiveBuffer);
    if (!platform::EnableReusePort(socket) || !platform::EnablePacketInfo(socket) ||
        !platform::Bind(socket, platform::INADDR_ANY_VALUE, port)) {
      platform::closesocket(socket);
      continue;
    }
    m_broadcastListeners.push_back({socket, port});
  }
}

std::uint32_t DiscoveryEngine::AttributeBroadcast(std::uint16_t port, int arrival) const {
  std::vector<std::uint32_t> holders;
  for (const InterfaceSocket& entry : m_sockets) {
    std::uint16_t bound = 0;
    if (entry.handle != platform::INVALID_SOCKET &&
        platform::GetLocalAddress(entry.handle, nullptr, &bound) && bound == port) {
      holders.push_back(entry.localAddress);
    }
  }
  if (holders.size() <= 1) return holders.empty() ? 0 : holders.front();
  // A shared port: the first local address of the arrival interface that has a socket.
  for (const platform::LocalAddress& local : m_localAddresses) {
    if (local.interfaceIndex == arrival &&
        std::find(holders.begin(), holders.end(), local.address) != holders.end()) {
      return local.address;
    }
  }
  return holders.front();
}

bool DiscoveryEngine::HasInterfaceSocket(std::uint32_t address) {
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
  if (!m_socketLock) return;
  SearchRequest request = MakeSearchRequestTemplate();
  std::lock_guard lock(*m_socketLock);
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle == platform::INVALID_SOCKET) continue;
    WriteAddressField(request, request::SENDER_IP, entry.localAddress);
    platform::SendTo(entry.handle, request, platform::INADDR_BROADCAST_VALUE, DISCOVERY_PORT);
  }
}

void DiscoveryEngine::SendOnEverySocket(std::span<const std::uint8_t> datagram) {
  if (!m_socketLock) return;
  std::lock_guard lock(*m_socketLock);
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle == platform::INVALID_SOCKET) continue;
    platform::SendTo(entry.handle, datagram, platform::INADDR_BROADCAST_VALUE, DISCOVERY_PORT);
  }
}

std::vector<std::uint32_t> DiscoveryEngine::OpenSocketAddresses() {
  std::vector<std::uint32_t> addresses;
  if (!m_socketLock) return addresses;
  std::lock_guard lock(*m_socketLock);
  for (const InterfaceSocket& entry : m_sockets) {
    if (entry.handle != platform::INVALID_SOCKET) addresses.push_back(entry.localAddress);
  }
  return addresses;
}

std::optional<QueuedReply> DiscoveryEngine::TakeQueuedReply() {
  if (!m_queueLock) return std::nullopt;
  std::lock_guard lock(*m_queueLock);
  if (m_replyQueue.empty()) return std::nullopt;
  QueuedReply reply = std::move(m_replyQueue.front());
  m_replyQueue.pop_front();
  return reply;
}

ReplyBlock DiscoveryEngine::TakeReply() {
  std::optional<QueuedReply> reply = TakeQueuedReply();
  return reply ? std::move(reply->block) : nullptr;
}

std::size_t DiscoveryEngine::QueuedReplyCount() {
  if (!m_queueLock) return 0;
  std::lock_guard lock(*m_queueLock);
  return m_replyQueue.size();
}

void DiscoveryEngine::ShutdownDiscovery() {
  if (m_shutdownDone) return;
  m_shutdownDone = true;
  m_stopReceive = true;
  // A thread that never started counts as stopped.
  if (m_receiveStarted) {
    while (!m_receiveStopped) SleepMs(SHUTDOWN_POLL_MS);
  }
  if (m_receiveThread.joinable()) m_receiveThread.join();
  if (m_socketLock) {
    std::lock_guard lock(*m_socketLock);
    for (InterfaceSocket& entry : m_sockets) {
      platform::closesocket(entry.handle);
      entry.handle = platform::INVALID_SOCKET;
    }
    for (BroadcastListener& listener : m_broadcastListeners) {
      platform::closesocket(listener.handle);
      listener.handle = platform::INVALID_SOCKET;
    }
  }
  while (!m_replyQueue.empty()) m_replyQueue.pop_front();
  m_socketLock.reset();
  m_queueLock.reset();
}

UINT DiscoveryEngine::ReceiveThreadProc(DiscoveryEngine* engine) {
  SearchReply buffer{};
  platform::ReadSet set;
  while (!engine->m_stopReceive) {
    set.Clear();
    {
      std::lock_guard lock(*engine->m_socketLock);
      for (const InterfaceSocket& entry : engine->m_sockets) {
        if (set.Full()) break;
        if (entry.handle != platform::INVALID_SOCKET) set.Add(entry.handle);
      }
      for (const BroadcastListener& listener : engine->m_broadcastListeners) {
        if (set.Full()) break;
        if (listener.handle != platform::INVALID_SOCKET) set.Add(listener.handle);
      }
    }
    const int ready = platform::Select(set, RECEIVE_WAIT_MS);
    if (ready <= 0) {
      std::size_t queued;
      {
        std::lock_guard lock(*engine->m_queueLock);
        queued = engine->m_replyQueue.size();
      }
      if (queued > 0) platform::PostMessageW(engine->m_window, WM_DEVICE_REPLY, 0, 0);
      SleepMs(IDLE_SLEEP_MS);
    } else {
      std::lock_guard lock(*engine->m_socketLock);
      engine->ReceiveReadySockets(set, ready, buffer);
    }
  }
  engine->m_receiveStopped = true;
  return RECEIVE_THREAD_EXIT_CODE;
}

void DiscoveryEngine::ReceiveReadySockets(const platform::ReadSet& set, int ready,
                                          SearchReply& buffer) {
  // One datagram from a readable socket: false when the receive failed (the caller closes
  // the socket), otherwise the reply is queued if it passes the test.
  const auto receiveOne = [&](platform::SOCKET handle, auto&& attribute) {
    const platform::ReceiveResult received = platform::ReceiveDatagram(handle, buffer);
    if (received.length == platform::SOCKET_ERROR) return false;
    // A datagram longer than a reply is dropped; the socket stays open so the interface
    // keeps hearing later replies. Its source is never looked at.
    if (!received.truncated && received.length > 0) {
      std::fill(buffer.begin() + received.length, buffer.end(), std::uint8_t{0});
      if (IsSearchReply(buffer)) {
        const std::uint32_t localAddress = attribute(received);
        if (localAddress != 0) QueueReply(buffer, localAddress);
      }
    }
    return true;
  };
  for (InterfaceSocket& entry : m_sockets) {
    if (ready == 0) return;
    if (entry.handle == platform::INVALID_SOCKET || !set.IsReadable(entry.handle)) continue;
    if (!receiveOne(entry.handle,
                    [&](const platform::ReceiveResult&) { return entry.localAddress; })) {
      platform::closesocket(entry.handle);
      entry.handle = platform::INVALID_SOCKET;
    }
    --ready;
  }
  for (BroadcastListener& listener : m_broadcastListeners) {
    if (ready == 0) return;
    if (listener.handle == platform::INVALID_SOCKET || !set.IsReadable(listener.handle)) continue;
    const std::uint16_t port = listener.port;
    if (!receiveOne(listener.handle, [&](const platform::ReceiveResult& r) {
          return AttributeBroadcast(port, r.arrivalInterface);
        })) {
      // Reopened by the next refresh.
      platform::closesocket(listener.handle);
      listener.handle = platform::INVALID_SOCKET;
    }
    --ready;
  }
}

std::vector<SocketReport> DiscoveryEngine::ReportSockets() {
  std::vector<SocketReport> reports;
  if (!m_socketLock) return reports;
  std::lock_guard lock(*m_socketLock);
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
    if (listener.handle != platform::INVALID_SOCKET) report(listener.handle, 0);
  }
  return reports;
}

void DiscoveryEngine::QueueReply(const SearchReply& buffer, std::uint32_t localAddress) {
  ReplyBlock block(new (std::nothrow) SearchReply(buffer));
  if (!block) return;
  const WPARAM blockAddress = reinterpret_cast<WPARAM>(block.get());
  try {
    std::lock_guard lock(*m_queueLock);
    m_replyQueue.push_back({std::move(block), localAddress});
  } catch (const std::bad_alloc&) {
    return;
  }
  platform::PostMessageW(m_window, WM_DEVICE_REPLY, blockAddress, 0);
}

}  // namespace discovery
