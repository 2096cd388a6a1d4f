// The device simulator against real sockets in the private namespace: the tests' peer must
// itself speak the protocol exactly, or every end-to-end test above it proves nothing.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/Datagrams.h"
#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A tool-side socket: bound to one local address, broadcasting to port 6789.
class Client {
 public:
  explicit Client(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1, big = 16 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  bool Broadcast(const Bytes& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discovery::DISCOVERY_PORT);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(datagram.size());
  }

  // Datagrams until `count` have come or nothing came for `idle`.
  std::vector<Bytes> Receive(std::size_t count, std::chrono::milliseconds idle = 1500ms) const {
    std::vector<Bytes> received;
    Bytes buffer(70000);
    while (received.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(idle.count())) <= 0) break;
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0) break;
      received.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return received;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

Bytes SearchRequest(const char* sender) {
  auto request = discovery::MakeSearchRequestTemplate();
  discovery::WriteAddressField(request, discovery::request::SENDER_IP,
                               testsupport::AddressValue(sender));
  return Bytes(request.begin(), request.end());
}

Bytes ModifyRequest(const std::string& oldIp, const std::string& newIp, const std::string& mask,
                    const std::string& gateway, std::uint8_t useDhcp) {
  Bytes request(discovery::MODIFY_REQUEST_SIZE, 0);
  std::copy(discovery::MAGIC.begin(), discovery::MAGIC.end(), request.begin());
  request[discovery::TYPE_OFFSET] = discovery::TYPE_MODIFY_REQUEST;
  namespace m = discovery::modify;
  for (const auto& [offset, text] :
       {std::pair{m::OLD_IP, oldIp}, std::pair{m::NEW_IP, newIp}, std::pair{m::SUBNET_MASK, mask},
        std::pair{m::GATEWAY, gateway}}) {
    std::copy(text.begin(), text.end(), request.begin() + offset);
  }
  request[m::USE_DHCP] = useDhcp;
  return request;
}

Bytes Prefix(Bytes datagram, std::size_t size) {
  datagram.resize(size);
  return datagram;
}

std::string Text(const Bytes& reply, std::size_t offset, std::size_t width) {
  const auto begin = reply.begin() + offset;
  return std::string(begin, std::find(begin, begin + width, std::uint8_t{0}));
}

std::string Ip(const Bytes& reply) {
  return Text(reply, discovery::reply::IP_ADDRESS, discovery::reply::IP_ADDRESS_WIDTH);
}

class DevSimTest : public testsupport::AddressedNamespaceTest {
 protected:
  DevSimTest() : AddressedNamespaceTest({"10.0.0.1/24"}) {}
};

