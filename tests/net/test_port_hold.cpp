// The source port is the engine's alone while it holds it: another program's socket cannot
// join it at any address that hears our replies, whatever reuse flags it sets, and every reply
// path still reaches the engine. The peer is the simulator behind a real link.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"
#include "core/discovery/ReplyDecoder.h"
#include "core/net/Net.h"
#include "support/DevSim.h"
#include "support/NetNs.h"
#include "support/RecordingWindow.h"

namespace {

using namespace std::chrono_literals;
using discovery::DiscoveryEngine;
using testsupport::DevSim;
using testsupport::SimNetwork;

constexpr std::uint32_t kLocal = 0x0A4D0001u;  // 10.77.0.1

struct Foreign {
  const char* address;
  bool reuseAddress;
  bool reusePort;
};

// The errno of another program's bind of `port` at the address with the flags; 0 when it got
// in, and then its socket is left open in *joined, so that it competes for the replies.
int ForeignBind(const Foreign& f, std::uint16_t port, std::vector<int>* joined) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  if (f.reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (f.reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(testsupport::AddressValue(f.address));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
    joined->push_back(fd);
    return 0;
  }
  const int error = errno;
  ::close(fd);
  return error;
}

struct PortCase {
  const char* name;
  std::uint16_t port;  // 0: the system chooses
};

class PortHold : public testsupport::PrivateNamespaceTest,
                 public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortHold, NoOtherSocketJoinsThePortAndEveryReplyPathStillArrives) {
  DevSim sim({"--device", "ip=10.77.0.51,reply=unicast", "--device",
              "ip=10.77.0.52,reply=broadcast", "--device", "ip=10.77.0.53,reply=subnet"},
             SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim.ready()) << sim.error();
  DiscoveryEngine engine;
  testsupport::RecordingWindow window;
  engine.InitializeDiscovery();
  discovery::SocketSettings settings;
  settings.sourcePort = GetParam().port;
  engine.ApplySocketSettings(settings);
  engine.RefreshInterfaceSockets();
  ASSERT_TRUE(engine.StartReceiveThread(&window));
  const auto sockets = engine.ReportSockets();
  ASSERT_FALSE(sockets.empty());
  const std::uint16_t port = sockets[0].port;
  ASSERT_NE(port, 0);
  if (GetParam().port != 0) {
    EXPECT_EQ(port, GetParam().port);
  }

  // Every address where a datagram to the port could reach a socket of ours, and the
  // wildcard, with every mix of reuse flags.
  std::vector<int> joined;
  for (const char* address : {"0.0.0.0", "10.77.0.1", "255.255.255.255", "10.77.0.255"}) {
    for (const bool reuseAddress : {false, true}) {
      for (const bool reusePort : {false, true}) {
        const Foreign foreign{address, reuseAddress, reusePort};
        EXPECT_EQ(ForeignBind(foreign, port, &joined), EADDRINUSE)
            << address << ":" << port << " SO_REUSEADDR=" << reuseAddress
            << " SO_REUSEPORT=" << reusePort;
      }
    }
  }

  engine.BroadcastSearch();
  std::map<std::string, std::uint32_t> heard;  // device address -> local address
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (heard.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    while (auto reply = engine.TakeQueuedReply()) {
      const std::string ip{discovery::ReplyIpField(*reply->block)};
      EXPECT_TRUE(heard.emplace(ip.c_str(), reply->localAddress).second) << ip << " twice";
    }
    std::this_thread::sleep_for(5ms);
  }
  // Nothing more comes after the three: each reply is read once.
  engine.AwaitReceivedSoFar(5s);
  EXPECT_FALSE(engine.TakeQueuedReply().has_value());
  EXPECT_EQ(heard, (std::map<std::string, std::uint32_t>{
                       {"10.77.0.51", kLocal}, {"10.77.0.52", kLocal}, {"10.77.0.53", kLocal}}));
  engine.ShutdownDiscovery();
  for (const int fd : joined) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortHold,
                         ::testing::Values(PortCase{"Ephemeral", 0}, PortCase{"Fixed", 40031}),
                         [](const auto& param) { return std::string(param.param.name); });

class EphemeralPorts : public testsupport::PrivateNamespaceTest {};

// Ports chosen by the system, port -> local address, with each port's listening addresses.
std::map<std::uint16_t, std::uint32_t> OwnPorts(DiscoveryEngine& engine,
                                                std::map<std::uint16_t, std::set<std::uint32_t>>* listeners) {
  std::map<std::uint16_t, std::uint32_t> own;
  for (const discovery::SocketReport& s : engine.ReportSockets()) {
    if (s.localAddress != 0) {
      own[s.port] = s.localAddress;
    } else {
      (*listeners)[s.port].insert(s.listenAddress);
    }
  }
  return own;
}

TEST_F(EphemeralPorts, EnginesSideBySideNeverShareAPort) {
  // Two processes' engines (the kernel tells processes apart no more than engines), in a port
  // range of two. A port chosen at one local address could be one the other engine holds at
  // its other address, whose broadcasts then reach only the other engine.
  ASSERT_FALSE(testsupport::AddTestAddress("10.77.0.1/24").empty());
  ASSERT_FALSE(testsupport::AddTestAddress("172.20.0.1/24").empty());
  std::ifstream stock("/proc/sys/net/ipv4/ip_local_port_range");
  std::string low, high;
  ASSERT_TRUE(stock >> low >> high);
  ASSERT_TRUE(testsupport::SetSysctl("net/ipv4/ip_local_port_range", "40100\t40101"));
  struct Restore {
    std::string range;
    ~Restore() { testsupport::SetSysctl("net/ipv4/ip_local_port_range", range); }
  } restore{low + "\t" + high};
  DiscoveryEngine first, second;
  first.InitializeDiscovery();
  second.InitializeDiscovery();
  first.RefreshInterfaceSockets();
  std::map<std::uint16_t, std::set<std::uint32_t>> listeners;
  const auto own = OwnPorts(first, &listeners);
  ASSERT_EQ(own.size(), 2u);
  for (const auto& [port, local] : own) {
    EXPECT_EQ(listeners[port], (std::set<std::uint32_t>{0xFFFFFFFFu, local | 0xFFu}))
        << "port " << port;
  }
  // No port of its own is left: the second engine opens nothing rather than share one.
  second.RefreshInterfaceSockets();
  EXPECT_TRUE(second.OpenSocketAddresses().empty());
  EXPECT_TRUE(second.ReportSockets().empty());
  // Once the first engine lets its ports go, the second one takes them, listeners and all.
  first.ShutdownDiscovery();
  second.RefreshInterfaceSockets();
  listeners.clear();
  EXPECT_EQ(OwnPorts(second, &listeners).size(), 2u);
  EXPECT_EQ(second.ReportSockets().size(), 6u);
  second.ShutdownDiscovery();
}

}  // namespace
