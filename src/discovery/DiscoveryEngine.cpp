#include "discovery/DiscoveryEngine.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/LocalAddresses.h"

namespace discovery {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A socket for one local address: broadcast enabled, a large receive buffer asked for, bound
// to the address and a port the system chooses. INVALID_SOCKET when any required step fails.
platform::SOCKET OpenInterfaceSocket(std::uint32_t address) {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return socket;
  if (!platform::EnableBroadcast(socket)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  platform::RequestReceiveBuffer(socket, INTERFACE_RECEIVE_BUFFER_BYTES);
  if (!platform::Bind(socket, address, 0)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  return socket;
}

}  // namespace

DiscoveryEngine::~DiscoveryEngine() { ShutdownDiscovery(); }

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
  for (const std::uint32_t address : platform::LocalIPv4Addresses()) {
    if (HasInterfaceSocket(address)) continue;
    const platform::SOCKET socket = OpenInterfaceSocket(address);
    if (socket != platform::INVALID_SOCKET) m_sockets.push_back({socket, address});
  }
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
  for (InterfaceSocket& entry : m_sockets) {
    if (entry.handle == platform::INVALID_SOCKET || !set.IsReadable(entry.handle)) continue;
    const platform::ReceiveResult received = platform::ReceiveDatagram(entry.handle, buffer);
    if (received.length == platform::SOCKET_ERROR) {
      platform::closesocket(entry.handle);
      entry.handle = platform::INVALID_SOCKET;
    } else if (received.truncated) {
      // Longer than a reply: dropped, and the socket stays open so the interface keeps
      // hearing later replies.
    } else if (received.length > 0) {
      std::fill(buffer.begin() + received.length, buffer.end(), std::uint8_t{0});
      if (IsSearchReply(buffer)) QueueReply(buffer, entry.localAddress);
    }
    if (--ready == 0) break;
  }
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