TEST_F(DevSimTest, SearchGetsOneReplyPerDeviceWithItsFields) {
  DevSim sim({"--device",
              "type=DVS-X,model=M\\,9,name=Gate\\xe9,ip=10.9.8.7,mask=255.255.0.0,"
              "mac=00:11:22:aa:bb:cc,http=8080,rtsp=70000,channels=16,subtype=2",
              "--device", "type=IPCAMERA12345,name=" + std::string(70, 'n'), "--count", "2",
              "--base-ip", "172.16.0.10", "--duplicate-ip", "1"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  const auto replies = client.Receive(5);
  ASSERT_EQ(replies.size(), 5u);
  for (const Bytes& reply : replies) {
    ASSERT_EQ(reply.size(), discovery::SEARCH_REPLY_SIZE);
    EXPECT_TRUE(discovery::IsSearchReply(reply));
  }

  namespace r = discovery::reply;
  const Bytes& first = replies[0];
  EXPECT_EQ(Text(first, r::DEVICE_TYPE, r::DEVICE_TYPE_WIDTH), "DVS-X");
  EXPECT_EQ(Bytes(first.begin() + r::MAC, first.begin() + r::MAC + 6),
            (Bytes{0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(Text(first, r::SUBNET_MASK, r::SUBNET_MASK_WIDTH), "255.255.0.0");
  EXPECT_EQ(Ip(first), "10.9.8.7");
  EXPECT_EQ(Text(first, r::DEVICE_NAME, r::DEVICE_NAME_WIDTH), "Gate\xe9");
  EXPECT_EQ(discovery::ReadBigEndian32(first, r::HTTP_PORT), 8080u);
  EXPECT_EQ(discovery::ReadBigEndian32(first, r::RTSP_PORT), 70000u);
  EXPECT_EQ(first[r::CHANNELS], 16);
  EXPECT_EQ(first[r::SUBTYPE], 2);
  EXPECT_EQ(Text(first, r::MODEL, r::MODEL_WIDTH), "M,9");

  // Over-long texts fill their fields exactly, with no NUL and nothing spilled.
  const Bytes& second = replies[1];
  EXPECT_EQ(std::string(second.begin() + r::DEVICE_TYPE, second.begin() + r::MAC), "IPCAMERA12");
  EXPECT_EQ(std::string(second.begin() + r::DEVICE_NAME, second.begin() + r::HTTP_PORT - 2),
            std::string(64, 'n'));
  EXPECT_EQ(second[r::HTTP_PORT - 2], 0);

  // Generated devices count up from the base; the duplicate shares device 1's address.
  EXPECT_EQ(Ip(second), "172.16.0.11");  // its address was not given: position 2
  EXPECT_EQ(Ip(replies[2]), "172.16.0.12");
  EXPECT_EQ(Text(replies[2], r::DEVICE_NAME, r::DEVICE_NAME_WIDTH), "Camera 0003");
  EXPECT_EQ(Text(replies[3], r::DEVICE_NAME, r::DEVICE_NAME_WIDTH), "Camera 0004");
  EXPECT_EQ(Ip(replies[4]), "10.9.8.7");
  std::set<std::string> macs;  // a set of byte vectors trips a GCC 12 -O3 false positive
  for (const Bytes& reply : replies) macs.emplace(reply.begin() + r::MAC, reply.begin() + 29);
  EXPECT_EQ(macs.size(), 5u);

  // The log holds the request byte for byte, decoded.
  ASSERT_TRUE(sim.WaitForReceived(1));
  const auto received = sim.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, SearchRequest("10.0.0.1"));
  EXPECT_EQ(received[0].Field("type"), "2");
  EXPECT_EQ(received[0].Field("senderIp"), "10.0.0.1");
  EXPECT_THAT(received[0].from, ::testing::StartsWith("10.0.0.1:"));
  EXPECT_EQ(sim.Stop(), 0);
}

struct ModifyCase {
  const char* name;
  std::vector<std::string> simArgs;
  Bytes request;
  std::vector<std::string> expectedIps;  // of the next search, in device order
  std::vector<std::string> expectedMasks;
  const char* event;
};

void PrintTo(const ModifyCase& c, std::ostream* os) { *os << c.name; }

class DevSimModify : public DevSimTest, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(DevSimModify, NextSearchShowsTheNewConfiguration) {
  const ModifyCase& c = GetParam();
  std::vector<std::string> args = {"--count", "2", "--base-ip", "10.0.0.50"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  DevSim sim(args);
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(c.request));
  ASSERT_TRUE(sim.WaitForEvent(c.event)) << ::testing::PrintToString(sim.Events());
  EXPECT_TRUE(client.Receive(1, 200ms).empty()) << "a modify is not answered";

  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  const auto replies = client.Receive(c.expectedIps.size());
  EXPECT_TRUE(client.Receive(1, 200ms).empty()) << "more replies than devices";
  std::vector<std::string> ips, masks;
  for (const Bytes& reply : replies) {
    ips.push_back(Ip(reply));
    masks.push_back(
        Text(reply, discovery::reply::SUBNET_MASK, discovery::reply::SUBNET_MASK_WIDTH));
  }
  EXPECT_EQ(ips, c.expectedIps);
  EXPECT_EQ(masks, c.expectedMasks);
  const auto received = sim.Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].bytes, c.request);
  EXPECT_EQ(received[0].Field("type"), "3");
  EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DevSimModify,
    ::testing::Values(
        ModifyCase{"Static",
                   {},
                   ModifyRequest("10.0.0.50", "192.168.7.9", "255.255.0.0", "192.168.7.1", 0),
                   {"192.168.7.9", "10.0.0.51"},
                   {"255.255.0.0", "255.255.255.0"},
                   "modify applied oldIp=10.0.0.50 devices=1"},
        ModifyCase{"DuplicatesAllChange",
                   {"--duplicate-ip", "1"},
                   ModifyRequest("10.0.0.50", "10.0.0.99", "255.255.255.0", "", 0),
                   {"10.0.0.99", "10.0.0.51", "10.0.0.99"},
                   {"255.255.255.0", "255.255.255.0", "255.255.255.0"},
                   "devices=2"},
        ModifyCase{"DhcpFromPool",
                   {"--dhcp-pool", "10.0.5.100", "--dhcp-mask", "255.255.0.0"},
                   ModifyRequest("10.0.0.51", "", "", "", 1),
                   {"10.0.0.50", "10.0.5.100"},
                   {"255.255.255.0", "255.255.0.0"},
                   "modify applied oldIp=10.0.0.51"},
        ModifyCase{"DhcpWithoutPoolKeepsAddress",
                   {},
                   ModifyRequest("10.0.0.50", "", "", "", 1),
                   {"10.0.0.50", "10.0.0.51"},
                   {"255.255.255.0", "255.255.255.0"},
                   "modify applied"},
        ModifyCase{"UnknownOldIpChangesNothing",
                   {},
                   ModifyRequest("10.0.0.200", "10.0.0.77", "255.255.255.0", "10.0.0.1", 0),
                   {"10.0.0.50", "10.0.0.51"},
                   {"255.255.255.0", "255.255.255.0"},
                   "modify unknown oldIp=10.0.0.200"},
        ModifyCase{"OldIpPrefixIsNotAMatch",
                   {},
                   ModifyRequest("10.0.0.5", "10.0.0.77", "255.255.255.0", "", 0),
                   {"10.0.0.50", "10.0.0.51"},
                   {"255.255.255.0", "255.255.255.0"},
                   "modify unknown"},
        ModifyCase{"GarbageStaticAddressRejected",
                   {},
                   ModifyRequest("10.0.0.50", "10.0.0.777", "255.255.255.0", "", 0),
                   {"10.0.0.50", "10.0.0.51"},
                   {"255.255.255.0", "255.255.255.0"},
                   "modify rejected oldIp=10.0.0.50"},
        ModifyCase{"ShortDatagramReadsAsZeros",
                   {},
                   Prefix(ModifyRequest("10.0.0.50", "", "", "", 0), 30),
                   {"10.0.0.50", "10.0.0.51"},
                   {"255.255.255.0", "255.255.255.0"},
                   "modify rejected"}),
    [](const ::testing::TestParamInfo<ModifyCase>& param) {
      return std::string(param.param.name);
    });

std::vector<std::string> IpsOf(const std::vector<Bytes>& replies) {
  std::vector<std::string> ips;
  for (const Bytes& reply : replies) ips.push_back(Ip(reply));
  std::sort(ips.begin(), ips.end());
  return ips;
}

TEST_F(DevSimTest, ASiteRestartsToTakeAModifyAndDropsDevicesOutOnSchedule) {
  // Device 2 is away for the first 1.5 s, device 3 leaves for good after 1.5 s; device 1
  // restarts for 1 s after its modify, deaf to a second request meanwhile.
  DevSim sim({"--count", "3", "--base-ip", "10.0.0.50", "--restart-delay", "1000", "--drop-out",
              "2:0:1500", "--drop-out", "3:1500"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const auto start = Clock::now();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  EXPECT_EQ(IpsOf(client.Receive(3, 300ms)), (std::vector<std::string>{"10.0.0.50", "10.0.0.52"}));

  ASSERT_TRUE(client.Broadcast(ModifyRequest("10.0.0.50", "10.0.0.90", "255.255.0.0", "", 0)));
  ASSERT_TRUE(sim.WaitForEvent("restart devices=1 ms=1000"));
  ASSERT_TRUE(client.Broadcast(ModifyRequest("10.0.0.90", "10.0.0.91", "255.255.0.0", "", 0)));
  ASSERT_TRUE(sim.WaitForEvent("modify unknown oldIp=10.0.0.90"));
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  EXPECT_EQ(IpsOf(client.Receive(3, 300ms)), (std::vector<std::string>{"10.0.0.52"}));
  ASSERT_LT(Clock::now() - start, 1400ms) << "too slow a machine for this schedule";

  std::this_thread::sleep_until(start + 2200ms);
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  EXPECT_EQ(IpsOf(client.Receive(3, 300ms)), (std::vector<std::string>{"10.0.0.51", "10.0.0.90"}));
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(DevSimOptions, ASiteScheduleNeedsItsDevice) {
  const auto run = testsupport::RunDevSimToEnd({"--count", "2", "--drop-out", "3:0"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "telvio-devsim: --drop-out: there is no device 3\n");
  for (const char* bad : {"0:5", "1", "1:x", "1:5:", "1:5:6:7"}) {
    EXPECT_EQ(testsupport::RunDevSimToEnd({"--drop-out", bad}).exitCode, 2) << bad;
  }
}

TEST_F(DevSimTest, MalformedDatagramsComeMixedWithTheGoodReplies) {
  DevSim sim({"--count", "3", "--malformed", "magic", "--malformed", "case", "--malformed", "type",
              "--malformed", "short", "--malformed", "truncated", "--malformed", "long",
              "--malformed", "random:2", "--malformed", "empty"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  const auto datagrams = client.Receive(12);
  ASSERT_EQ(datagrams.size(), 12u);

  std::vector<std::size_t> goodAt;
  std::multiset<std::size_t> badSizes;
  int accepted = 0;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const Bytes& d = datagrams[i];
    if (d.size() == 208 && discovery::IsSearchReply(d) && Ip(d).rfind("192.168.1.", 0) == 0) {
      goodAt.push_back(i);
      continue;
    }
    badSizes.insert(d.size());
    accepted += discovery::IsSearchReply(d) ? 1 : 0;
  }
  EXPECT_EQ(goodAt.size(), 3u);
  EXPECT_NE(goodAt, (std::vector<std::size_t>{0, 1, 2})) << "malformed ones are spread among";
  // magic, case, type: 208 bytes each; short 13; truncated 100; long 256; empty 0; random 2.
  EXPECT_EQ(badSizes.count(208), 3u);
  EXPECT_EQ(badSizes.count(13), 1u);
  EXPECT_EQ(badSizes.count(100), 1u);
  EXPECT_EQ(badSizes.count(256), 1u);
  EXPECT_EQ(badSizes.count(0), 1u);
  // Only short, truncated and long pass the header test; the other kinds break it.
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(DevSimTest, MalformedOnlySendsNoGoodReply) {
  DevSim sim({"--count", "4", "--malformed", "magic:3", "--malformed-only"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  const auto datagrams = client.Receive(3);
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_TRUE(client.Receive(1, 200ms).empty());
  for (const Bytes& d : datagrams) {
    EXPECT_FALSE(discovery::IsSearchReply(d));
    EXPECT_EQ(std::string(d.begin(), d.begin() + 12), "search......");
  }
}

TEST_F(DevSimTest, TenThousandRepliesInOneBurstAllArrive) {
  DevSim sim({"--count", "10000", "--base-ip", "10.1.0.1"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  const auto replies = client.Receive(10000);
  EXPECT_EQ(replies.size(), 10000u);
  std::set<std::string> ips;
  for (const Bytes& reply : replies) ips.insert(Ip(reply));
  EXPECT_EQ(ips.size(), replies.size());
  EXPECT_TRUE(sim.WaitForEvent("search replies=10000"));
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_THAT(sim.Events().back(), ::testing::HasSubstr("sent=10000 lost=0"));
}

TEST_F(DevSimTest, DelayHoldsRepliesBack) {
  DevSim sim({"--count", "5", "--delay", "400", "--spread", "100", "--jitter", "50"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  // Only a lower bound is checked: a slow machine delays replies further, never earlier.
  EXPECT_TRUE(client.Receive(1, 150ms).empty());
  EXPECT_EQ(client.Receive(5, 5000ms).size(), 5u);
}

// A slow device's reply that is on its way when the device takes a modify still names, and
// comes from, the old address; a device that ignores modify requests stays where it is.
TEST_F(DevSimTest, ASlowDeviceAnswersLateAndAnIgnoringOneStays) {
  DevSim sim({"--device", "ip=10.0.0.50,delay=600", "--device", "ip=10.0.0.51,modify=ignore",
              "--device", "ip=10.0.0.52"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  ASSERT_TRUE(client.Broadcast(ModifyRequest("10.0.0.50", "10.0.0.90", "255.255.255.0", "", 0)));
  ASSERT_TRUE(client.Broadcast(ModifyRequest("10.0.0.51", "10.0.0.91", "255.255.255.0", "", 0)));
  // The fast replies go out at once, the slow one after its delay: it comes last.
  std::vector<std::string> order;
  for (const Bytes& reply : client.Receive(3, 5000ms)) order.push_back(Ip(reply));
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.51", "10.0.0.52", "10.0.0.50"}));
  EXPECT_TRUE(sim.WaitForEvent("modify ignored oldIp=10.0.0.51 device=2"));
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  EXPECT_EQ(IpsOf(client.Receive(3, 5000ms)),
            (std::vector<std::string>{"10.0.0.51", "10.0.0.52", "10.0.0.90"}));
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(DevSimTest, AnyDatagramIsLoggedAndNoneStopsTheSimulator) {
  DevSim sim({"--count", "1"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  Bytes header(discovery::MAGIC.begin(), discovery::MAGIC.end());
  std::vector<Bytes> hostile = {
      {}, {0x73}, Bytes(header.begin(), header.end() - 1), header, Bytes(65000, 0xff)};
  for (int type : {1, 2, 3, 4, 255}) {  // header and type only: fields are missing
    Bytes d = header;
    d.push_back(static_cast<std::uint8_t>(type));
    hostile.push_back(d);
  }
  Bytes noNul = ModifyRequest("10.0.0.50", "", "", "", 0);
  std::fill(noNul.begin() + 13, noNul.end(), 'A');  // texts without an end
  hostile.push_back(noNul);
  for (const Bytes& d : hostile) ASSERT_TRUE(client.Broadcast(d));

  ASSERT_TRUE(sim.WaitForReceived(hostile.size())) << sim.Stderr();
  const auto received = sim.Received();
  ASSERT_EQ(received.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    EXPECT_EQ(received[i].bytes, hostile[i]) << "datagram " << i;
  }
  EXPECT_EQ(received[0].Field("type"), "none");
  EXPECT_EQ(received.back().Field("oldIp"), std::string(48, 'A'));
  EXPECT_EQ(received.back().Field("useDhcp"), std::to_string('A'));

  // The type-2 header alone was a search: one reply so far. A real search still gets one.
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  EXPECT_EQ(client.Receive(2).size(), 2u);
  EXPECT_TRUE(client.Receive(1, 200ms).empty());
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(DevSimTest, TwoSimulatorsBehindTwoInterfaces) {
  const std::string second = testsupport::AddTestAddress("10.0.1.1/24");
  ASSERT_FALSE(second.empty());
  DevSim a({"--count", "1", "--base-ip", "10.0.0.20", "--only-iface", second});
  DevSim b({"--count", "2", "--base-ip", "10.0.1.20", "--interface", second});
  ASSERT_TRUE(a.ready()) << a.error();
  ASSERT_TRUE(b.ready()) << b.error();
  Client onSecond("10.0.1.1");
  ASSERT_TRUE(onSecond.Broadcast(SearchRequest("10.0.1.1")));
  std::multiset<std::string> ips;
  for (const Bytes& reply : onSecond.Receive(3)) ips.insert(Ip(reply));
  EXPECT_TRUE(onSecond.Receive(1, 200ms).empty());
  EXPECT_EQ(ips, (std::multiset<std::string>{"10.0.0.20", "10.0.1.20", "10.0.1.21"}));

  // A search through the first interface reaches neither: a logs and ignores it, b hears none.
  Client onFirst("10.0.0.1");
  ASSERT_TRUE(onFirst.Broadcast(SearchRequest("10.0.0.1")));
  EXPECT_TRUE(onFirst.Receive(1, 500ms).empty());
  EXPECT_TRUE(a.WaitForEvent("ignored if="));
  EXPECT_EQ(b.Received().size(), 1u);
}

TEST_F(DevSimTest, DevicesFileListsDevicesInOrder) {
  const std::string path = ::testing::TempDir() + "/devsim-devices.txt";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("# front of the building\nip=10.3.0.1,type=NVR\r\n\nip=10.3.0.2,type=DECODER\n",
               file);
    std::fclose(file);
  }
  DevSim sim({"--devices-file", path, "--device", "ip=10.3.0.9"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  Client client("10.0.0.1");
  ASSERT_TRUE(client.Broadcast(SearchRequest("10.0.0.1")));
  std::vector<std::string> seen;
  for (const Bytes& reply : client.Receive(3)) {
    seen.push_back(Ip(reply) + " " +
                   Text(reply, discovery::reply::DEVICE_TYPE, discovery::reply::DEVICE_TYPE_WIDTH));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"10.3.0.1 NVR", "10.3.0.2 DECODER", "10.3.0.9 IPCAMERA"}));
  std::remove(path.c_str());
}

TEST(DevSimCommandLine, BadOptionsExitWithAMessage) {
  ASSERT_TRUE(testsupport::RequirePrivateNamespace());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--count", "many"}, "bad value 'many' for --count"},
      {{"--count"}, "--count needs a value"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--malformed", "wobbly"}, "kinds: magic"},
      {{"--device", "colour=red"}, "unknown device key 'colour'"},
      {{"--device", "mac=00:11"}, "bad MAC"},
      {{"--device", "channels=256"}, "bad channels '256'"},
      {{"--device", "delay=soon"}, "bad delay 'soon'"},
      {{"--device", "modify=later"}, "bad modify 'later' (apply or ignore)"},
      {{"--device", "name=a\\x4"}, "bad \\x escape"},
      {{"--base-ip", "10.0.0"}, "a dotted quad"},
      {{"--devices-file", "/nonexistent/devices"}, "cannot read"},
      {{"--duplicate-ip", "2", "--count", "0"}, "needs at least one device"},
      {{"--count", "4000000000"}, "more than 1000000 devices"},
  };
  for (const Case& c : cases) {
    const auto run = testsupport::RunDevSimToEnd(c.args);
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, ::testing::HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
  const auto help = testsupport::RunDevSimToEnd({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--count", "--device", "--malformed", "--interface", "--only-iface",
                             "--log", "--ready-file", "--allow-host-namespace", "--dhcp-pool"}) {
    EXPECT_THAT(help.out, ::testing::HasSubstr(option));
  }
}

}  // namespace
