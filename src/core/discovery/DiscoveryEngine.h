#pragma once
// Device discovery without a window: one UDP socket per local IPv4 address, the search
// broadcast, the receive thread and the reply queue. The engine owns all of it; the main
// dialog and the command-line front end drive it through the operations below.
//
// Locks: m_socketLock guards m_sockets and every handle in it; m_queueLock guards
// m_replyQueue. Socket lock first; only the receive thread holds both. Between
// InitializeDiscovery and ShutdownDiscovery the engine is initialised; before and after, every
// operation that would take a lock does nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include "core/discovery/Datagrams.h"
#include "core/discovery/RepeatFilter.h"
#include "core/net/LocalAddresses.h"
#include "core/net/Net.h"
#include "core/net/PortClaim.h"
#include "core/platform/Types.h"
#include "core/platform/WindowMessage.h"

namespace testsupport {
class DiscoveryEngineAccess;
}

namespace discovery {

// Posted by the receive thread: wParam is the address of the block just queued, or 0 for a
// re-announcement; lParam is 0. Each message asks the receiver to take one reply.
constexpr UINT WM_DEVICE_REPLY = WM_USER + 1;

constexpr UINT RECEIVE_THREAD_EXIT_CODE = 0xDEAD;
constexpr const char* RECEIVE_THREAD_NAME = "telvio-receive";  // at most 15 characters
// While replies wait in the queue, the receive thread waits at most this long, after which a
// queue nobody has drained is announced again. With an empty queue it waits for a datagram or
// its wake-up event alone; a stop or a change of the socket list ends any wait at once.
constexpr int RECEIVE_WAIT_MS = 110;
// Datagrams taken from one socket by one receive call, and at most per socket and cycle, so
// that a flood on one socket leaves the others and the stop flag their turn.
constexpr std::size_t RECEIVE_BATCH = 64;
constexpr std::size_t RECEIVE_DRAIN_LIMIT = 1024;
// Messages one take posts at most for the replies it leaves behind: the messages follow the
// receiver's pace (each take posts about one once they cover the queue) instead of one take
// posting one per queued reply at once (99,999 posts took one handler 30 to 60 ms), and still
// cover a burst of a thousand in one pass of an event loop, as one take did before.
constexpr std::size_t ANNOUNCE_PER_TAKE = 1024;
// Messages pending at most: they cover the queue up to this many. A receiver that is behind
// (a backlog of tens of thousands) then finds a few hundred messages per pass of its event
// loop, as many as it takes, not one for every reply that arrived meanwhile; each take still
// posts one as long as more wait.
constexpr std::size_t ANNOUNCED_AT_MOST = 1024;
// Blocks given back by a receiver that takes one reply at a time, kept for the receive thread.
constexpr std::size_t SPARE_BLOCKS_AT_MOST = 4096;
// In a burst (more than one datagram at a wake-up, or one within RECEIVE_BURST_GAP of the
// last), the receive thread keeps looking, without blocking, for RECEIVE_LINGER.
constexpr std::chrono::microseconds RECEIVE_LINGER{2000};
constexpr std::chrono::microseconds RECEIVE_BURST_GAP{250};
// A burst of replies from many devices must fit while the receive thread is busy. The default
// request; the kernel caps it at net.core.rmem_max unless the process may force it.
constexpr int INTERFACE_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
constexpr int LARGEST_RECEIVE_BUFFER_BYTES = 1 << 30;
// Replies that may wait to be taken; a flood of distinct senders past it is counted and
// dropped instead of growing the queue (and the messages announcing it) without end. Twice
// the hosts of a /16.
constexpr std::size_t DEFAULT_REPLY_LIMIT = 131072;

struct InterfaceSocket {
  platform::SOCKET handle = platform::INVALID_SOCKET;  // INVALID_SOCKET once closed
  std::uint32_t localAddress = 0;                      // first octet in the top byte
};

// One owned copy of an accepted reply; the whole 208 bytes.
using ReplyBlock = std::unique_ptr<SearchReply>;

struct QueuedReply {
  ReplyBlock block;
  std::uint32_t localAddress = 0;  // of the interface socket the reply came in on
  std::uint32_t sourceAddress = 0;  // the datagram's source: where the sender answered from
};

using ReplyQueue = std::deque<QueuedReply>;

// Which accepted replies the receive thread queues. Replies it does not queue are the ones the
// receiver would drop as no row: they take neither memory nor room under the queue's bound.
enum class ReplyFilter {
  Accepted,    // every one that passes the acceptance test
  KnownKinds,  // those whose device type names a known kind
  // Of those, the first at each IP address text since ForgetListedAddresses (RepeatFilter):
  // for a receiver that lists only the first reply per address. The bound then counts the
  // addresses, not the replies.
  FirstPerAddress,
};

// How interface sockets are opened.
struct SocketSettings {
  // Receive buffer to ask for, 1..LARGEST_RECEIVE_BUFFER_BYTES; set exactly (past the
  // system's cap) where the process may force it.
  int receiveBuffer = INTERFACE_RECEIVE_BUFFER_BYTES;
  // 0: a port the system chooses for each socket; else every interface socket binds this one.
  std::uint16_t sourcePort = 0;
  // Only these local addresses get interface sockets, and only broadcasts arriving on their
  // interfaces are heard; empty: every local address.
  std::vector<std::uint32_t> addresses;
  // With a fixed port: this process's claim of it (SourcePortProblem makes it), held as long
  // as the settings are, so that no other telvio process shares the port meanwhile.
  std::shared_ptr<const platform::PortClaim> portClaim;
};

// One socket the receive thread reads, for --verbose.
struct SocketReport {
  std::uint32_t localAddress = 0;  // 0 for a broadcast listener
  std::uint32_t listenAddress = 0;  // a broadcast listener's: 255.255.255.255 or a subnet's
  std::uint16_t port = 0;
  int receiveBuffer = -1;  // granted, as the kernel reports it (twice the size set)
};

class DiscoveryEngine {
 public:
  DiscoveryEngine() = default;
  // Runs ShutdownDiscovery if nobody did.
  ~DiscoveryEngine();
  DiscoveryEngine(const DiscoveryEngine&) = delete;
  DiscoveryEngine& operator=(const DiscoveryEngine&) = delete;

