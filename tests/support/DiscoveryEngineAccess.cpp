#include "support/DiscoveryEngineAccess.h"

#include <iterator>
#include <memory>

namespace testsupport {

std::unique_lock<std::mutex> DiscoveryEngineAccess::LockSockets(Engine& engine) {
  return std::unique_lock(engine.m_socketLock);
}

std::vector<discovery::InterfaceSocket> DiscoveryEngineAccess::Sockets(Engine& engine) {
  const std::unique_lock lock = LockSockets(engine);
  return Sockets(engine, lock);
}

std::vector<discovery::InterfaceSocket> DiscoveryEngineAccess::Sockets(
    Engine& engine, const std::unique_lock<std::mutex>& /*held*/) {
  return {engine.m_sockets.begin(), engine.m_sockets.end()};
}

platform::SOCKET DiscoveryEngineAccess::MarkClosed(Engine& engine, std::size_t index) {
  const std::unique_lock lock = LockSockets(engine);
  if (index >= engine.m_sockets.size()) return platform::INVALID_SOCKET;
  discovery::InterfaceSocket& entry =
      *std::next(engine.m_sockets.begin(), static_cast<std::ptrdiff_t>(index));
  const platform::SOCKET handle = entry.handle;
  entry.handle = platform::INVALID_SOCKET;
  return handle;
}

void DiscoveryEngineAccess::Queue(Engine& engine, const discovery::SearchReply& reply,
                                  std::uint32_t localAddress) {
  if (!engine.m_initialized) return;
  std::lock_guard lock(engine.m_queueLock);
  engine.m_replyQueue.push_back({std::make_unique<discovery::SearchReply>(reply), localAddress});
}

DiscoveryEngineAccess::State DiscoveryEngineAccess::Read(Engine& engine) {
  State state;
  state.sockets = Sockets(engine);
  state.stopRequested = engine.m_stopReceive;
  state.receiveStopped = engine.m_receiveStopped;
  state.initialized = engine.m_initialized;
  std::lock_guard lock(engine.m_queueLock);
  state.queued = engine.m_replyQueue.size();
  return state;
}

}  // namespace testsupport
