#include "core/onvif/WsDiscoveryEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>

namespace onvif {
namespace {

// Datagrams read from one socket per look, so that a flood on one leaves the others a turn.
constexpr int DRAIN_PER_LOOK = 256;
// Room for the largest UDP payload: a longer message than the bound is seen whole and refused,
// not cut and misread.
constexpr std::size_t RECEIVE_BUFFER = 65536;

int Fd(platform::SOCKET socket) { return static_cast<int>(socket); }

bool SetIp(platform::SOCKET socket, int option, const void* value, socklen_t size) {
  return setsockopt(Fd(socket), IPPROTO_IP, option, value, size) == 0;
}

bool JoinGroup(platform::SOCKET socket, const platform::LocalAddress& local) {
  ip_mreqn request{};
  request.imr_multiaddr.s_addr = htonl(WSD_GROUP);
  request.imr_address.s_addr = htonl(local.address);
  request.imr_ifindex = local.interfaceIndex;
  return SetIp(socket, IP_ADD_MEMBERSHIP, &request, sizeof request);
}

platform::SOCKET OpenProbeSocket(const platform::LocalAddress& local) {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return socket;
  // The probe leaves through this address's interface, one hop only.
  in_addr from{};
  from.s_addr = htonl(local.address);
  const int ttl = 1;
  if (!platform::Bind(socket, local.address, 0) ||
      !SetIp(socket, IP_MULTICAST_IF, &from, sizeof from) ||
      !SetIp(socket, IP_MULTICAST_TTL, &ttl, sizeof ttl)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  platform::RequestReceiveBuffer(socket, 1 << 20);
  return socket;
}

platform::SOCKET OpenGroupListener() {
  const platform::SOCKET socket = platform::OpenUdpSocket();
  if (socket == platform::INVALID_SOCKET) return socket;
  // Other listeners on the port (a second telvio, a responder) keep hearing the group too.
  platform::EnableReuseAddress(socket);
  platform::EnablePacketInfo(socket);
  const int all = 0;  // only the groups joined on this socket
  SetIp(socket, IP_MULTICAST_ALL, &all, sizeof all);
  if (!platform::Bind(socket, platform::INADDR_ANY_VALUE, WSD_PORT)) {
    platform::closesocket(socket);
    return platform::INVALID_SOCKET;
  }
  platform::RequestReceiveBuffer(socket, 1 << 20);
  return socket;
}

QString ReportKey(const Endpoint& endpoint, std::uint32_t source) {
  return endpoint.xaddrs.join(u' ') + u'|' + QString::number(source);
}

}  // namespace

WsDiscoveryEngine::~WsDiscoveryEngine() { Stop(); }

bool WsDiscoveryEngine::Start(platform::HWND window) {
  if (m_started || m_stopped) return false;
  m_started = true;
  m_window = window;
  {
    std::lock_guard lock(m_socketLock);
    m_group = OpenGroupListener();
  }
  m_buffer.assign(RECEIVE_BUFFER, 0);
  try {
    m_thread = std::thread([this] { ReceiveLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  pthread_setname_np(m_thread.native_handle(), ONVIF_THREAD_NAME);
  RefreshSockets();
  return true;
}

bool WsDiscoveryEngine::Wanted(std::uint32_t address) const {
  return m_only.empty() || std::find(m_only.begin(), m_only.end(), address) != m_only.end();
}

void WsDiscoveryEngine::RefreshSockets() {
  if (m_stopped) return;
  std::vector<platform::LocalAddress> locals;
  if (!platform::ReadLocalIPv4Interfaces(&locals)) return;
  std::erase_if(locals, [this](const platform::LocalAddress& l) { return !Wanted(l.address); });
  {
    std::lock_guard lock(m_socketLock);
    std::erase_if(m_sockets, [&](InterfaceSocket& s) {
      const bool here = std::any_of(locals.begin(), locals.end(), [&](const auto& l) {
        return l.address == s.localAddress && l.interfaceIndex == s.interfaceIndex;
      });
      if (!here) platform::closesocket(s.handle);
      return !here;
    });
    for (const platform::LocalAddress& local : locals) {
      const bool open = std::any_of(m_sockets.begin(), m_sockets.end(), [&](const auto& s) {
        return s.localAddress == local.address;
      });
      if (open) continue;
      const platform::SOCKET socket = OpenProbeSocket(local);
      if (socket == platform::INVALID_SOCKET) continue;
      m_sockets.push_back({socket, local.address, local.interfaceIndex});
      // Joined once per interface; a second address there finds it joined (EADDRINUSE).
      if (m_group != platform::INVALID_SOCKET) JoinGroup(m_group, local);
    }
    m_localAddresses = std::move(locals);
  }
  m_wake.Signal();  // the receive thread waits on the new list
}

void WsDiscoveryEngine::Probe() {
  RefreshSockets();
  const QByteArray probe = MakeProbe(NewMessageId());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(probe.data()),
                                            static_cast<std::size_t>(probe.size()));
  std::lock_guard lock(m_socketLock);
  for (const InterfaceSocket& s : m_sockets) platform::SendTo(s.handle, bytes, WSD_GROUP, WSD_PORT);
}

std::vector<std::uint32_t> WsDiscoveryEngine::OpenSocketAddresses() {
  std::lock_guard lock(m_socketLock);
  std::vector<std::uint32_t> addresses;
  for (const InterfaceSocket& s : m_sockets) addresses.push_back(s.localAddress);
  return addresses;
}

bool WsDiscoveryEngine::IsListening() {
  std::lock_guard lock(m_socketLock);
  return m_group != platform::INVALID_SOCKET;
}

std::vector<Sighting> WsDiscoveryEngine::TakeSightings(std::size_t most) {
  std::vector<Sighting> taken;
  bool repost = false;
  {
    std::lock_guard lock(m_queueLock);
    const std::size_t n = std::min(most, m_queue.size());
    taken.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      taken.push_back(std::move(m_queue.front()));
      m_queue.pop_front();
    }
    m_posted = !m_queue.empty();
    repost = m_posted;
  }
  if (repost) platform::PostMessageW(m_window, WM_ONVIF_SIGHTING, 0, 0);
  return taken;
}

std::size_t WsDiscoveryEngine::QueuedCount() {
  std::lock_guard lock(m_queueLock);
  return m_queue.size();
}

void WsDiscoveryEngine::ForgetReported() {
  std::lock_guard lock(m_queueLock);
  m_reported.clear();
}

void WsDiscoveryEngine::SetQueueLimit(std::size_t limit) {
  std::lock_guard lock(m_queueLock);
  m_queueLimit = std::max<std::size_t>(limit, 1);
}

void WsDiscoveryEngine::AwaitReceivedSoFar(std::chrono::milliseconds limit) {
  if (!m_thread.joinable()) return;
  const std::uint64_t ask = ++m_looksAsked;
  m_wake.Signal();
  std::unique_lock lock(m_lookLock);
  m_lookAnswered.wait_for(lock, limit, [&] { return m_looksAnswered >= ask || m_stop; });
}

void WsDiscoveryEngine::Queue(const Message& message, std::uint32_t source, std::uint16_t port,
                              std::uint32_t localAddress) {
  bool post = false;
  {
    std::lock_guard lock(m_queueLock);
    for (const Endpoint& endpoint : message.endpoints) {
      if (message.kind == MessageKind::Bye) {
        m_reported.remove(endpoint.address);
      } else {
        if (!endpoint.IsVideoDevice()) {
          ++m_notVideo;
          continue;
        }
        const QString key = ReportKey(endpoint, source);
        const auto it = m_reported.constFind(endpoint.address);
        if (it != m_reported.cend() && *it == key) continue;  // a repeat
        if (m_reported.size() >= static_cast<qsizetype>(m_queueLimit) && it == m_reported.cend()) {
          ++m_dropped;
          continue;
        }
        m_reported.insert(endpoint.address, key);
      }
      if (m_queue.size() >= m_queueLimit) {
        ++m_dropped;
        continue;
      }
      m_queue.push_back({message.kind, endpoint, source, port, localAddress});
      if (!m_posted) m_posted = post = true;
    }
  }
  if (post) platform::PostMessageW(m_window, WM_ONVIF_SIGHTING, 0, 0);
}

bool WsDiscoveryEngine::Drain(platform::SOCKET socket, std::uint32_t localAddress, bool group) {
  for (int i = 0; i < DRAIN_PER_LOOK; ++i) {
    const platform::ReceiveResult r = platform::ReceiveDatagram(socket, m_buffer);
    if (r.length <= 0) return false;
    if (r.truncated) continue;
    std::uint32_t local = localAddress;
    if (group) {
      // The interface it arrived on names the local address; others are not listened to.
      local = 0;
      for (const platform::LocalAddress& l : m_localAddresses) {
        if (l.interfaceIndex == r.arrivalInterface) {
          local = l.address;
          break;
        }
      }
      if (local == 0) continue;
    }
    const auto message =
        ParseMessage(std::span(m_buffer.data(), static_cast<std::size_t>(r.length)));
    if (message) Queue(*message, r.fromAddress, r.fromPort, local);
  }
  return true;
}

void WsDiscoveryEngine::ReceiveLoop() {
  platform::ReadSet set;
  while (!m_stop) {
    set.Clear();
    set.Add(m_wake.Handle());
    {
      std::lock_guard lock(m_socketLock);
      for (const InterfaceSocket& s : m_sockets) set.Add(s.handle);
      if (m_group != platform::INVALID_SOCKET) set.Add(m_group);
    }
    const std::uint64_t asked = m_looksAsked;
    const bool looking = asked > m_looksAnswered;
    // A look asked for reads every socket at once, readable or not.
    if (!looking && platform::Select(set, -1) == platform::SOCKET_ERROR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (m_stop) break;
    m_wake.Reset();
    {
      std::lock_guard lock(m_socketLock);
      // A look reads each socket empty; otherwise one batch each per pass.
      for (const InterfaceSocket& s : m_sockets) {
        if (looking || set.IsReadable(s.handle)) {
          while (Drain(s.handle, s.localAddress, false) && looking && !m_stop) {
          }
        }
      }
      if (m_group != platform::INVALID_SOCKET && (looking || set.IsReadable(m_group))) {
        while (Drain(m_group, 0, true) && looking && !m_stop) {
        }
      }
    }
    if (looking) {
      std::lock_guard lock(m_lookLock);
      m_looksAnswered = asked;
      m_lookAnswered.notify_all();
    }
  }
  std::lock_guard lock(m_lookLock);
  m_lookAnswered.notify_all();
}

void WsDiscoveryEngine::Stop() {
  if (m_stopped) return;
  m_stopped = true;
  m_stop = true;
  m_wake.Signal();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard socketLock(m_socketLock);
  for (InterfaceSocket& s : m_sockets) platform::closesocket(s.handle);
  m_sockets.clear();
  platform::closesocket(m_group);
  m_group = platform::INVALID_SOCKET;
  std::lock_guard queueLock(m_queueLock);
  m_queue.clear();
}

}  // namespace onvif