  // Marks the engine initialised and clears m_receiveStopped and m_stopReceive. Only the first
  // call, and only before ShutdownDiscovery, does so and answers true; any other changes
  // nothing and answers false.
  bool InitializeDiscovery();
  // Starts ReceiveThreadProc, posting WM_DEVICE_REPLY to window. Only the first call after
  // InitializeDiscovery starts a thread. False when no thread was started (before
  // InitializeDiscovery, after ShutdownDiscovery, or when the system refuses); shutdown still
  // ends then.
  bool StartReceiveThread(platform::HWND window);

  // Opens a socket for every local address without an open one and closes (and drops) the
  // sockets of addresses that have left the computer. Takes m_socketLock itself.
  void RefreshInterfaceSockets();
  // Refreshes the sockets, then sends a search request on every open one.
  void BroadcastSearch();
  // Sends the datagram unchanged on every open socket to 255.255.255.255:6789 under
  // m_socketLock; no refresh. Send failures are ignored.
  void SendOnEverySocket(std::span<const std::uint8_t> datagram);
  // Local addresses of the open sockets, in list order.
  std::vector<std::uint32_t> OpenSocketAddresses();

  // Settings for the sockets opened from now on.
  void ApplySocketSettings(SocketSettings settings) { m_settings = std::move(settings); }
  // Every socket the receive thread reads: the interface sockets in list order, then the
  // broadcast listeners.
  std::vector<SocketReport> ReportSockets();

