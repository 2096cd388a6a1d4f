// The receive thread and the reply queue on real sockets: what is accepted, in which order it
// is queued, how it is announced, and how discovery shuts down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "core/net/Net.h"
#include "support/DiscoveryEngineAccess.h"
#include "support/NetNs.h"
#include "support/RecordingWindow.h"
#include "support/Replies.h"

namespace {

using namespace std::chrono_literals;
using discovery::DiscoveryEngine;
using discovery::InterfaceSocket;
using discovery::WM_DEVICE_REPLY;
using testsupport::DiscoveryEngineAccess;
using testsupport::RecordedMessage;

constexpr std::uint32_t kFirst = 0xC0A8010Au;   // 192.168.1.10
constexpr std::uint32_t kSecond = 0x0A000005u;  // 10.0.0.5

std::vector<std::uint8_t> Reply(std::size_t size, std::uint8_t tag) {
  std::vector<std::uint8_t> d(size, 0);
  std::memcpy(d.data(), "search.....\0\1", std::min<std::size_t>(13, size));
  for (std::size_t i = 13; i < size; ++i) d[i] = static_cast<std::uint8_t>(tag + i);
  return d;
}

std::vector<std::uint8_t> WithHeader(const char* header13, std::size_t size) {
  std::vector<std::uint8_t> d(size, 0x5A);
  std::memcpy(d.data(), header13, 13);
  return d;
}

// The kernel stamps arriving datagrams only a moment after the first socket asks for it (a
// deferred switch, late on a busy machine); before that, replies of several sockets keep the
// order they are read in.
void WaitForArrivalTimes() { std::this_thread::sleep_for(100ms); }

std::vector<WPARAM> BlockAnnouncements(const std::vector<RecordedMessage>& messages) {
  std::vector<WPARAM> out;
  for (const RecordedMessage& m : messages) {
    EXPECT_EQ(m.message, WM_DEVICE_REPLY);
    EXPECT_EQ(m.lParam, 0);
    if (m.wParam != 0) out.push_back(m.wParam);
  }
  return out;
}

class ReceiveThread : public testsupport::AddressedNamespaceTest {
 protected:
  ReceiveThread() : AddressedNamespaceTest({"192.168.1.10/24", "10.0.0.5/24"}) {}
  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(engine.InitializeDiscovery());
    engine.RefreshInterfaceSockets();
    const auto sockets = DiscoveryEngineAccess::Sockets(engine);
    ASSERT_EQ(sockets.size(), 2u);
    for (const InterfaceSocket& e : sockets) {
      std::uint16_t port = 0;
      ASSERT_TRUE(platform::GetLocalAddress(e.handle, nullptr, &port));
      targets.push_back({e.localAddress, port});
    }
    device = platform::OpenUdpSocket();
    ASSERT_NE(device, platform::INVALID_SOCKET);
  }
  void TearDown() override {
    engine.ShutdownDiscovery();
    platform::closesocket(device);
    AddressedNamespaceTest::TearDown();
  }

  void Start() { ASSERT_TRUE(engine.StartReceiveThread(&window)); }

  // Sends as a device would: to the address and port of interface socket `index`.
  void SendTo(std::size_t index, const std::vector<std::uint8_t>& datagram) {
    ASSERT_EQ(platform::SendTo(device, datagram, targets[index].address, targets[index].port),
              static_cast<int>(datagram.size()));
  }

