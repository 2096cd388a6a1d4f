// The window against fake devices of the test's own: replies waiting on the interface socket
// and on its broadcast listener become rows in the order they arrived (the first at an address
// wins), and a flood of repeats of listed devices neither fills the reply bound nor hides a new
// device while the list has room.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/Net.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DialogDriver.h"
#include "support/DiscoveryEngineAccess.h"
#include "support/NetNs.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t kLocal = 0x0A000005u;  // 10.0.0.5

// KiB of a /proc/self/status line ("VmRSS", "VmHWM").
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The process's peak resident memory from now on. VmHWM alone is the peak since the process
// began: a start-up peak above what stays resident would hide growth or count growth that
// never was, so the mark is first reset to the present ("5" in clear_refs). Where the kernel
// cannot, a thread samples VmRSS every millisecond instead: memory that grows with a flood
// stays, so a sample sees it.
class ResidentPeak {
 public:
  ResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5" << std::flush;
    if (clear && StatusKiB("VmHWM") <= StatusKiB("VmRSS") + 64) return;
    sampler_ = std::thread([this] {
      while (!stop_) {
        const long now = StatusKiB("VmRSS");
        if (now > sampled_) sampled_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ResidentPeak() { Stop(); }
  long KiB() {
    if (!sampler_.joinable() && sampled_ < 0) return StatusKiB("VmHWM");
    Stop();
    return std::max(sampled_.load(), StatusKiB("VmRSS"));
  }

 private:
  void Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> sampled_{-1};
  std::thread sampler_;
};

std::string Ip(int host) { return "10.0.0." + std::to_string(host); }

class ReplyOrderAndBound : public PrivateNamespaceTest {
 protected:
  void SetUp() override {
    PrivateNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string link = AddTestAddress("10.0.0.5/24");
    ASSERT_FALSE(link.empty());
    // The kernel's local copy of a broadcast only, not a second one back through the peer.
    ASSERT_EQ(RunIp({"link", "set", link + "p", "down"}), 0);
    device_ = platform::OpenUdpSocket();
    ASSERT_NE(device_, platform::INVALID_SOCKET);
    ASSERT_TRUE(platform::EnableBroadcast(device_));
    ASSERT_TRUE(platform::Bind(device_, kLocal, 0));
  }
  void TearDown() override {
    dialog_.reset();
    platform::closesocket(device_);
    PrivateNamespaceTest::TearDown();
  }

  // Opens the window with these settings lines (none: no file) and searches once, so that it
  // has its interface socket; `port_` is that socket's port.
  void OpenAndSearch(const std::string& settings = "") {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid() && QDir(config.path()).mkpath("telvio"));
    if (!settings.empty()) {
      std::ofstream(config.filePath("telvio/telvio.ini").toStdString()) << settings;
    }
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    dialog_ = OpenMainDialog();
    if (previous.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", previous);
    }
    ClickButton(*dialog_, IDC_SEARCH);
    const auto sockets = dialog_->m_discovery.ReportSockets();
    ASSERT_EQ(sockets.size(), 3u);  // the interface socket and its two broadcast listeners
    port_ = sockets[0].port;
  }

  // A device's reply, by unicast to the interface socket or by broadcast to its port.
  void Answer(int host, std::uint8_t macLast, bool broadcast) {
    const std::string ip = Ip(host);
    const discovery::SearchReply reply = MakeReply({.ip = ip.c_str(), .macLast = macLast});
    ASSERT_EQ(platform::SendTo(device_, reply, broadcast ? 0xFFFFFFFFu : kLocal, port_), 208);
  }

  std::unique_ptr<CVarnelDlg> dialog_;
  platform::SOCKET device_ = platform::INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

TEST_F(ReplyOrderAndBound, RepliesOnTwoSocketsBecomeRowsInArrivalOrderAndTheFirstWins) {
  OpenAndSearch();
  CSortListCtrl& list = dialog_->m_deviceList;
  {
    // While the socket lock is held the receive thread reads nothing; once it is free, one
    // cycle reads every reply.
    const auto held = DiscoveryEngineAccess::LockSockets(dialog_->m_discovery);
    ASSERT_TRUE(held.owns_lock());
    // The kernel stamps arriving datagrams only a moment after a socket first asks for it.
    std::this_thread::sleep_for(100ms);
    Answer(81, 1, true);
    Answer(82, 2, false);
    Answer(77, 3, true);   // first at .77
    Answer(77, 4, false);  // another device at .77, later: not listed
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() >= 3; }));
  PumpFor(200ms);
  ASSERT_EQ(list.GetItemCount(), 3);
  const char* expected[][3] = {{"1", "10.0.0.81", "00:1A:2B:3C:4D:01"},
                               {"2", "10.0.0.82", "00:1A:2B:3C:4D:02"},
                               {"3", "10.0.0.77", "00:1A:2B:3C:4D:03"}};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Cell(list, row, 0), expected[row][0]);
    EXPECT_EQ(Cell(list, row, 3), expected[row][1]);
    EXPECT_EQ(Cell(list, row, 5), expected[row][2]);
  }
}

