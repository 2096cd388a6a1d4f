#pragma once
// The tests' hands on a discovery engine's private state: what the receive thread does to its
// sockets and queue, and what a shutdown leaves of them. Tests only.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"

namespace testsupport {

class DiscoveryEngineAccess {
 public:
  using Engine = discovery::DiscoveryEngine;

  // Holds the socket lock, as the receive thread does while it reads.
  static std::unique_lock<std::mutex> LockSockets(Engine& engine);
  // Every entry of the socket list in list order, closed ones included: taking the socket
  // lock, or under `held`, the caller's own.
  static std::vector<discovery::InterfaceSocket> Sockets(Engine& engine);
  static std::vector<discovery::InterfaceSocket> Sockets(Engine& engine,
                                                         const std::unique_lock<std::mutex>& held);
  // Marks entry `index` closed as a failed receive does, but leaves its handle open, so that
  // its port stays taken; answers that handle, for the caller to close.
  static platform::SOCKET MarkClosed(Engine& engine, std::size_t index);
  // Appends a copy of `reply` at the back of the queue under the queue lock, as if it had
  // arrived on the socket of `localAddress`; nothing is announced.
  static void Queue(Engine& engine, const discovery::SearchReply& reply,
                    std::uint32_t localAddress = 0);

  // What is left of the engine's own state, for the checks after a shutdown.
  struct State {
    bool stopRequested = false;   // m_stopReceive
    bool receiveStopped = false;  // m_receiveStopped
    bool initialized = false;     // between InitializeDiscovery and ShutdownDiscovery
    std::size_t queued = 0;
    std::vector<discovery::InterfaceSocket> sockets;
  };
  static State Read(Engine& engine);
};

}  // namespace testsupport