  bool WaitForQueued(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (engine.QueuedReplyCount() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  platform::SOCKET Handle(std::size_t index) {
    return DiscoveryEngineAccess::Sockets(engine).at(index).handle;
  }

  struct Target {
    std::uint32_t address;
    std::uint16_t port;
  };
  DiscoveryEngine engine;
  testsupport::RecordingWindow window;
  std::vector<Target> targets;
  platform::SOCKET device = platform::INVALID_SOCKET;
};

TEST_F(ReceiveThread, QueuesOnlyRepliesAsWholeZeroFilledBlocks) {
  Start();
  const platform::SOCKET before = Handle(0);
  const auto full = Reply(208, 7);
  SendTo(0, WithHeader("search.....\0\2", 256));  // a search request
  SendTo(0, WithHeader("search......\1", 208));   // six full stops
  SendTo(0, WithHeader("SEARCH.....\0\1", 208));  // capital magic
  SendTo(0, WithHeader("search.....\0\3", 208));  // a modify request
  SendTo(0, Reply(13, 0));
  SendTo(0, Reply(300, 1));  // longer than a reply: dropped, the socket stays open
  SendTo(0, {});             // empty datagram: nothing
  SendTo(0, full);

  ASSERT_TRUE(WaitForQueued(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(engine.QueuedReplyCount(), 2u);
  // No message was pending: the first block is announced by address.
  const auto announced = BlockAnnouncements(window.Messages());
  ASSERT_FALSE(announced.empty());

  auto first = engine.TakeQueuedReply();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(reinterpret_cast<WPARAM>(first->block.get()), announced[0]);
  EXPECT_EQ(first->localAddress, kFirst);
  std::vector<std::uint8_t> expected13(208, 0);
  std::memcpy(expected13.data(), "search.....\0\1", 13);
  EXPECT_EQ(std::vector<std::uint8_t>(first->block->begin(), first->block->end()), expected13);

  auto second = engine.TakeReply();
  ASSERT_NE(second, nullptr);
  // Byte for byte, the first model byte (175) included.
  EXPECT_EQ(std::vector<std::uint8_t>(second->begin(), second->end()), full);
  EXPECT_EQ(engine.TakeReply(), nullptr);

  EXPECT_EQ(Handle(0), before);
  const auto late = Reply(208, 9);
  SendTo(0, late);  // the socket still hears replies
  ASSERT_TRUE(WaitForQueued(1));
  auto third = engine.TakeReply();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(third->begin(), third->end()), late);
}

// The command line's take: the queue whole, every message answered, and blocks given back
// that hold later replies.
TEST_F(ReceiveThread, TakesTheQueueWholeAndFillsTheBlocksGivenBack) {
  Start();
  const auto bytes = [](const discovery::ReplyBlock& b) {
    return std::vector<std::uint8_t>(b->begin(), b->end());
  };
  for (std::uint8_t tag = 1; tag <= 3; ++tag) SendTo(0, Reply(208, tag));
  ASSERT_TRUE(WaitForQueued(3));
  discovery::ReplyQueue taken;
  std::vector<discovery::ReplyBlock> spent;
  engine.TakeQueuedReplies(taken, spent);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(engine.QueuedReplyCount(), 0u);
  for (std::uint8_t tag = 1; tag <= 3; ++tag) {
    EXPECT_EQ(taken.front().localAddress, kFirst);
    EXPECT_EQ(bytes(taken.front().block), Reply(208, tag));
    spent.push_back(std::move(taken.front().block));
    taken.pop_front();
  }
  std::vector<WPARAM> given;
  for (const auto& block : spent) given.push_back(reinterpret_cast<WPARAM>(block.get()));

  // The take answered the pending message: the next reply is announced again, by address.
  const std::size_t before = window.Messages().size();
  SendTo(0, Reply(208, 4));
  ASSERT_TRUE(WaitForQueued(1));
  const auto messages = window.Messages();
  ASSERT_GT(messages.size(), before);
  engine.TakeQueuedReplies(taken, spent);
  EXPECT_TRUE(spent.empty());
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(messages[before].wParam, reinterpret_cast<WPARAM>(taken.front().block.get()));
  taken.clear();

  // The receive thread picks the given blocks up with its next batch and fills them whole.
  SendTo(0, Reply(208, 5));
  ASSERT_TRUE(WaitForQueued(1));
  const auto later = Reply(208, 6);
  SendTo(0, later);
  ASSERT_TRUE(WaitForQueued(2));
  engine.TakeQueuedReplies(taken, spent);
  ASSERT_EQ(taken.size(), 2u);
  const auto& reused = taken.back().block;
  EXPECT_NE(std::find(given.begin(), given.end(), reinterpret_cast<WPARAM>(reused.get())),
            given.end());
  EXPECT_EQ(bytes(reused), later);
}

TEST_F(ReceiveThread, RepliesOfOneWaitAreQueuedInTheOrderTheyArrived) {
  Start();
  const auto a = Reply(208, 1), b = Reply(208, 2);
  {
    // While the socket lock is held the thread reads nothing; once it is free, one cycle reads
    // both replies. The later socket is sent to first, so arrival order and list order differ.
    const auto lock = DiscoveryEngineAccess::LockSockets(engine);
    ASSERT_TRUE(lock.owns_lock());
    WaitForArrivalTimes();
    SendTo(1, b);
    SendTo(0, a);
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(WaitForQueued(2));
  auto first = engine.TakeQueuedReply();
  auto second = engine.TakeQueuedReply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->localAddress, kSecond);
  EXPECT_EQ(std::vector<std::uint8_t>(first->block->begin(), first->block->end()), b);
  EXPECT_EQ(second->localAddress, kFirst);
  EXPECT_EQ(std::vector<std::uint8_t>(second->block->begin(), second->block->end()), a);
}

TEST_F(ReceiveThread, ASocketLeftAtItsDrainLimitHoldsBackWhatArrivedAfterIt) {
  Start();
  // More than one cycle drains from one socket, then a few on the other, all waiting at once:
  // the few arrived last and are queued last, not between the first socket's cycles.
  const std::size_t kFirstCount = discovery::RECEIVE_DRAIN_LIMIT + 400, kSecondCount = 5;
  const auto numbered = [](std::size_t n) {
    auto d = Reply(208, 1);
    d[100] = static_cast<std::uint8_t>(n >> 8);
    d[101] = static_cast<std::uint8_t>(n);
    return d;
  };
  {
    const auto lock = DiscoveryEngineAccess::LockSockets(engine);  // one cycle reads them all
    ASSERT_TRUE(lock.owns_lock());
    WaitForArrivalTimes();
    for (std::size_t n = 0; n < kFirstCount; ++n) SendTo(0, numbered(n));
    for (std::size_t n = kFirstCount; n < kFirstCount + kSecondCount; ++n) SendTo(1, numbered(n));
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(WaitForQueued(kFirstCount + kSecondCount));
  std::size_t expected = 0;
  while (auto reply = engine.TakeQueuedReply()) {
    const std::size_t n = std::size_t{(*reply->block)[100]} << 8 | (*reply->block)[101];
    ASSERT_EQ(n, expected) << "at " << expected;
    EXPECT_EQ(reply->localAddress, n < kFirstCount ? kFirst : kSecond);
    ++expected;
  }
  EXPECT_EQ(expected, kFirstCount + kSecondCount);
}

// Takes one reply per message, as the window does, on a thread of its own.
// A receiver that ends by its own clock asks for what came so far. A receive thread held up
// (here behind the socket lock) reads it first, a socket left at its drain limit to its end.
TEST_F(ReceiveThread, WhatCameBeforeTheReceiverAskedIsQueuedAlthoughTheThreadWasHeldUp) {
  Start();
  const std::size_t kFirstCount = discovery::RECEIVE_DRAIN_LIMIT + 400, kSecondCount = 5;
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  std::thread holder([&] {
    const auto lock = DiscoveryEngineAccess::LockSockets(engine);
    {
      std::lock_guard g(m);
      held = true;
    }
    cv.notify_one();
    std::this_thread::sleep_for(500ms);
  });
  {
    std::unique_lock g(m);
    cv.wait(g, [&] { return held; });
  }
  for (std::size_t n = 0; n < kFirstCount; ++n) SendTo(0, Reply(208, 1));
  for (std::size_t n = 0; n < kSecondCount; ++n) SendTo(1, Reply(208, 2));
  engine.AwaitReceivedSoFar(10s);
  EXPECT_EQ(engine.QueuedReplyCount(), kFirstCount + kSecondCount);
  holder.join();
  // With nothing on the way the look is answered at once, not at the limit.
  const auto start = std::chrono::steady_clock::now();
  engine.AwaitReceivedSoFar(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

class OneReplyPerMessage : public platform::MessageWindow {
 public:
  explicit OneReplyPerMessage(DiscoveryEngine& engine)
      : m_engine(engine), m_thread([this] { Run(); }) {}
  ~OneReplyPerMessage() override { Stop(); }
  // Takes nothing from now on; before the engine shuts down.
  void Stop() {
    {
      std::lock_guard lock(m_lock);
      m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  bool Post(UINT, WPARAM, LPARAM) override {
    {
      std::lock_guard lock(m_lock);
      ++m_pending;
      ++m_posted;
    }
    m_wake.notify_all();
    return true;
  }
  std::size_t Taken() {
    std::lock_guard lock(m_lock);
    return m_taken;
  }
  std::size_t Posted() {
    std::lock_guard lock(m_lock);
    return m_posted;
  }

 private:
  void Run() {
    std::unique_lock lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [&] { return m_quit || m_pending > 0; });
      if (m_quit) return;
      --m_pending;
      lock.unlock();
      const bool took = m_engine.TakeReply() != nullptr;
      lock.lock();
      if (took) ++m_taken;
    }
  }
  DiscoveryEngine& m_engine;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::size_t m_pending = 0, m_posted = 0, m_taken = 0;
  bool m_quit = false;
  std::thread m_thread;
};

TEST_F(ReceiveThread, OneMessagePerReplyDrainsABurstAtOnce) {
  // The receive thread posts only when no message is pending; a take announces the replies
  // it leaves behind. Idle-cycle re-announcements alone (about nine a second) would take
  // minutes for this burst.
  OneReplyPerMessage consumer(engine);
  ASSERT_TRUE(engine.StartReceiveThread(&consumer));
  constexpr std::size_t kBurst = 2000;
  for (std::size_t i = 0; i < kBurst; ++i) {
    SendTo(i % 2, Reply(208, static_cast<std::uint8_t>(i)));
    if (i % 200 == 199) std::this_thread::sleep_for(2ms);  // room in the receive buffers
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (consumer.Taken() < kBurst && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(consumer.Taken(), kBurst);
  EXPECT_EQ(engine.QueuedReplyCount(), 0u);
  // Fewer messages than replies would leave replies queued; more are only re-announcements
  // of idle cycles and the extra message a take may post just before the queue empties.
  EXPECT_GE(consumer.Posted(), kBurst);
  consumer.Stop();
  engine.ShutdownDiscovery();
}

TEST_F(ReceiveThread, AFullQueueCountsAndDropsTheRestAndTakesAgainOnceThereIsRoom) {
  engine.SetReplyQueueLimit(3);
  Start();
  for (std::uint8_t i = 0; i < 10; ++i) SendTo(i % 2, Reply(208, i));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (engine.DroppedReplyCount() < 7 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(engine.DroppedReplyCount(), 7u);
  EXPECT_EQ(engine.QueuedReplyCount(), 3u);

  // The first replies stay; a reply after the queue has room again is queued.
  auto first = engine.TakeReply();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)[13], 13);  // the first reply sent
  SendTo(0, Reply(208, 50));
  ASSERT_TRUE(WaitForQueued(3));
  EXPECT_EQ(engine.DroppedReplyCount(), 7u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(engine.TakeReply(), nullptr);
  EXPECT_EQ(engine.TakeReply(), nullptr);
}

std::vector<std::uint8_t> DeviceReply(const testsupport::Reply& fields) {
  const discovery::SearchReply reply = testsupport::MakeReply(fields);
  return {reply.begin(), reply.end()};
}

TEST_F(ReceiveThread, FirstPerAddressQueuesNoRepeatAndItsBoundCountsAddresses) {
  engine.SetReplyQueueLimit(3);
  engine.SetReplyFilter(discovery::ReplyFilter::FirstPerAddress);
  Start();
  SendTo(0, DeviceReply({.ip = "10.0.0.1"}));
  SendTo(1, DeviceReply({.ip = "10.0.0.2"}));
  ASSERT_TRUE(WaitForQueued(2));
  ASSERT_NE(engine.TakeReply(), nullptr);
  ASSERT_NE(engine.TakeReply(), nullptr);
  // Repeats of both, and a reply of no known kind: nothing to queue, and no room taken.
  for (int i = 0; i < 50; ++i) {
    SendTo(i % 2, DeviceReply({.ip = i % 2 == 0 ? "10.0.0.1" : "10.0.0.2"}));
  }
  SendTo(0, DeviceReply({.type = "HDCAMERA", .ip = "10.0.0.9"}));
  // Other devices there: each MAC once, so that the list counts them.
  SendTo(1, DeviceReply({.ip = "10.0.0.2", .macLast = 7}));
  SendTo(1, DeviceReply({.ip = "10.0.0.2", .macLast = 7}));
  SendTo(1, DeviceReply({.ip = "10.0.0.2", .macLast = 8}));
  SendTo(0, DeviceReply({.ip = "10.0.0.3"}));
  ASSERT_TRUE(WaitForQueued(3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine.QueuedReplyCount(), 3u);
  EXPECT_EQ(engine.FilteredReplyCount(), 52u);
  EXPECT_EQ(engine.DroppedReplyCount(), 0u);
  auto shared = engine.TakeReply();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ((*shared)[28], 7);
  auto another = engine.TakeReply();
  ASSERT_NE(another, nullptr);
  EXPECT_EQ((*another)[28], 8);
  auto fresh = engine.TakeReply();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ((*fresh)[60 + 7], '3');

  // Three addresses are the bound: a fourth is dropped, however empty the queue.
  SendTo(0, DeviceReply({.ip = "10.0.0.4"}));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (engine.DroppedReplyCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(engine.DroppedReplyCount(), 1u);
  // The receiver empties its list: every address is new again.
  engine.ForgetListedAddresses();
  SendTo(0, DeviceReply({.ip = "10.0.0.1"}));
  SendTo(0, DeviceReply({.ip = "10.0.0.4"}));
  ASSERT_TRUE(WaitForQueued(2));
  EXPECT_EQ(engine.DroppedReplyCount(), 1u);
}

// The window's take, one reply at a time, gives the block of the reply before back: the
// receive thread copies a later reply into it instead of allocating one.
TEST_F(ReceiveThread, ATakeGivesTheLastBlockBackAndALaterReplyFillsIt) {
  Start();
  SendTo(0, Reply(208, 1));
  ASSERT_TRUE(WaitForQueued(1));
  discovery::ReplyBlock first = engine.TakeReply(nullptr);
  ASSERT_NE(first, nullptr);
  const discovery::SearchReply* given = first.get();
  EXPECT_EQ(engine.TakeReply(std::move(first)), nullptr);  // nothing queued: kept all the same
  // The receive thread picks the block up when it queues its next batch, for the batch after.
  SendTo(0, Reply(208, 2));
  ASSERT_TRUE(WaitForQueued(1));
  SendTo(0, Reply(208, 3));
  ASSERT_TRUE(WaitForQueued(2));
  EXPECT_NE(engine.TakeReply(nullptr).get(), given);
  const discovery::ReplyBlock third = engine.TakeReply(nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third.get(), given);
  EXPECT_EQ(std::vector<std::uint8_t>(third->begin(), third->end()), Reply(208, 3));
}

TEST_F(ReceiveThread, ATakePostsAFewMessagesWhileTheyStillCoverTheQueue) {
  Start();
  constexpr std::size_t kQueued = 5000;  // several times ANNOUNCE_PER_TAKE
  for (std::size_t i = 0; i < kQueued; ++i) {
    DiscoveryEngineAccess::Queue(engine, testsupport::MakeReply({}), kFirst);
  }
  // One take per message, as the window takes them; the first take stands for the message
  // that announced the queue.
  std::size_t takes = 0, pending = 1, most = 0, mostPending = 0;
  while (pending > 0) {
    const std::size_t before = window.Count();
    const bool took = engine.TakeReply() != nullptr;
    const std::size_t posted = window.Count() - before;
    most = std::max(most, posted);
    pending = pending - 1 + posted;
    mostPending = std::max(mostPending, pending);
    if (took) ++takes;
  }
  EXPECT_EQ(takes, kQueued);
  EXPECT_EQ(engine.QueuedReplyCount(), 0u);
  // An idle cycle of the receive thread may add its re-announcement to a take's.
  EXPECT_LE(most, discovery::ANNOUNCE_PER_TAKE + 1);
  // A backlog several times the bound never has a message per reply pending.
  EXPECT_LE(mostPending, discovery::ANNOUNCED_AT_MOST + 1);
}

TEST_F(ReceiveThread, ReceiveErrorClosesTheSocketAndTheNextSearchReopens) {
  Start();
  // A connected UDP socket reports the port-unreachable answer to its next receive: a real
  // receive failure on the interface socket.
  sockaddr_in nowhere{};
  nowhere.sin_family = AF_INET;
  nowhere.sin_addr.s_addr = htonl(kFirst);
  nowhere.sin_port = htons(9);  // nothing listens there
  {
    // Handles are used under the socket lock, as everywhere else: the receive thread closes
    // this one as soon as the error arrives.
    const auto lock = DiscoveryEngineAccess::LockSockets(engine);
    const int handle = static_cast<int>(DiscoveryEngineAccess::Sockets(engine, lock).front().handle);
    ASSERT_EQ(connect(handle, reinterpret_cast<sockaddr*>(&nowhere), sizeof nowhere), 0);
    ASSERT_EQ(send(handle, "x", 1, 0), 1);
  }

  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (Handle(0) != platform::INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(Handle(0), platform::INVALID_SOCKET);
  EXPECT_EQ(engine.OpenSocketAddresses(), (std::vector<std::uint32_t>{kSecond}));

  engine.BroadcastSearch();
  EXPECT_EQ(engine.OpenSocketAddresses(), (std::vector<std::uint32_t>{kSecond, kFirst}));
}

TEST_F(ReceiveThread, ShutdownFreesQueuedRepliesClosesSocketsAndRunsOnce) {
  Start();
  for (std::uint8_t i = 0; i < 3; ++i) SendTo(0, Reply(208, i));
  ASSERT_TRUE(WaitForQueued(3));

  engine.ShutdownDiscovery();
  const DiscoveryEngineAccess::State state = DiscoveryEngineAccess::Read(engine);
  EXPECT_TRUE(state.receiveStopped);
  EXPECT_EQ(state.queued, 0u);
  EXPECT_FALSE(state.initialized);
  ASSERT_EQ(state.sockets.size(), 2u);  // entries stay, closed
  for (const InterfaceSocket& e : state.sockets) EXPECT_EQ(e.handle, platform::INVALID_SOCKET);

  // Second call and later use: nothing happens.
  engine.ShutdownDiscovery();
  EXPECT_FALSE(engine.InitializeDiscovery());
  engine.BroadcastSearch();
  EXPECT_EQ(engine.TakeReply(), nullptr);
  EXPECT_FALSE(engine.StartReceiveThread(&window));
  const DiscoveryEngineAccess::State later = DiscoveryEngineAccess::Read(engine);
  EXPECT_FALSE(later.initialized);
  EXPECT_TRUE(later.stopRequested);
  EXPECT_TRUE(later.receiveStopped);
  EXPECT_EQ(later.sockets.size(), 2u);
}

TEST_F(ReceiveThread, ASecondInitialisationIsRefusedAndKeepsTheLocksAndTheThread) {
  Start();
  {
    // Held as the receive thread holds it: a second initialisation leaves it held.
    const auto held = DiscoveryEngineAccess::LockSockets(engine);
    ASSERT_TRUE(held.owns_lock());
    EXPECT_FALSE(engine.InitializeDiscovery());
    bool free = true;
    std::thread other([&] { free = std::unique_lock(*held.mutex(), std::try_to_lock).owns_lock(); });
    other.join();
    EXPECT_FALSE(free);
  }
  // The running thread still receives, and its stop flag was left alone.
  SendTo(1, Reply(208, 4));
  ASSERT_TRUE(WaitForQueued(1));
  EXPECT_FALSE(DiscoveryEngineAccess::Read(engine).stopRequested);
  engine.ShutdownDiscovery();
  EXPECT_TRUE(DiscoveryEngineAccess::Read(engine).receiveStopped);
}

TEST_F(ReceiveThread, ShutdownEndsAWaitThatHasNoTimeout) {
  // A thread with no socket waits on its wake-up event alone, with no timeout; the stop must
  // end that wait, or the shutdown never returns.
  DiscoveryEngine idle;
  idle.InitializeDiscovery();
  ASSERT_TRUE(idle.StartReceiveThread(&window));
  std::this_thread::sleep_for(50ms);
  idle.ShutdownDiscovery();
  EXPECT_TRUE(DiscoveryEngineAccess::Read(idle).receiveStopped);
  EXPECT_EQ(window.Count(), 0u);
}

TEST_F(ReceiveThread, ShutdownEndsWhenTheThreadNeverStarted) {
  const auto start = std::chrono::steady_clock::now();
  engine.ShutdownDiscovery();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const auto sockets = DiscoveryEngineAccess::Read(engine).sockets;
  ASSERT_EQ(sockets.size(), 2u);
  for (const InterfaceSocket& e : sockets) EXPECT_EQ(e.handle, platform::INVALID_SOCKET);
}

TEST(DiscoveryEngineLifetime, DestroyedWithoutInitialiseOrShutdown) {
  { DiscoveryEngine engine; }
  {
    DiscoveryEngine engine;
    engine.InitializeDiscovery();
  }
  {
    // Once shut down, an engine stays so.
    DiscoveryEngine engine;
    engine.ShutdownDiscovery();
    EXPECT_FALSE(engine.InitializeDiscovery());
    EXPECT_FALSE(DiscoveryEngineAccess::Read(engine).initialized);
  }
}

}  // namespace

namespace {

// Replies from any source and to any of the addresses a device may choose reach the engine
// once each, named by the socket whose port they came to; only header and length count.
class ReceiveFromAnywhere : public testsupport::PrivateNamespaceTest {};

TEST_F(ReceiveFromAnywhere, UnicastAndBroadcastFromUnexpectedSourcesAreQueuedOnce) {
  const std::string link = testsupport::AddTestAddress("10.0.0.5/24");
  ASSERT_FALSE(link.empty());
  // Only the kernel's local copy of a broadcast, not a second one through the veth peer.
  ASSERT_EQ(testsupport::RunIp({"link", "set", link + "p", "down"}), 0);
  DiscoveryEngine engine;
  testsupport::RecordingWindow window;
  engine.InitializeDiscovery();
  engine.RefreshInterfaceSockets();
  ASSERT_TRUE(engine.StartReceiveThread(&window));
  const auto sockets = engine.ReportSockets();
  // The interface socket and its listeners at 255.255.255.255 and 10.0.0.255.
  ASSERT_EQ(sockets.size(), 3u);
  const std::uint16_t port = sockets[0].port;

  struct Source {
    std::uint32_t from;
    std::uint32_t to;
  };
  const std::vector<Source> sources = {
      {kSecond, kSecond},      // the tool's own address
      {0x7F000001u, kSecond},  // loopback
      {kSecond, 0xFFFFFFFFu},  // limited broadcast
      {kSecond, 0x0A0000FFu},  // the subnet broadcast
  };
  std::uint8_t tag = 0;
  for (const Source& s : sources) {
    const platform::SOCKET sender = platform::OpenUdpSocket();
    ASSERT_TRUE(platform::EnableBroadcast(sender));
    ASSERT_TRUE(platform::Bind(sender, s.from, 0));
    ASSERT_EQ(platform::SendTo(sender, Reply(208, ++tag), s.to, port), 208);
    ASSERT_EQ(platform::SendTo(sender, WithHeader("search.....\0\2", 208), s.to, port), 208);
    platform::closesocket(sender);
  }
  ASSERT_TRUE(window.WaitForMessages(sources.size(), 3s));
  std::this_thread::sleep_for(300ms);
  std::vector<std::uint8_t> tags;
  while (auto reply = engine.TakeQueuedReply()) {
    EXPECT_EQ(reply->localAddress, kSecond);
    tags.push_back(static_cast<std::uint8_t>((*reply->block)[13] - 13));
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  engine.ShutdownDiscovery();
}

TEST_F(ReceiveFromAnywhere, UnicastAndBroadcastRepliesWaitingTogetherKeepTheirOrder) {
  // A device's unicast reply reaches the interface socket, a broadcast one its listener: two
  // sockets. Replies sent alternately, all waiting for one cycle, are queued as they came.
  const std::string link = testsupport::AddTestAddress("10.0.0.5/24");
  ASSERT_FALSE(link.empty());
  ASSERT_EQ(testsupport::RunIp({"link", "set", link + "p", "down"}), 0);  // one broadcast copy
  DiscoveryEngine engine;
  testsupport::RecordingWindow window;
  engine.InitializeDiscovery();
  engine.RefreshInterfaceSockets();
  ASSERT_TRUE(engine.StartReceiveThread(&window));
  const auto sockets = engine.ReportSockets();
  ASSERT_EQ(sockets.size(), 3u);
  const std::uint16_t port = sockets[0].port;
  const platform::SOCKET device = platform::OpenUdpSocket();
  ASSERT_TRUE(platform::EnableBroadcast(device));
  ASSERT_TRUE(platform::Bind(device, kSecond, 0));
  constexpr int kPairs = 3;
  {
    const auto lock = DiscoveryEngineAccess::LockSockets(engine);  // one cycle reads them all
    ASSERT_TRUE(lock.owns_lock());
    WaitForArrivalTimes();
    for (std::uint8_t i = 0; i < kPairs; ++i) {
      ASSERT_EQ(platform::SendTo(device, Reply(208, static_cast<std::uint8_t>(2 * i)), kSecond, port), 208);
      ASSERT_EQ(platform::SendTo(device, Reply(208, static_cast<std::uint8_t>(2 * i + 1)), 0xFFFFFFFFu, port), 208);
    }
    std::this_thread::sleep_for(30ms);
  }
  platform::closesocket(device);
  ASSERT_TRUE(window.WaitForMessages(1, 3s));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (engine.QueuedReplyCount() < 2 * kPairs && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::vector<int> tags;
  while (auto reply = engine.TakeQueuedReply()) {
    EXPECT_EQ(reply->localAddress, kSecond);
    tags.push_back((*reply->block)[13] - 13);
  }
  EXPECT_EQ(tags, (std::vector<int>{0, 1, 2, 3, 4, 5}));  // not 0 2 4 1 3 5: socket by socket
  engine.ShutdownDiscovery();
}

TEST_F(ReceiveFromAnywhere, SocketsOfTheFirstSearchAreHeardAtOnce) {
  // Before the first search the thread waits on its wake-up event alone, with no timeout;
  // the refresh that opens the sockets must end that wait.
  ASSERT_FALSE(testsupport::AddTestAddress("10.0.0.5/24").empty());
  DiscoveryEngine engine;
  testsupport::RecordingWindow window;
  engine.InitializeDiscovery();
  ASSERT_TRUE(engine.StartReceiveThread(&window));
  std::this_thread::sleep_for(50ms);
  engine.RefreshInterfaceSockets();
  const auto sockets = engine.ReportSockets();
  ASSERT_FALSE(sockets.empty());
  const platform::SOCKET device = platform::OpenUdpSocket();
  ASSERT_EQ(platform::SendTo(device, Reply(208, 1), kSecond, sockets[0].port), 208);
  platform::closesocket(device);
  EXPECT_TRUE(window.WaitForMessages(1, 3s));
  EXPECT_EQ(engine.QueuedReplyCount(), 1u);
  engine.ShutdownDiscovery();
}

}  // namespace
