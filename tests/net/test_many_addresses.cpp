// Many local addresses, and addresses that come and go: every interface socket is waited on
// however many there are, and the socket of an address that has left is closed at the next
// refresh, so that a long session keeps hearing new addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "core/net/Net.h"
#include "support/DiscoveryEngineAccess.h"
#include "support/NetNs.h"
#include "support/RecordingWindow.h"

namespace {

using namespace std::chrono_literals;
using discovery::DiscoveryEngine;

// 10.9.N/256.N%256 for N from 1.
std::uint32_t Address(int n) { return 0x0A090000u | static_cast<std::uint32_t>(n); }

std::string Text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::vector<std::uint8_t> TaggedReply(std::uint32_t tag) {
  std::vector<std::uint8_t> d(208, 0);
  std::memcpy(d.data(), "search.....\0\1", 13);
  std::memcpy(d.data() + 20, &tag, sizeof tag);
  return d;
}

class ManyAddresses : public testsupport::PrivateNamespaceTest {
 protected:
  void SetUp() override {
    PrivateNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    link = testsupport::AddTestLink("", nullptr);
    ASSERT_FALSE(link.empty());
    engine.InitializeDiscovery();
    ASSERT_TRUE(engine.StartReceiveThread(&window));
  }
  void TearDown() override {
    engine.ShutdownDiscovery();
    PrivateNamespaceTest::TearDown();
  }

  void AddAddresses(int from, int to) {
    for (int n = from; n <= to; ++n) {
      ASSERT_EQ(testsupport::RunIp({"addr", "add", Text(Address(n)) + "/16", "dev", link}), 0);
    }
  }
  void RemoveAddresses(int from, int to) {
    for (int n = from; n <= to; ++n) {
      ASSERT_EQ(testsupport::RunIp({"addr", "del", Text(Address(n)) + "/16", "dev", link}), 0);
    }
  }

  // Sends one reply to every interface socket, as its device would, and answers the local
  // address each tagged reply was queued under.
  std::map<std::uint32_t, std::uint32_t> Hear() {
    std::map<std::uint32_t, std::uint16_t> ports;
    for (const discovery::SocketReport& s : engine.ReportSockets()) {
      if (s.localAddress != 0) ports[s.localAddress] = s.port;
    }
    const platform::SOCKET device = platform::OpenUdpSocket();
    for (const auto& [address, port] : ports) {
      EXPECT_EQ(platform::SendTo(device, TaggedReply(address), address, port), 208);
    }
    platform::closesocket(device);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (engine.QueuedReplyCount() < ports.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);  // nothing more may come
    std::map<std::uint32_t, std::uint32_t> heard;
    while (auto reply = engine.TakeQueuedReply()) {
      std::uint32_t tag = 0;
      std::memcpy(&tag, reply->block->data() + 20, sizeof tag);
      EXPECT_TRUE(heard.emplace(tag, reply->localAddress).second) << "twice: " << Text(tag);
    }
    return heard;
  }

  std::string link;
  DiscoveryEngine engine;
  testsupport::RecordingWindow window;
};

TEST_F(ManyAddresses, TwoHundredAddressesAreEveryOneHeard) {
  AddAddresses(1, 200);
  engine.BroadcastSearch();
  ASSERT_EQ(engine.OpenSocketAddresses().size(), 200u);
  const auto heard = Hear();
  ASSERT_EQ(heard.size(), 200u);
  for (const auto& [tag, localAddress] : heard) EXPECT_EQ(localAddress, tag) << Text(tag);
}

TEST_F(ManyAddresses, DepartedAddressesLoseTheirSocketsAndNewOnesAreHeard) {
  AddAddresses(1, 2);
  engine.RefreshInterfaceSockets();
  // Seventy addresses come and go, as DHCP renewals, VPNs and docking make them in a long
  // session; the sockets of those that left must not crowd out the ones that come later.
  AddAddresses(3, 72);
  engine.RefreshInterfaceSockets();
  ASSERT_EQ(engine.OpenSocketAddresses().size(), 72u);
  RemoveAddresses(2, 72);
  AddAddresses(100, 100);
  engine.RefreshInterfaceSockets();

  EXPECT_EQ(engine.OpenSocketAddresses(), (std::vector<std::uint32_t>{Address(1), Address(100)}));
  EXPECT_EQ(testsupport::DiscoveryEngineAccess::Sockets(engine).size(), 2u);
  // Two listeners per port of an open socket (255.255.255.255 and the subnet broadcast), none
  // left over from the departed ones.
  EXPECT_EQ(engine.ReportSockets().size(), 6u);
  const auto heard = Hear();
  EXPECT_EQ(heard, (std::map<std::uint32_t, std::uint32_t>{{Address(1), Address(1)},
                                                           {Address(100), Address(100)}}));

  // An address that comes back gets a socket again.
  AddAddresses(2, 2);
  engine.RefreshInterfaceSockets();
  EXPECT_EQ(engine.OpenSocketAddresses(),
            (std::vector<std::uint32_t>{Address(1), Address(100), Address(2)}));
}

}  // namespace
