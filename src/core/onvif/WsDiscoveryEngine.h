#pragma once
// ONVIF discovery beside the native one, in the same shape: one UDP socket per local IPv4
// address sends the Probe to the WS-Discovery group (out of that address's interface, TTL 1)
// and receives the ProbeMatches answered to it; one listener on the group's port hears Hello
// and Bye. A receive thread of its own reads and parses every datagram (never the window's
// thread), keeps the answers of video devices, each endpoint once until ForgetReported, and
// posts WM_ONVIF_SIGHTING to the receiver.
//
// Locks: m_socketLock guards the sockets, m_queueLock the queue and what was reported; socket
// lock first.
#include <QHash>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/net/LocalAddresses.h"
#include "core/net/Net.h"
#include "core/onvif/WsDiscovery.h"
#include "core/platform/Types.h"
#include "core/platform/WindowMessage.h"

namespace onvif {

// Posted when sightings wait to be taken and no such message is pending; wParam, lParam 0.
constexpr UINT WM_ONVIF_SIGHTING = WM_USER + 2;
constexpr const char* ONVIF_THREAD_NAME = "telvio-onvif";
// Sightings that may wait to be taken; past it they are counted and dropped.
constexpr std::size_t DEFAULT_SIGHTING_LIMIT = 131072;

// One endpoint of one message, where it came from.
struct Sighting {
  MessageKind kind = MessageKind::ProbeMatches;
  Endpoint endpoint;
  std::uint32_t sourceAddress = 0;
  std::uint16_t sourcePort = 0;
  // The local address of the socket or interface it came in on; 0 when unknown.
  std::uint32_t localAddress = 0;
};

class WsDiscoveryEngine {
 public:
  WsDiscoveryEngine() = default;
  ~WsDiscoveryEngine();  // Stop
  WsDiscoveryEngine(const WsDiscoveryEngine&) = delete;
  WsDiscoveryEngine& operator=(const WsDiscoveryEngine&) = delete;

  // Only these local addresses get sockets and only Hello and Bye arriving on their interfaces
  // are heard; empty (the default): every local address. Before Start.
  void RestrictToAddresses(std::vector<std::uint32_t> addresses) {
    m_only = std::move(addresses);
  }
  // Opens the group listener and starts the receive thread, posting to `window`. First call
  // only; false when no thread could be started.
  bool Start(platform::HWND window);
  // Opens a socket for every local address without one (and joins the group there), closes
  // those of addresses that have gone.
  void RefreshSockets();
  // Refreshes the sockets, then sends one Probe from each.
  void Probe();
  std::vector<std::uint32_t> OpenSocketAddresses();
  // Whether the group listener is bound (without it no Hello or Bye is heard).
  bool IsListening();

  // Up to `most` sightings from the front of the queue. When some are left, a message is
  // posted for them.
  std::vector<Sighting> TakeSightings(std::size_t most = SIZE_MAX);
  std::size_t QueuedCount();
  // The receiver emptied its list: every endpoint's next answer is a sighting again.
  void ForgetReported();
  void SetQueueLimit(std::size_t limit);
  std::size_t DroppedCount() const { return m_dropped; }
  // Answers of devices that are not video devices (a computer), in all.
  std::size_t NotVideoCount() const { return m_notVideo; }

  // Returns once the receive thread, in a look begun after the call, has read every socket
  // empty; at once without a thread; after `limit` at the latest.
  void AwaitReceivedSoFar(std::chrono::milliseconds limit);

  // Stops and joins the thread and closes every socket; the queue is emptied. Idempotent.
  void Stop();

 private:
  struct InterfaceSocket {
    platform::SOCKET handle = platform::INVALID_SOCKET;
    std::uint32_t localAddress = 0;
    int interfaceIndex = 0;
  };

  void ReceiveLoop();
  // Reads one socket until it would block, at most a batch: true when the batch was used up.
  // The caller holds m_socketLock.
  bool Drain(platform::SOCKET socket, std::uint32_t localAddress, bool group);
  void Queue(const Message& message, std::uint32_t source, std::uint16_t port,
             std::uint32_t localAddress);
  bool Wanted(std::uint32_t address) const;

  std::vector<std::uint32_t> m_only;
  std::mutex m_socketLock;
  std::vector<InterfaceSocket> m_sockets;
  platform::SOCKET m_group = platform::INVALID_SOCKET;
  std::vector<platform::LocalAddress> m_localAddresses;  // of the last refresh

  std::mutex m_queueLock;
  std::deque<Sighting> m_queue;
  std::size_t m_queueLimit = DEFAULT_SIGHTING_LIMIT;
  // What was reported since ForgetReported: endpoint -> its XAddrs and source, so that a
  // device that comes back changed is reported again.
  QHash<QString, QString> m_reported;
  bool m_posted = false;
  std::atomic<std::size_t> m_dropped{0};
  std::atomic<std::size_t> m_notVideo{0};

  std::mutex m_lookLock;
  std::condition_variable m_lookAnswered;
  std::atomic<std::uint64_t> m_looksAsked{0};
  std::uint64_t m_looksAnswered = 0;

  std::vector<std::uint8_t> m_buffer;  // receive thread only
  platform::WakeEvent m_wake;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  platform::HWND m_window = nullptr;
  bool m_started = false;
  bool m_stopped = false;
};

}  // namespace onvif
