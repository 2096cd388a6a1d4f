#pragma once
// Device discovery without a window: one UDP socket per local IPv4 address, the search
// broadcast, the receive thread and the reply queue. The main dialog owns one engine and
// reaches its members under their own names; a command-line front end can drive it the same
// way.
//
// Locks: m_socketLock guards m_sockets and every handle in it; m_queueLock guards
// m_replyQueue. Socket lock first; only the receive thread holds both. The locks exist from
// InitializeDiscovery until ShutdownDiscovery; before and after, every operation that would
// take one does nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "discovery/Datagrams.h"
#include "platform/Net.h"
#include "platform/Types.h"
#include "platform/WindowMessage.h"

namespace discovery {

// Posted by the receive thread: wParam is the address of the block just queued, or 0 for a
// re-announcement; lParam is 0. Each message asks the receiver to take one reply.
constexpr UINT WM_DEVICE_REPLY = WM_USER + 1;

constexpr UINT RECEIVE_THREAD_EXIT_CODE = 0xDEAD;
constexpr int RECEIVE_WAIT_MS = 100;
constexpr int IDLE_SLEEP_MS = 10;
constexpr int SHUTDOWN_POLL_MS = 10;
// A burst of replies from many devices must fit while the receive thread is busy.
constexpr int INTERFACE_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;

struct InterfaceSocket {
  platform::SOCKET handle = platform::INVALID_SOCKET;  // INVALID_SOCKET once closed
  std::uint32_t localAddress = 0;                      // first octet in the top byte
};

// One owned copy of an accepted reply; the whole 208 bytes.
using ReplyBlock = std::unique_ptr<SearchReply>;

struct QueuedReply {
  ReplyBlock block;
  std::uint32_t localAddress = 0;  // of the interface socket the reply came in on
};

using ReplyQueue = std::deque<QueuedReply>;

class DiscoveryEngine {
 public:
  DiscoveryEngine() = default;
  // Runs ShutdownDiscovery if nobody did.
  ~DiscoveryEngine();
  DiscoveryEngine(const DiscoveryEngine&) = delete;
  DiscoveryEngine& operator=(const DiscoveryEngine&) = delete;

  // Creates both locks, then clears m_receiveStopped and m_stopReceive.
  void InitializeDiscovery();
  // Starts ReceiveThreadProc, posting WM_DEVICE_REPLY to window. Only the first call after
  // InitializeDiscovery starts a thread. False when no thread was started (before
  // InitializeDiscovery, after ShutdownDiscovery, or when the system refuses); shutdown still
  // ends then.
  bool StartReceiveThread(platform::HWND window);

  // Opens a socket for every local address without an open one. Takes m_socketLock itself.
  void RefreshInterfaceSockets();
  // Drops closed entries on the way and tells whether an open socket is bound to address.
  // The caller holds m_socketLock.
  bool HasInterfaceSocket(std::uint32_t address);
  // Refreshes the sockets, then sends a search request on every open one.
  void BroadcastSearch();
  // Sends the datagram unchanged on every open socket to 255.255.255.255:6789 under
  // m_socketLock; no refresh. Send failures are ignored.
  void SendOnEverySocket(std::span<const std::uint8_t> datagram);
  // Local addresses of the open sockets, in list order.
  std::vector<std::uint32_t> OpenSocketAddresses();

  // One reply from the front of the queue under m_queueLock, or nothing.
  ReplyBlock TakeReply();
  // The same, with the local address of the socket the reply arrived on.
  std::optional<QueuedReply> TakeQueuedReply();
  std::size_t QueuedReplyCount();

  // First call only: stop and join the receive thread, close every socket (entries stay),
  // free what is queued, delete both locks.
  void ShutdownDiscovery();

  static UINT ReceiveThreadProc(DiscoveryEngine* engine);

  std::list<InterfaceSocket> m_sockets;
  std::optional<std::mutex> m_socketLock;
  ReplyQueue m_replyQueue;
  std::optional<std::mutex> m_queueLock;
  std::atomic<bool> m_stopReceive{false};
  std::atomic<bool> m_receiveStopped{false};

 private:
  // Handles one batch of readable sockets; the caller holds m_socketLock.
  void ReceiveReadySockets(const platform::ReadSet& set, int ready, SearchReply& buffer);
  void QueueReply(const SearchReply& buffer, std::uint32_t localAddress);

  platform::HWND m_window = nullptr;
  std::thread m_receiveThread;
  bool m_receiveStarted = false;
  bool m_shutdownDone = false;
};

}  // namespace discovery
