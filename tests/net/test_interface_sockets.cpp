// Interface sockets and the search broadcast, on real sockets with veth addresses inside the
// private namespace. A capture socket on port 6789 sees the broadcasts, which the kernel
// delivers locally as well.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "core/net/LocalAddresses.h"
#include "core/net/Net.h"
#include "support/DiscoveryEngineAccess.h"
#include "support/NetNs.h"

namespace {

using discovery::DiscoveryEngine;
using discovery::InterfaceSocket;
using testsupport::AddressValue;
using testsupport::DiscoveryEngineAccess;

constexpr std::uint32_t kFirst = 0xC0A8010Au;   // 192.168.1.10
constexpr std::uint32_t kSecond = 0x0A000005u;  // 10.0.0.5

struct Captured {
  std::vector<std::uint8_t> bytes;
  std::uint32_t fromAddress;
  std::uint16_t fromPort;
};

// A stand-in device side: bound to 0.0.0.0:6789 like a device listening for searches.
class Capture {
 public:
  Capture() {
    m_socket = platform::OpenUdpSocket();
    EXPECT_NE(m_socket, platform::INVALID_SOCKET);
    EXPECT_TRUE(platform::EnableReuseAddress(m_socket));
    EXPECT_TRUE(platform::EnableBroadcast(m_socket));
    EXPECT_TRUE(platform::Bind(m_socket, platform::INADDR_ANY_VALUE, discovery::DISCOVERY_PORT));
  }
  ~Capture() { platform::closesocket(m_socket); }

  // Everything that arrives until `count` datagrams are in or the wait runs out.
  std::vector<Captured> Take(std::size_t count, int timeoutMs = 2000) {
    std::vector<Captured> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      std::vector<std::uint8_t> buffer(2048);
      const platform::ReceiveResult r =
          platform::ReceiveDatagramWait(m_socket, buffer, static_cast<int>(left));
      if (r.length <= 0) continue;
      buffer.resize(static_cast<std::size_t>(r.length));
      out.push_back({buffer, r.fromAddress, r.fromPort});
    }
    return out;
  }

 private:
  platform::SOCKET m_socket = platform::INVALID_SOCKET;
};

std::uint16_t PortOf(platform::SOCKET socket) {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  EXPECT_TRUE(platform::GetLocalAddress(socket, &address, &port));
  return port;
}

// Checks one captured search request: 256 bytes, header, the sender's own address as text
// and nothing else. Returns the senderIp text.
std::string CheckSearchRequest(const Captured& c) {
  EXPECT_EQ(c.bytes.size(), 256u);
  if (c.bytes.size() != 256) return {};
  EXPECT_EQ(std::memcmp(c.bytes.data(), "search.....\0\2", 13), 0);
  const std::string sender(reinterpret_cast<const char*>(&c.bytes[13]));
  EXPECT_EQ(AddressValue(sender.c_str()), c.fromAddress) << sender;
  for (std::size_t i = 13 + sender.size(); i < c.bytes.size(); ++i) {
    EXPECT_EQ(c.bytes[i], 0) << "offset " << i;
  }
  return sender;
}

class InterfaceSockets : public testsupport::AddressedNamespaceTest {
 protected:
  InterfaceSockets() : AddressedNamespaceTest({"192.168.1.10/24", "10.0.0.5/24"}) {}
  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    engine.InitializeDiscovery();
  }
  DiscoveryEngine engine;
};

