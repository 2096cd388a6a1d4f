// Floods at the open main window's interface socket: random datagrams, datagrams longer than
// a reply, and valid replies from distinct devices. For each flood: rows added, datagrams the
// kernel dropped, whether the socket stays open and later replies still become rows, resident
// memory before and after, the longest stall of the user-interface thread, and the time until
// the window has taken everything, as a ratio to a bare receive loop on a plain socket fed the
// same flood in the same run.
//
//   tests/net/netns-run -- build/bin/bench_flood [RANDOM] [LONG] [VALID] [PAST]
//                                      (default 1000000 100000 100000 400000)
//
// The random flood runs twice: to the interface socket's address, and to 255.255.255.255 at
// its port (the window's broadcast listener reads that), each against a bare loop of its own
// kind.
//
// The sender paces itself on the receiving socket's queued bytes (SO_MEMINFO), so that what
// the kernel drops is the receiver's doing. Runs only inside a private test network namespace;
// it adds its own veth address there and sends only to that address.
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/Datagrams.h"
#include "core/net/Net.h"
#include "gui/platform/Wnd.h"
#include "support/BenchSupport.h"
#include "gui/ui/VarnelDlg.h"

namespace {

using benchsupport::Clock;
using benchsupport::ResidentKiB;
using benchsupport::RunEventsUntil;
constexpr std::uint32_t kLocalAddress = benchsupport::kTestAddress;

// UDP datagrams this namespace dropped for full receive buffers.
long UdpReceiveBufferErrors() { return benchsupport::UdpCounter("RcvbufErrors"); }

long QueuedBytes(int fd) {
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0) return -1;
  return static_cast<long>(info[SK_MEMINFO_RMEM_ALLOC]);
}