  // One reply from the front of the queue under m_queueLock, or nothing. Replies left behind
  // that have no message yet get a re-announcement each, so that one message per reply
  // drains the queue although the receive thread posts only when no message is pending.
  ReplyBlock TakeReply();
  // The same, giving back the block of the reply taken before (done with; may be empty): the
  // receive thread copies a later reply into it, so that while a burst comes in the blocks
  // circulate instead of being allocated on one thread and freed on the other (at most
  // SPARE_BLOCKS_AT_MOST wait; past them a block is freed).
  ReplyBlock TakeReply(ReplyBlock spent);
  // The same, with the local address of the socket the reply arrived on.
  std::optional<QueuedReply> TakeQueuedReply(ReplyBlock spent = nullptr);
  // For a receiver that takes replies by the batch rather than one per message: moves every
  // queued reply to the end of `out` under one lock, and answers every message posted so far.
  // The blocks in `spent` (replies taken before and done with) go back to the receive thread,
  // which copies later replies into them: while a burst comes in, the blocks then circulate
  // instead of being allocated on one thread and freed on the other. They are handed over
  // when the receive thread has used up those of the last hand-over (`spent` comes back
  // empty); else the caller keeps them for the next take.
  void TakeQueuedReplies(ReplyQueue& out, std::vector<ReplyBlock>& spent);
  std::size_t QueuedReplyCount();
  // At most `limit` (at least 1) replies wait in the queue; those past it are dropped. With
  // FirstPerAddress: at most `limit` addresses since ForgetListedAddresses (each of them a row
  // of the receiver's list, which holds as many), however often each answers.
  void SetReplyQueueLimit(std::size_t limit);
  // Accepted replies dropped because the queue was full, in all.
  std::size_t DroppedReplyCount();
  void SetReplyFilter(ReplyFilter filter);
  // The receiver empties its list: with FirstPerAddress, replies at the addresses queued so
  // far are new again, and the bound counts from 0.
  void ForgetListedAddresses();
  // Accepted replies not queued by the filter (of no known kind, or repeats), in all.
  std::size_t FilteredReplyCount();

  // For a receiver that stops taking replies at a time of its own: returns once the receive
  // thread, in a look begun after this call, has read every socket until nothing was left
  // unread or held back, so that every reply that had come by the call is queued, even where
  // the thread was held up past the receiver's time (a loaded machine can do that for longer
  // than a short search waits). At once without a running receive thread; after `limit` at
  // the latest, for a flood that never lets up.
  void AwaitReceivedSoFar(std::chrono::milliseconds limit);

  // First call only: stop the receive thread (its wait ends at once) and join it, close every
  // socket (entries stay), free what is queued; the engine is no longer initialised.
  void ShutdownDiscovery();

 private:
  friend class testsupport::DiscoveryEngineAccess;  // tests/support/DiscoveryEngineAccess.h

  static UINT ReceiveThreadProc(DiscoveryEngine* engine);

  // Drops closed entries on the way and tells whether an open socket is bound to address.
  // The caller holds m_socketLock: `socketLock` is its guard of it. Only
  // RefreshInterfaceSockets calls it.
  bool HasInterfaceSocket(std::uint32_t address, const std::lock_guard<std::mutex>& socketLock);
  // Drains the readable sockets of one wait into m_staged and queues, in the order they
  // arrived, the replies that nothing still unread can precede; the caller holds
  // m_socketLock.
  // The datagrams read.
  std::size_t ReceiveReadySockets(const platform::ReadSet& set, platform::ReceiveBatch& batch);
  // Filters the first `count` staged replies and appends what passes to the queue, a batch per
  // lock, announcing it when no message is pending; refills m_receiveSpares from the blocks
  // given back.
  void QueueStaged(std::size_t count);
  // A block for the next reply: a spare one, else a new one; nullptr without memory.
  ReplyBlock NewReplyBlock();
  platform::SOCKET OpenInterfaceSocket(std::uint32_t address, std::uint16_t port) const;
  platform::SOCKET OpenListener(std::uint32_t address, std::uint16_t port) const;
  // The interface socket of an address on a port the system chooses, with the port's
  // listener at 255.255.255.255 added to m_broadcastListeners; the caller holds m_socketLock.
  platform::SOCKET OpenEphemeralInterfaceSocket(std::uint32_t address,
                                                const std::lock_guard<std::mutex>& socketLock);
  // Gives every port of an open interface socket its broadcast listeners (255.255.255.255 and
  // the subnet broadcasts of the addresses on it) and closes those nobody needs any more. The caller holds m_socketLock: `socketLock` is
  // its guard of it.
  bool SyncBroadcastListeners(const std::lock_guard<std::mutex>& socketLock);
  struct BroadcastListener;
  // The local address a datagram that reached `listener` through interface `arrival` belongs
  // to; 0 when no open interface socket holds its port.
  std::uint32_t AttributeBroadcast(const BroadcastListener& listener, int arrival) const;