TEST_F(InterfaceSockets, FirstSearchOpensOneSocketPerAddressAndSendsEach) {
  EXPECT_EQ(platform::LocalIPv4Addresses(), (std::vector<std::uint32_t>{kFirst, kSecond}));
  Capture capture;
  engine.BroadcastSearch();

  const auto entries = DiscoveryEngineAccess::Sockets(engine);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].localAddress, kFirst);
  EXPECT_EQ(entries[1].localAddress, kSecond);
  std::map<std::uint16_t, std::string> expectedByPort;
  const platform::SOCKET fresh = platform::OpenUdpSocket();
  for (const InterfaceSocket& e : entries) {
    ASSERT_NE(e.handle, platform::INVALID_SOCKET);
    std::uint32_t bound = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(platform::GetLocalAddress(e.handle, &bound, &port));
    EXPECT_EQ(bound, e.localAddress);
    EXPECT_NE(port, 0);
    expectedByPort[port] = e.localAddress == kFirst ? "192.168.1.10" : "10.0.0.5";
    // The larger receive buffer was asked for (the kernel may grant less than asked).
    EXPECT_GT(platform::ReceiveBufferSize(e.handle), platform::ReceiveBufferSize(fresh));
  }
  platform::closesocket(fresh);
  EXPECT_EQ(engine.OpenSocketAddresses(), (std::vector<std::uint32_t>{kFirst, kSecond}));

  const auto requests = capture.Take(2);
  ASSERT_EQ(requests.size(), 2u);
  std::map<std::uint16_t, std::string> seenByPort;
  for (const Captured& c : requests) seenByPort[c.fromPort] = CheckSearchRequest(c);
  EXPECT_EQ(seenByPort, expectedByPort);

  // A second search with the same addresses reuses both sockets and sends two requests again.
  engine.BroadcastSearch();
  const auto again = DiscoveryEngineAccess::Sockets(engine);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].handle, entries[0].handle);
  EXPECT_EQ(again[1].handle, entries[1].handle);
  const auto second = capture.Take(2);
  ASSERT_EQ(second.size(), 2u);
  for (const Captured& c : second) EXPECT_EQ(CheckSearchRequest(c), expectedByPort[c.fromPort]);
  EXPECT_TRUE(capture.Take(1, 200).empty());
}

TEST_F(InterfaceSockets, ClosedEntryIsPrunedAndItsAddressGetsANewSocket) {
  engine.BroadcastSearch();
  const auto before = DiscoveryEngineAccess::Sockets(engine);
  ASSERT_EQ(before.size(), 2u);
  const std::uint16_t oldPort = PortOf(before[0].handle);
  // Mark the first entry closed as the receive thread does; the old handle stays open here
  // so that its port is still taken and the new socket cannot get it by chance.
  const platform::SOCKET held = DiscoveryEngineAccess::MarkClosed(engine, 0);
  ASSERT_EQ(held, before[0].handle);
  Capture capture;
  engine.BroadcastSearch();

  const auto after = DiscoveryEngineAccess::Sockets(engine);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].localAddress, kSecond);
  EXPECT_EQ(after[0].handle, before[1].handle);
  EXPECT_EQ(after[1].localAddress, kFirst);
  ASSERT_NE(after[1].handle, platform::INVALID_SOCKET);
  const std::uint16_t newPort = PortOf(after[1].handle);
  EXPECT_NE(newPort, oldPort);

  const auto requests = capture.Take(2);
  ASSERT_EQ(requests.size(), 2u);
  bool fromNewPort = false;
  for (const Captured& c : requests) {
    CheckSearchRequest(c);
    fromNewPort |= c.fromPort == newPort && c.fromAddress == kFirst;
  }
  EXPECT_TRUE(fromNewPort);
  platform::closesocket(held);
}

TEST_F(InterfaceSockets, SendOnEverySocketSendsTheDatagramUnchanged) {
  engine.RefreshInterfaceSockets();
  Capture capture;
  std::vector<std::uint8_t> datagram(256);
  for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<std::uint8_t>(i);
  engine.SendOnEverySocket(datagram);

  const auto got = capture.Take(2);
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::uint32_t> senders;
  for (const Captured& c : got) {
    EXPECT_EQ(c.bytes, datagram);
    senders.push_back(c.fromAddress);
  }
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, (std::vector<std::uint32_t>{kSecond, kFirst}));
}

class LocalAddressList : public testsupport::PrivateNamespaceTest {};