int ReceiveBufferSize(int fd) {
  int size = 0;
  socklen_t len = sizeof size;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
  return size;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

discovery::SearchReply ValidReply(std::uint32_t n) {
  discovery::SearchReply b{};
  std::memcpy(b.data(), discovery::MAGIC.data(), discovery::MAGIC.size());
  b[discovery::TYPE_OFFSET] = discovery::TYPE_SEARCH_REPLY;
  std::memcpy(&b[discovery::reply::DEVICE_TYPE], "IPCAMERA", 8);
  const std::uint8_t mac[6] = {
      0x02,           0x00, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
      std::uint8_t(n)};
  std::memcpy(&b[discovery::reply::MAC], mac, 6);
  std::memcpy(&b[discovery::reply::SUBNET_MASK], "255.0.0.0", 9);
  // Address texts only: 10.x.y.z, distinct for every n below 2^24.
  const int len = std::snprintf(reinterpret_cast<char*>(&b[discovery::reply::IP_ADDRESS]), 30,
                                "10.%u.%u.%u", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
  (void)len;
  std::snprintf(reinterpret_cast<char*>(&b[discovery::reply::DEVICE_NAME]), 64, "Flood %u", n);
  b[159] = 80;
  b[162] = 0x02;
  b[163] = 0x2a;
  b[164] = 1;
  return b;
}

// Fills `out` with datagram i of a flood and answers its length.
using Maker = std::function<std::size_t(std::uint32_t i, Rng& rng, std::uint8_t* out)>;

// The socket of this process bound to address:port, or -1: the window's interface socket
// for its address, its broadcast listener for 0.0.0.0.
int BoundSocket(std::uint32_t address, std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        a.sin_addr.s_addr == htonl(address) && ntohs(a.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

int WildcardSocket(std::uint16_t port) { return BoundSocket(INADDR_ANY, port); }

// The port of the window's open interface socket for the test address, or 0.
std::uint16_t InterfacePort(CVarnelDlg& dialog) {
  for (const discovery::SocketReport& r : dialog.m_discovery.ReportSockets()) {
    if (r.localAddress == kLocalAddress) return r.port;
  }
  return 0;
}

// Sends count datagrams to 10.0.0.5:port (or to 255.255.255.255:port from 10.0.0.5), pausing
// while the target socket holds more than half its buffer. Answers the seconds taken.
double Send(int targetFd, std::uint16_t port, std::uint32_t count, const Maker& make,
            bool broadcast = false, bool paced = true) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(kLocalAddress);
  bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(broadcast ? INADDR_BROADCAST : kLocalAddress);
  const long limit = ReceiveBufferSize(targetFd) / 2;
  Rng rng{0x9E3779B97F4A7C15ull};
  std::vector<std::uint8_t> buffer(2048);
  const auto start = Clock::now();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (paced && (i & 63) == 0) {
      while (QueuedBytes(targetFd) > limit)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const std::size_t len = make(i, rng, buffer.data());
    sendto(s, buffer.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(s);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same flood into a plain socket read by a bare loop; seconds from the first send to the
// last datagram read. A broadcast flood goes to a socket bound to the wildcard address.
double BareLoop(std::uint32_t count, const Maker& make, bool broadcast) {
  const platform::SOCKET s = platform::OpenUdpSocket();
  platform::ForceReceiveBuffer(s, benchsupport::BenchReceiveBuffer());
  platform::Bind(s, broadcast ? platform::INADDR_ANY_VALUE : kLocalAddress, 0);
  const int fd = static_cast<int>(s);
  std::atomic<std::uint32_t> got{0};
  std::atomic<bool> stop{false};
  Clock::time_point last = Clock::now();
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(discovery::SEARCH_REPLY_SIZE);
    while (!stop) {
      const platform::ReceiveResult r = platform::ReceiveDatagramWait(s, buffer, 100);
      if (r.length >= 0 && (r.length > 0 || r.truncated)) {
        ++got;
        last = Clock::now();
      }
    }
  });
  const auto start = Clock::now();
  Send(fd, PortOf(fd), count, make, broadcast);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (got < count && Clock::now() < deadline && QueuedBytes(fd) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stop = true;
  reader.join();
  platform::closesocket(s);
  return std::chrono::duration<double>(last - start).count();
}

struct Flood {
  const char* name;
  std::uint32_t count;
  Maker make;
  bool broadcast = false;  // to 255.255.255.255 at the socket's port
};

std::size_t RandomDatagram(std::uint32_t, Rng& rng, std::uint8_t* out) {
  const std::size_t len = 1 + rng.Next() % discovery::SEARCH_REPLY_SIZE;
  for (std::size_t i = 0; i < len; i += 8) {
    const std::uint64_t v = rng.Next();
    std::memcpy(out + i, &v, 8);
  }
  return len;
}

// Distinct valid replies as fast as one thread sends them, unpaced, as a hostile neighbour
// floods: far more than the device list may hold. Resident memory before, when the list
// reaches its bound, when the sender stops, once the window has taken everything and a while
// later; then later replies, first with the list full, then after a Search.
bool FloodPastTheBound(CVarnelDlg& dialog, int fd, std::uint16_t port, std::uint32_t count,
                       std::size_t bound, std::uint32_t& probeBase) {
  CSortListCtrl& list = dialog.m_deviceList;
  dialog.OnSearch();
  RunEventsUntil([] { return false; }, std::chrono::milliseconds(300), 20);
  const long rssBefore = ResidentKiB();
  const long kernelBefore = UdpReceiveBufferErrors();
  const auto start = Clock::now();
  long rssAtBound = -1, rssAtSent = -1, rssPeak = rssBefore;
  double boundSeconds = -1, sentSeconds = -1;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    Send(fd, port, count, [](std::uint32_t i, Rng&, std::uint8_t* out) {
      const discovery::SearchReply r = ValidReply(0x100000u + i);
      std::memcpy(out, r.data(), r.size());
      return r.size();
    }, false, false);
    sent = true;
  });
  benchsupport::StallProbe probe;
  RunEventsUntil(
      [&] {
        const long rss = ResidentKiB();
        rssPeak = std::max(rssPeak, rss);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (rssAtBound < 0 && static_cast<std::size_t>(list.GetItemCount()) >= bound) {
          rssAtBound = rss;
          boundSeconds = t;
        }
        if (rssAtSent < 0 && sent) {
          rssAtSent = rss;
          sentSeconds = t;
        }
        return sent && QueuedBytes(fd) <= 0 && dialog.m_discovery.QueuedReplyCount() == 0;
      },
      std::chrono::minutes(10), 20);
  sender.join();
  RunEventsUntil([] { return false; }, std::chrono::milliseconds(200), 20);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const long rssTaken = ResidentKiB();
  const int rows = list.GetItemCount();
  const long kernelDrops = UdpReceiveBufferErrors() - kernelBefore;
  const std::size_t dropped = dialog.DroppedReplies();
  long rssLater = rssTaken;
  RunEventsUntil([&] { rssLater = std::max(rssLater, ResidentKiB()); return false; },
                 std::chrono::seconds(3), 50);
  const long rssIdle = ResidentKiB();

  const auto sendProbes = [&] {
    Send(fd, port, 20, [&](std::uint32_t i, Rng&, std::uint8_t* out) {
      const discovery::SearchReply r = ValidReply(probeBase + i);
      std::memcpy(out, r.data(), r.size());
      return r.size();
    });
    probeBase += 0x100;
  };
  // With the list full the later replies are still received: each one is counted as dropped.
  const int rowsFull = list.GetItemCount();
  sendProbes();
  RunEventsUntil([&] { return dialog.DroppedReplies() >= dropped + 20; }, std::chrono::seconds(2),
                 20);
  const int probeRowsFull = list.GetItemCount() - rowsFull;
  const std::size_t probesDropped = dialog.DroppedReplies() - dropped;
  dialog.OnSearch();
  RunEventsUntil([] { return false; }, std::chrono::milliseconds(300), 20);
  sendProbes();
  RunEventsUntil([&] { return list.GetItemCount() >= 20; }, std::chrono::seconds(5), 20);
  const int probeRowsAfterSearch = list.GetItemCount();

  std::printf("valid, distinct, unpaced %8u sent in %.2f s: rows %d (bound %zu), dropped %zu, "
              "kernel drops %ld; rows + dropped + kernel drops = %ld\n",
              count, sentSeconds, rows, bound, dropped, kernelDrops,
              static_cast<long>(rows) + static_cast<long>(dropped) + kernelDrops);
  std::printf("  resident memory: before %ld KiB, at the bound %ld KiB (%.2f s), sender done %ld "
              "KiB, all taken %ld KiB (%.2f s), peak %ld KiB, 3 s later %ld KiB (highest %ld)\n",
              rssBefore, rssAtBound, boundSeconds, rssAtSent, rssTaken, took, rssPeak, rssIdle,
              rssLater);
  std::printf("  longest UI stall %.1f ms; 20 later replies with the list full: %d rows, %zu "
              "counted as dropped; after Search: %d/20 shown\n",
              probe.WorstMs(), probeRowsFull, probesDropped, probeRowsAfterSearch);
  return static_cast<std::size_t>(rows) == bound && probesDropped == 20 &&
         probeRowsAfterSearch == 20;
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::InPrivateNamespace("bench_flood", argv[0])) return 3;
  const long counts[4] = {argc > 1 ? std::atol(argv[1]) : 1000000,
                          argc > 2 ? std::atol(argv[2]) : 100000,
                          argc > 3 ? std::atol(argv[3]) : 100000,
                          argc > 4 ? std::atol(argv[4]) : 400000};
  for (long c : counts) {
    if (c < 0 || c > 10000000) {
      std::fprintf(stderr, "usage: bench_flood [RANDOM] [LONG] [VALID] [PAST] (each 0..10000000)\n");
      return 2;
    }
  }
  if (counts[2] >= (1 << 20) || counts[3] >= (1 << 23)) return 2;
  if (!benchsupport::AddVethAddress("tvf0", "10.0.0.5/24")) {
    std::fprintf(stderr, "bench_flood: cannot add the test address 10.0.0.5/24\n");
    return 1;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  const Flood floods[5] = {
      {"random 1..208 bytes", static_cast<std::uint32_t>(counts[0]), RandomDatagram},
      // A valid reply at the head, so that a receive that did not notice the length would
      // show it as a row.
      {"longer than 208 bytes", static_cast<std::uint32_t>(counts[1]),
       [](std::uint32_t i, Rng& rng, std::uint8_t* out) {
         const discovery::SearchReply r = ValidReply(0x800000u | i);
         std::memcpy(out, r.data(), r.size());
         const std::size_t len = discovery::SEARCH_REPLY_SIZE + 1 + rng.Next() % 1200;
         std::memset(out + r.size(), 0x41, len - r.size());
         return len;
       }},
      {"valid, distinct devices", static_cast<std::uint32_t>(counts[2]),
       [](std::uint32_t i, Rng&, std::uint8_t* out) {
         const discovery::SearchReply r = ValidReply(i);
         std::memcpy(out, r.data(), r.size());
         return r.size();
       }},
      // After a search has emptied the list: memory of the first rows is reused, not added.
      {"valid again, after Search", static_cast<std::uint32_t>(counts[2]),
       [](std::uint32_t i, Rng&, std::uint8_t* out) {
         const discovery::SearchReply r = ValidReply(i);
         std::memcpy(out, r.data(), r.size());
         return r.size();
       }},
      // The same junk by broadcast: it reaches the window's broadcast listener instead.
      {"random, by broadcast", static_cast<std::uint32_t>(counts[0]), RandomDatagram, true},
  };

  auto dialog = std::make_unique<CVarnelDlg>();
  dialog->Create();
  dialog->OnSearch();  // opens the interface socket; nobody answers the broadcast
  RunEventsUntil([] { return false; }, std::chrono::milliseconds(300), 20);
  const std::uint16_t port = InterfacePort(*dialog);
  const int fd = port != 0 ? BoundSocket(kLocalAddress, port) : -1;
  if (fd < 0) {
    std::fprintf(stderr, "bench_flood: the window opened no interface socket\n");
    return 1;
  }
  std::printf("flood at the window's interface socket 10.0.0.5:%u (receive buffer %d bytes)\n",
              port, ReceiveBufferSize(fd));
  std::printf("time = first datagram sent to the last one taken; ratio = time / bare loop\n");

  bool ok = true;
  std::uint32_t probeBase = 0xA00000u;  // the later replies: address texts 10.160.x.y on
  // Only the local copy of a broadcast may arrive, not a second one through the veth peer.
  benchsupport::RunIp({"link", "set", "tvf0p", "down"});
  for (int k = 0; k < 5; ++k) {
    const Flood& f = floods[k];
    if (f.count == 0) continue;
    const bool valid = k == 2 || k == 3;
    // The socket that the flood reaches: the interface socket, or its broadcast listener.
    const int target = f.broadcast ? WildcardSocket(port) : fd;
    if (target < 0) {
      std::fprintf(stderr, "bench_flood: the window has no broadcast listener on port %u\n", port);
      return 1;
    }
    if (k == 3) {
      const long rssFull = ResidentKiB();
      dialog->OnSearch();  // empties the list
      RunEventsUntil([] { return false; }, std::chrono::milliseconds(300), 20);
      std::printf("Search empties the list: rows %d, RSS %ld -> %ld KiB\n",
                  dialog->m_deviceList.GetItemCount(), rssFull, ResidentKiB());
    }
    const double bare = BareLoop(f.count, f.make, f.broadcast);
    CSortListCtrl& list = dialog->m_deviceList;
    const int rowsBefore = list.GetItemCount();
    const long rssBefore = ResidentKiB();
    const long dropsBefore = UdpReceiveBufferErrors();
    benchsupport::StallProbe probe;
    const auto start = Clock::now();
    std::atomic<bool> sent{false};
    double sendSeconds = 0;
    std::thread sender([&] {
      sendSeconds = Send(target, port, f.count, f.make, f.broadcast);
      sent = true;
    });
    int expected = valid ? rowsBefore + static_cast<int>(f.count) : rowsBefore;
    RunEventsUntil(
        [&] {
          return sent && QueuedBytes(target) <= 0 && dialog->m_discovery.QueuedReplyCount() == 0 &&
                 list.GetItemCount() >= expected;
        },
        std::chrono::minutes(10), 20);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    // A little longer, for anything still on its way.
    RunEventsUntil([] { return false; }, std::chrono::milliseconds(200), 20);
    const int rowsAdded = list.GetItemCount() - rowsBefore;
    const long drops = UdpReceiveBufferErrors() - dropsBefore;
    const long rssAfter = ResidentKiB();

    bool open = InterfacePort(*dialog) == port && BoundSocket(kLocalAddress, port) == fd;
    if (f.broadcast) open = open && WildcardSocket(port) == target;
    // Later replies, without a new search.
    const int probes = 20;
    const int rowsMid = list.GetItemCount();
    Send(fd, port, probes, [&](std::uint32_t i, Rng&, std::uint8_t* out) {
      const discovery::SearchReply r = ValidReply(probeBase + i);
      std::memcpy(out, r.data(), r.size());
      return r.size();
    });
    probeBase += 0x100;
    RunEventsUntil([&] { return list.GetItemCount() >= rowsMid + probes; }, std::chrono::seconds(5),
                   20);
    const int probeRows = list.GetItemCount() - rowsMid;

    std::printf(
        "%-24s %8u sent in %.2f s: rows added %d, kernel drops %ld, socket %s, later "
        "replies %d/%d shown\n",
        f.name, f.count, sendSeconds, rowsAdded, drops, open ? "open" : "CLOSED", probeRows,
        probes);
    std::printf(
        "  %-22s time %.3f s (bare loop %.3f s, ratio %.2f), longest UI stall %.1f ms, "
        "RSS %ld -> %ld KiB (%+ld)\n",
        "", took, bare, bare > 0 ? took / bare : 0.0, probe.WorstMs(), rssBefore, rssAfter,
        rssAfter - rssBefore);
    const int wantRows = valid ? static_cast<int>(f.count) : 0;
    if (rowsAdded != wantRows || probeRows != probes || !open) ok = false;
  }
  if (counts[3] > 0 &&
      !FloodPastTheBound(*dialog, fd, port, static_cast<std::uint32_t>(counts[3]),
                         dialog->m_deviceList.GetRowLimit(), probeBase)) {
    ok = false;
  }
  const auto closing = Clock::now();
  dialog->SendMessage(WM_CLOSE);
  dialog.reset();
  std::printf("close and destroy: %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
  std::printf("%s\n", ok ? "all floods as expected" : "UNEXPECTED RESULT");
  return ok ? 0 : 1;
}