TEST_F(ReplyOrderAndBound, AFloodOfRepeatsNeitherFillsTheBoundNorHidesANewDevice) {
  std::ostringstream err;
  struct Restore {
    std::streambuf* previous;
    ~Restore() { std::cerr.rdbuf(previous); }
  } restore{std::cerr.rdbuf(err.rdbuf())};
  OpenAndSearch("[Settings]\nMaxRows=200\n");
  CSortListCtrl& list = dialog_->m_deviceList;
  ASSERT_EQ(list.GetRowLimit(), 200u);
  for (int host = 100; host < 200; ++host) Answer(host, static_cast<std::uint8_t>(host), false);
  ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() >= 100; }));

  // 1,000,000 repeats of the 100 listed devices while the window takes nothing (its thread is
  // this one), then one new device. The kernel may drop some repeats; it drops none of the
  // new device once the receive thread has caught up.
  std::vector<discovery::SearchReply> repeats;
  for (int host = 100; host < 200; ++host) {
    const std::string ip = Ip(host);
    repeats.push_back(MakeReply({.ip = ip.c_str(), .macLast = static_cast<std::uint8_t>(host)}));
  }
  const long residentBefore = StatusKiB("VmRSS");
  ResidentPeak peak;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(kLocal);
  constexpr std::size_t kBatch = 100;
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> messages(kBatch);
  for (std::size_t i = 0; i < kBatch; ++i) {
    iov[i] = {repeats[i].data(), repeats[i].size()};
    messages[i].msg_hdr = {};
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::size_t sent = 0;
  while (sent < 1'000'000) {
    const int n = sendmmsg(static_cast<int>(device_), messages.data(), kBatch, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < kBatch) std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(300ms);  // the receive thread has drained its sockets
  Answer(250, 0xFA, false);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (dialog_->m_discovery.QueuedReplyCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // Nothing but the new device waits: the repeats took no room.
  EXPECT_EQ(dialog_->m_discovery.QueuedReplyCount(), 1u);
  const long residentPeak = peak.KiB();

  ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() >= 101; }));
  EXPECT_EQ(Cell(list, 100, 3), "10.0.0.250");
  EXPECT_EQ(Cell(list, 100, 0), "101");
  EXPECT_EQ(dialog_->DroppedReplies(), 0u);
  EXPECT_EQ(err.str(), "");
  // The band counts the rows and never says the list is full.
  EXPECT_FALSE(dialog_->TitleBandText().contains(QStringLiteral("list full")))
      << dialog_->TitleBandText().toStdString();
  RecordProperty("resident_before_kib", static_cast<int>(residentBefore));
  RecordProperty("resident_peak_kib", static_cast<int>(residentPeak));
  std::cout << "resident memory before the flood " << residentBefore << " KiB, peak "
            << residentPeak << " KiB\n";
  // The flood costs no memory that grows with it: at most the receive buffers and batches.
  EXPECT_LT(residentPeak - residentBefore, 32 * 1024);
}

}  // namespace