TEST_F(LocalAddressList, SameAddressOnTwoInterfacesGivesOneSocket) {
  ASSERT_FALSE(testsupport::AddTestAddress("10.0.0.5/24").empty());
  ASSERT_FALSE(testsupport::AddTestAddress("10.0.0.5/24").empty());
  ASSERT_FALSE(testsupport::AddTestAddress("10.0.0.6/24").empty());
  EXPECT_EQ(platform::LocalIPv4Addresses(), (std::vector<std::uint32_t>{kSecond, kSecond + 1}));
  DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.BroadcastSearch();
  EXPECT_EQ(engine.OpenSocketAddresses(), (std::vector<std::uint32_t>{kSecond, kSecond + 1}));
}

TEST_F(LocalAddressList, NoAddressMeansNoSocketAndNothingSent) {
  // Loopback only: it is not an interface address for discovery.
  EXPECT_TRUE(platform::LocalIPv4Addresses().empty());
  Capture capture;
  DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.BroadcastSearch();
  EXPECT_TRUE(engine.OpenSocketAddresses().empty());
  EXPECT_TRUE(capture.Take(1, 200).empty());
}

// The list as the C library's getifaddrs gives it, under the same rule (up, not loopback, each
// address once, in the system's order).
std::vector<std::tuple<std::uint32_t, int, std::string>> ListedByTheCLibrary() {
  std::vector<std::tuple<std::uint32_t, int, std::string>> listed;
  ifaddrs* list = nullptr;
  EXPECT_EQ(getifaddrs(&list), 0);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const std::uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    if (std::any_of(listed.begin(), listed.end(),
                    [&](const auto& known) { return std::get<0>(known) == address; })) {
      continue;
    }
    listed.emplace_back(address, static_cast<int>(if_nametoindex(entry->ifa_name)),
                        entry->ifa_name);
  }
  freeifaddrs(list);
  return listed;
}

TEST_F(LocalAddressList, ListsWhatTheCLibraryListsInItsOrder) {
  const std::string first = testsupport::AddTestAddress("10.0.0.5/24");
  const std::string second = testsupport::AddTestAddress("192.168.1.10/24");
  const std::string down = testsupport::AddTestAddress("10.1.0.5/24");
  ASSERT_FALSE(first.empty() || second.empty() || down.empty());
  ASSERT_EQ(testsupport::RunIp({"addr", "add", "10.0.0.6/24", "dev", first, "label", first + ":1"}),
            0);
  ASSERT_EQ(testsupport::RunIp({"addr", "add", "10.7.0.1", "peer", "10.7.0.2", "dev", first}), 0);
  ASSERT_EQ(testsupport::RunIp({"link", "set", down, "down"}), 0);
  ASSERT_EQ(testsupport::RunIp({"addr", "add", "10.9.9.9/32", "dev", "lo"}), 0);
  // Enough addresses (80 KB) that the kernel sends the list in several parts.
  char batch[] = "/tmp/telvio-addresses-XXXXXX";
  const int fd = mkstemp(batch);
  ASSERT_GE(fd, 0);
  std::string commands;
  for (int i = 0; i < 1000; ++i) {
    commands += "address add 172.16." + std::to_string(i / 200) + "." +
                std::to_string(1 + i % 200) + "/32 dev " + second + "\n";
  }
  ASSERT_EQ(write(fd, commands.data(), commands.size()),
            static_cast<ssize_t>(commands.size()));
  close(fd);
  const int added = testsupport::RunIp({"-batch", batch});
  std::remove(batch);
  ASSERT_EQ(added, 0);

  std::vector<std::tuple<std::uint32_t, int, std::string>> listed;
  for (const platform::LocalAddress& local : platform::LocalIPv4Interfaces()) {
    listed.emplace_back(local.address, local.interfaceIndex, local.interfaceName);
  }
  testsupport::RunIp({"addr", "del", "10.9.9.9/32", "dev", "lo"});
  EXPECT_EQ(listed, ListedByTheCLibrary());
  // 10.0.0.5, its alias 10.0.0.6 under its label, the local end 10.7.0.1 of a point-to-point
  // pair, 192.168.1.10 and the 1,000; not the down interface's address nor the one on loopback.
  EXPECT_EQ(listed.size(), 1004u);
  const int index = static_cast<int>(if_nametoindex(first.c_str()));
  const auto has = [&](const std::tuple<std::uint32_t, int, std::string>& entry) {
    return std::find(listed.begin(), listed.end(), entry) != listed.end();
  };
  EXPECT_TRUE(has({kSecond, index, first}));
  EXPECT_TRUE(has({kSecond + 1, index, first + ":1"}));
  EXPECT_TRUE(has({0x0A070001u, index, first}));
  EXPECT_EQ(std::get<0>(listed.front()), kSecond);
}