  std::list<InterfaceSocket> m_sockets;
  std::mutex m_socketLock;
  ReplyQueue m_replyQueue;
  std::mutex m_queueLock;
  std::atomic<bool> m_stopReceive{false};
  std::atomic<bool> m_receiveStopped{false};
  // AwaitReceivedSoFar's requests, numbered; the last one the receive thread has answered and
  // m_receiveStopped's change are published under m_lookLock.
  std::atomic<std::uint64_t> m_looksAsked{0};
  std::uint64_t m_looksAnswered = 0;
  std::mutex m_lookLock;
  std::condition_variable m_lookAnswered;
  // Receive thread only: the last ReceiveReadySockets left a socket at its drain limit.
  bool m_leftAtDrainLimit = false;

  // Linux delivers a datagram sent to 255.255.255.255 or to a subnet broadcast only to
  // sockets bound to that very address or to the wildcard, never to one bound to a unicast
  // address. So each port of an interface socket also has listeners bound to 255.255.255.255
  // and to the subnet broadcast of each address on it. None is bound to the wildcard and none
  // sets a reuse flag: sockets on distinct addresses need none, and another program's bind of
  // the port at the wildcard or at any of our addresses then fails (EADDRINUSE, whatever
  // flags it sets), so that it can neither join the port nor take its replies. A unicast
  // reply goes to the address-bound socket; a broadcast reaches only the listener of its
  // address, so each reply is read, and queued, once. IP_PKTINFO names the interface a
  // broadcast arrived on, for ports that several sockets share. Guarded by m_socketLock.
  struct BroadcastListener {
    platform::SOCKET handle = platform::INVALID_SOCKET;
    std::uint16_t port = 0;
    std::uint32_t address = 0;           // 255.255.255.255 or a subnet broadcast
    std::vector<std::uint32_t> holders;  // addresses of the interface sockets on the port
    // Sockets for some local addresses only: broadcasts on other interfaces are not heard.
    bool restricted = false;
  };
  std::list<BroadcastListener> m_broadcastListeners;
  std::vector<platform::LocalAddress> m_localAddresses;  // of the last refresh

  SocketSettings m_settings;
  std::size_t m_replyQueueLimit = DEFAULT_REPLY_LIMIT;  // guarded by m_queueLock
  // Counted under m_queueLock, read without it: the window looks at it for every reply.
  std::atomic<std::size_t> m_droppedReplies{0};
  std::atomic<std::size_t> m_filteredReplies{0};
  // Under m_queueLock: the filter, the addresses it has let through since the list was
  // emptied, and how many rows those can make (FirstPerAddress).
  ReplyFilter m_filter = ReplyFilter::Accepted;
  RepeatFilter m_repeats;
  std::size_t m_rowsAdmitted = 0;

  // Replies received and not yet queued, with the kernel's arrival time (receive thread only):
  // those of one cycle, merged across its sockets by arrival, and those held back because a
  // socket left unread at its drain limit may hold earlier ones.
  struct StagedReply {
    std::int64_t arrivalNs = 0;
    QueuedReply reply;
  };
  std::vector<StagedReply> m_staged;

  // In the receive thread's wait set: a stop or a change of the socket list ends the wait.
  platform::WakeEvent m_wake;
  // Keeps the kernel's receive time stamps on from initialisation to shutdown.
  platform::SOCKET m_timestampSocket = platform::INVALID_SOCKET;
  // Messages posted for the queue and not yet answered by a take, under m_queueLock.
  std::size_t m_announced = 0;
  // Blocks given back by TakeQueuedReplies, under m_queueLock; the receive thread moves them
  // a batch at a time to m_receiveSpares, which only it touches.
  std::vector<ReplyBlock> m_spareBlocks;
  std::vector<ReplyBlock> m_receiveSpares;
  platform::HWND m_window = nullptr;
  std::thread m_receiveThread;
  bool m_initialized = false;  // from InitializeDiscovery to ShutdownDiscovery
  bool m_receiveStarted = false;
  bool m_shutdownDone = false;
};

}  // namespace discovery