TEST_F(LocalAddressList, BroadcastsAreTheOnesTheKernelRoutes) {
  // The kernel's local table is the judge: it takes the all-ones host of a prefix below /31
  // as a broadcast whether or not the address was given one, and a configured one as well.
  const std::string plain = testsupport::AddTestAddress("10.77.0.1/24");
  const std::string given = testsupport::AddTestAddress("10.5.0.1/24");
  const std::string pair = testsupport::AddTestAddress("10.1.0.0/31");
  const std::string host = testsupport::AddTestAddress("10.2.0.1/32");
  ASSERT_FALSE(plain.empty() || given.empty() || pair.empty() || host.empty());
  ASSERT_EQ(testsupport::RunIp({"addr", "add", "10.5.0.9/24", "brd", "10.5.0.0", "dev", given}),
            0);
  ASSERT_EQ(testsupport::RunIp({"addr", "add", "10.6.0.1/16", "brd", "+", "dev", plain}), 0);
  ASSERT_EQ(testsupport::RunIp({"addr", "add", "10.4.0.1", "peer", "10.4.0.2", "dev", host}), 0);
  std::map<std::uint32_t, std::vector<std::uint32_t>> listed;
  std::set<std::uint32_t> all;
  for (const platform::LocalAddress& local : platform::LocalIPv4Interfaces()) {
    listed[local.address] = local.broadcasts;
    all.insert(local.broadcasts.begin(), local.broadcasts.end());
  }
  const std::map<std::uint32_t, std::vector<std::uint32_t>> expected = {
      {AddressValue("10.77.0.1"), {AddressValue("10.77.0.255")}},
      {AddressValue("10.5.0.1"), {AddressValue("10.5.0.255")}},
      {AddressValue("10.5.0.9"), {AddressValue("10.5.0.255"), AddressValue("10.5.0.0")}},
      {AddressValue("10.6.0.1"), {AddressValue("10.6.255.255")}},
      {AddressValue("10.1.0.0"), {}},
      {AddressValue("10.2.0.1"), {}},
      {AddressValue("10.4.0.1"), {}},
  };
  EXPECT_EQ(listed, expected);
  std::set<std::uint32_t> routed;
  FILE* table = popen("ip -4 route show table local type broadcast", "r");
  ASSERT_NE(table, nullptr);
  char line[256];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char address[64] = {};
    if (std::sscanf(line, "broadcast %63s", address) == 1 && std::strncmp(address, "127.", 4) != 0) {
      routed.insert(AddressValue(address));
    }
  }
  pclose(table);
  EXPECT_EQ(all, routed);
}

TEST_F(LocalAddressList, InterfaceThatIsDownIsLeftOut) {
  const std::string name = testsupport::AddTestAddress("10.0.0.5/24");
  ASSERT_FALSE(name.empty());
  ASSERT_FALSE(testsupport::AddTestAddress("10.0.0.6/24").empty());
  ASSERT_EQ(testsupport::RunIp({"link", "set", name, "down"}), 0);
  EXPECT_EQ(platform::LocalIPv4Addresses(), (std::vector<std::uint32_t>{kSecond + 1}));
}

}  // namespace
