// The echo probe against real hosts of this private namespace: its own addresses answer, an
// empty spot on a veth subnet does not (no ARP answer). Both socket kinds are exercised by
// switching net.ipv4.ping_group_range, which decides whether the unprivileged kind is allowed.
// Hosts that drop echoes live in a namespace of their own behind a veth pair, with the
// kernel's own address resolution and ICMP, and the firewall as nft has it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/DottedQuad.h"
#include "core/config/ProbeAddress.h"
#include "core/net/Icmp.h"
#include "core/net/Neighbours.h"
#include "netns/NamespaceGuard.h"
#include "support/EchoPeer.h"
#include "support/HeldProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::IcmpEcho;

constexpr char kRangeFile[] = "/proc/sys/net/ipv4/ping_group_range";
constexpr char kOwnAddress[] = "10.231.0.1";
constexpr char kSilentAddress[] = "10.231.0.2";  // on the veth subnet, held by nobody

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadRange() {
  std::ifstream in(kRangeFile);
  std::string low, high;
  in >> low >> high;
  return low + " " + high;
}

bool WriteRange(const std::string& range) {
  std::ofstream out(kRangeFile);
  out << range << "\n";
  out.close();
  return static_cast<bool>(out);
}

std::uint32_t Address(const char* text) {
  const auto value = ParseStrictDottedQuad(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(0);
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A network namespace of its own, joined to this one by a veth pair: this end gets `local`,
// the far end `far` (both "a.b.c.d/len"). Commands run in it through nsenter.
class PeerNamespace {
 public:
  PeerNamespace(const std::string& name, const std::string& local, const std::string& far)
      : m_name(name) {
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      char byte = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool unshared = m_pid > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
    m_ready = unshared &&
              Shell("ip link add " + name + " type veth peer name " + name + "p && ip link set " +
                    name + "p netns " + std::to_string(m_pid) + " && ip addr add " + local +
                    " dev " + name + " && ip link set " + name + " up") &&
              Run("ip link set lo up && ip link set " + name + "p up && ip addr add " + far +
                  " dev " + name + "p");
  }
  ~PeerNamespace() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  bool ready() const { return m_ready; }
  bool Run(const std::string& command) const {
    return Shell("nsenter -t " + std::to_string(m_pid) + " -n sh -c '" + command + "'");
  }
  std::string Output(const std::string& command) const {
    std::string out;
    FILE* pipe = popen(("nsenter -t " + std::to_string(m_pid) + " -n sh -c '" + command + "'")
                           .c_str(),
                       "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
  }

 private:
  std::string m_name;
  pid_t m_pid = -1;
  bool m_ready = false;
};

// A firewall in the peer that drops echo requests: every one, or only the first.
constexpr char kDropEveryEcho[] =
    "nft add table ip t && nft \"add chain ip t in { type filter hook input priority 0; }\" && "
    "nft add rule ip t in icmp type echo-request counter drop";
constexpr char kDropFirstEcho[] =
    "nft add table ip t && nft \"add chain ip t in { type filter hook input priority 0; }\" && "
    "nft add rule ip t in icmp type echo-request numgen inc mod 1000000 0 counter drop";

struct KindCase {
  const char* name;
  const char* range;  // "1 0" allows no group (the default of a new namespace); "0 0" ours
  IcmpEcho::Kind expected;
};

class ProbeTest : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (std::getenv("TELVIO_PRIVATE_NETNS") == nullptr || !platform::IsPrivateTestNamespace(&why)) {
      GTEST_SKIP() << "sends ICMP: run under tests/net/netns-run only (" << why << ")";
    }
    m_savedRange = ReadRange();
    ASSERT_TRUE(WriteRange(GetParam().range)) << "cannot write " << kRangeFile;
    if (!Shell("ip link show tvprobe0")) {
      ASSERT_TRUE(Shell(std::string("ip link add tvprobe0 type veth peer name tvprobe0p && ") +
                        "ip addr add " + kOwnAddress + "/24 dev tvprobe0 && " +
                        "ip link set tvprobe0 up && ip link set tvprobe0p up"));
    }
  }
  void TearDown() override {
    if (!m_savedRange.empty()) {
      WriteRange(m_savedRange);
    }
  }

 private:
  std::string m_savedRange;
};

TEST_P(ProbeTest, OpensTheKindTheSystemAllows) {
  IcmpEcho echo;
  ASSERT_TRUE(echo.Open());
  EXPECT_EQ(echo.kind(), GetParam().expected);
}

// Hosts of the test's own answer, however loaded the computer is (see EchoPeer).
TEST_P(ProbeTest, AnsweringAddressesAreTaken) {
  const testsupport::EchoPeer hosts("10.236.0.0/30", kOwnAddress);
  ASSERT_TRUE(hosts.ready()) << hosts.error();
  for (const char* text : {"10.236.0.1", "10.236.0.2"}) {
    EXPECT_EQ(ProbeAddress(text).verdict, ProbeVerdict::Taken) << text;
  }
  // One endpoint probes several times: every reply must match its own request.
  IcmpEcho echo;
  ASSERT_TRUE(echo.Open());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(echo.Send(Address("10.236.0.1"), "x", 1, 2000), 1) << "round " << i;
  }
}

TEST_P(ProbeTest, SilentAddressIsFreeAfterTheTimeout) {
  const auto start = Clock::now();
  EXPECT_EQ(ProbeAddress(kSilentAddress).verdict, ProbeVerdict::Free);
  const auto elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 1900);
  EXPECT_LT(elapsed, 3000);
  // The timeout is the caller's.
  const auto shortStart = Clock::now();
  EXPECT_EQ(ProbeAddress(kSilentAddress, std::chrono::milliseconds(300)).verdict,
            ProbeVerdict::Free);
  EXPECT_LT(MillisecondsSince(shortStart), 1000);
}

// No route: the request cannot leave, so nothing is known of the address, and that is said at
// once instead of "available" after the timeout.
TEST_P(ProbeTest, AnAddressWithoutARouteIsUnprobedWithTheReason) {
  const auto start = Clock::now();
  const ProbeResult result = ProbeAddress("10.9.9.9");
  EXPECT_EQ(result.verdict, ProbeVerdict::Unprobed);
  EXPECT_EQ(result.reason, "cannot send the echo request: Network is unreachable");
  EXPECT_LT(MillisecondsSince(start), 500);
  IcmpEcho echo;
  ASSERT_TRUE(echo.Open());
  EXPECT_EQ(echo.Send(Address("10.9.9.9"), "x", 1, 2000), 0);
  EXPECT_EQ(echo.LastError(), ENETUNREACH);
}

// A loaded machine can hold the prober up past a probe's time anywhere, here right after the
// request to an answering address went out: the reply that came meanwhile still counts.
TEST_P(ProbeTest, AReplyThatCameWhileTheProberWasHeldUpIsTaken) {
  const testsupport::EchoPeer host("10.235.0.1/32", kOwnAddress);
  ASSERT_TRUE(host.ready()) << host.error();
  const std::string verdicts =
      testsupport::RunHeldAtSystemCall(SYS_sendto, 2, std::chrono::milliseconds(1500), [] {
        const auto results = ProbeAddresses({Address("10.235.0.1"), Address(kSilentAddress)},
                                            std::chrono::milliseconds(300));
        std::string text;
        for (const ProbeResult& r : results) {
          text += r.verdict == ProbeVerdict::Taken  ? 'T'
                  : r.verdict == ProbeVerdict::Free ? 'F'
                                                    : 'U';
        }
        return text;
      });
  EXPECT_EQ(verdicts, "TF");  // the answering address taken, the silent one free
}

// Many probes at once: each ends when its reply comes, the silent ones share one timeout, and
// every address gets its own verdict.
TEST_P(ProbeTest, ManyAddressesAreProbedTogether) {
  std::vector<std::uint32_t> addresses = {Address("127.0.0.1"), Address("10.9.9.9")};
  for (int host = 2; host < 254; ++host) addresses.push_back(Address("10.231.0.0") + host);
  addresses.push_back(Address(kOwnAddress));
  const auto start = Clock::now();
  const std::vector<ProbeResult> results =
      ProbeAddresses(addresses, std::chrono::milliseconds(500));
  const auto elapsed = MillisecondsSince(start);
  ASSERT_EQ(results.size(), addresses.size());
  EXPECT_EQ(results.front().verdict, ProbeVerdict::Taken);
  EXPECT_EQ(results[1].verdict, ProbeVerdict::Unprobed);
  EXPECT_EQ(results.back().verdict, ProbeVerdict::Taken);
  std::size_t free = 0;
  for (std::size_t i = 2; i + 1 < results.size(); ++i) {
    free += results[i].verdict == ProbeVerdict::Free ? 1 : 0;
  }
  EXPECT_EQ(free, 252u);
  // One after another they would take 252 timeouts.
  EXPECT_LT(elapsed, 5000);
}

// A plan may move many devices to addresses that answer. A raw socket sees every endpoint's
// replies, so that one endpoint's replies must not crowd out another's.
TEST_P(ProbeTest, EveryOneOfManyAnsweringAddressesIsTaken) {
  const testsupport::EchoPeer hosts("10.234.0.0/22", kOwnAddress);
  ASSERT_TRUE(hosts.ready()) << hosts.error();
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t host = 1; host < 1023; ++host)
    addresses.push_back(Address("10.234.0.0") + host);
  const std::vector<ProbeResult> results = ProbeAddresses(addresses);
  ASSERT_EQ(results.size(), addresses.size());
  std::size_t taken = 0;
  for (const ProbeResult& result : results) taken += result.verdict == ProbeVerdict::Taken ? 1 : 0;
  EXPECT_EQ(taken, addresses.size());
}

// A host whose firewall drops every echo request (most desktop firewalls do) still answers
// address resolution on its link: it holds the address. So does a host that ignores echoes
// in its kernel.
TEST_P(ProbeTest, AHostOnTheLinkThatDropsEchoesIsTaken) {
  const PeerNamespace firewalled("tvfw0", "10.240.0.1/24", "10.240.0.2/24");
  ASSERT_TRUE(firewalled.ready());
  ASSERT_TRUE(firewalled.Run(kDropEveryEcho));
  const PeerNamespace ignoring("tvig0", "10.240.1.1/24", "10.240.1.2/24");
  ASSERT_TRUE(ignoring.ready());
  ASSERT_TRUE(ignoring.Run("echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all"));
  for (const char* text : {"10.240.0.2", "10.240.1.2"}) {
    const ProbeResult result = ProbeAddress(text);
    EXPECT_EQ(result.verdict, ProbeVerdict::Taken) << text;
    EXPECT_EQ(result.evidence, ProbeEvidence::LinkAnswer) << text;
  }
  // The echoes did reach the firewall, which dropped them.
  EXPECT_NE(firewalled.Output("nft list ruleset").find("counter packets "), std::string::npos);
  EXPECT_EQ(firewalled.Output("nft list ruleset").find("counter packets 0 "), std::string::npos);
  // Next to them a spot where nobody is stays free.
  EXPECT_EQ(ProbeAddress("10.240.0.3").verdict, ProbeVerdict::Free);
}

// Behind a gateway only the echo can tell: one request lost on the way (here the first,
// dropped by the host's firewall) leaves the others to be answered.
TEST_P(ProbeTest, AHostThatLosesTheFirstEchoIsTaken) {
  const PeerNamespace host("tvlose0", "10.240.2.1/24", "10.240.2.2/24");
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.Run("ip addr add 10.241.0.7/32 dev lo && " + std::string(kDropFirstEcho)));
  ASSERT_TRUE(Shell("ip route add 10.241.0.0/24 via 10.240.2.2"));
  const ProbeResult result = ProbeAddress("10.241.0.7");
  EXPECT_EQ(result.verdict, ProbeVerdict::Taken);
  EXPECT_EQ(result.evidence, ProbeEvidence::EchoReply);
  EXPECT_NE(host.Output("nft list ruleset").find("counter packets 1 "), std::string::npos)
      << host.Output("nft list ruleset");
}

// Thousands of addresses on one link, a few hundred of them held by a real host: far more
// than the kernel's neighbour table holds (1,024 entries on a stock system, shared by every
// namespace) are resolved in all, and yet every held address is taken, every other one free,
// none is left unprobed because the table was full, and the entries being resolved at once
// stay far below the table's size all along (a computer with a larger table would not
// overflow at 2,000, so the count itself is watched).
TEST_P(ProbeTest, ThousandsOfAddressesOnALinkNeverOverflowTheNeighbourTable) {
  const PeerNamespace peer("tvmany0", "10.242.0.1/16", "10.242.0.2/16");
  ASSERT_TRUE(peer.ready());
  char batch[] = "/tmp/telvio-probe-batch-XXXXXX";
  const int fd = mkstemp(batch);
  ASSERT_GE(fd, 0);
  close(fd);
  std::vector<char> held(2000, 0);
  {
    std::ofstream out(batch);
    for (std::size_t i = 0; i < held.size(); i += 6) {  // 334 of 2,000, spread over them all
      held[i] = 1;
      out << "addr add " << FormatDottedQuad(Address("10.242.4.0") + static_cast<std::uint32_t>(i))
          << "/16 dev tvmany0p\n";
    }
  }
  const bool added = peer.Run(std::string("ip -batch ") + batch);
  unlink(batch);
  ASSERT_TRUE(added);
  std::vector<std::uint32_t> addresses;
  for (std::size_t i = 0; i < held.size(); ++i) {
    addresses.push_back(Address("10.242.4.0") + static_cast<std::uint32_t>(i));
  }
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> mostResolving{0};
  std::thread watcher([&] {
    platform::RouteTable table;
    std::vector<platform::Neighbour> entries;
    while (!stop) {
      if (table.Neighbours(&entries)) {
        std::size_t resolving = 0;
        for (const platform::Neighbour& entry : entries) {
          resolving += platform::Resolving(entry.state) ? 1 : 0;
        }
        if (resolving > mostResolving) mostResolving = resolving;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const std::vector<ProbeResult> results = ProbeAddresses(addresses);
  stop = true;
  watcher.join();
  EXPECT_LE(mostResolving.load(), 512u);
  EXPECT_GT(mostResolving.load(), 0u);
  ASSERT_EQ(results.size(), addresses.size());
  std::size_t heldTaken = 0, otherFree = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_NE(results[i].verdict, ProbeVerdict::Unprobed)
        << FormatDottedQuad(addresses[i]) << ": " << results[i].reason;
    if (held[i] != 0) {
      heldTaken += results[i].verdict == ProbeVerdict::Taken ? 1 : 0;
    } else {
      otherFree += results[i].verdict == ProbeVerdict::Free ? 1 : 0;
    }
  }
  EXPECT_EQ(heldTaken, 334u);
  EXPECT_EQ(otherFree, 2000u - 334u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProbeTest,
                         ::testing::Values(KindCase{"Raw", "1 0", IcmpEcho::Kind::Raw},
                                           KindCase{"Datagram", "0 0", IcmpEcho::Kind::Datagram}),
                         [](const ::testing::TestParamInfo<KindCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(ProbeAddressText, MalformedTextIsNeverProbed) {
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", " 127.0.0.1",
                           "127.0.0.1 ", "127.0.0.1;x", "0x7f.0.0.1", "-1.0.0.1", "127.0.0.01"}) {
    const auto start = Clock::now();
    const ProbeResult result = ProbeAddress(text);
    EXPECT_EQ(result.verdict, ProbeVerdict::Unprobed) << '"' << text << '"';
    EXPECT_EQ(result.reason, "not an IPv4 address") << '"' << text << '"';
    EXPECT_LT(MillisecondsSince(start), 500) << '"' << text << '"';
  }
  EXPECT_EQ(ProbeAddress(nullptr).verdict, ProbeVerdict::Unprobed);
}

// A raw socket sees every ICMP packet: echo traffic from the probed address that is not the
// reply to our request (someone's request, a reply to another identifier) must not count.
std::uint16_t Sum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

TEST(ProbeRawFilter, ForgedEchoTrafficFromTheProbedAddressIsIgnored) {
  std::string why;
  if (std::getenv("TELVIO_PRIVATE_NETNS") == nullptr || !platform::IsPrivateTestNamespace(&why)) {
    GTEST_SKIP() << "sends ICMP: run under tests/net/netns-run only (" << why << ")";
  }
  ASSERT_TRUE(Shell(std::string("ip link add tvforge0 type veth peer name tvforge0p && ") +
                    "ip addr add 10.232.0.1/24 dev tvforge0 && ip link set tvforge0 up && " +
                    "ip link set tvforge0p up"));
  const std::string saved = ReadRange();
  ASSERT_TRUE(WriteRange("1 0"));
  IcmpEcho echo;
  ASSERT_TRUE(echo.Open());
  ASSERT_EQ(echo.kind(), IcmpEcho::Kind::Raw);

  const int forger = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);  // IP header written by us
  ASSERT_GE(forger, 0);
  // A second raw ICMP socket proves that the forged packets do reach raw sockets.
  const int witness = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
  ASSERT_GE(witness, 0);
  std::atomic<bool> stop{false};
  std::thread forge([&] {
    std::uint16_t n = 0;
    while (!stop) {
      for (std::uint8_t type : {std::uint8_t{8}, std::uint8_t{0}}) {
        std::uint8_t packet[20 + 8 + 12] = {};
        packet[0] = 0x45;
        packet[3] = sizeof packet;
        packet[8] = 64;
        packet[9] = IPPROTO_ICMP;
        inet_pton(AF_INET, "10.232.0.2", packet + 12);  // the probed address as source
        inet_pton(AF_INET, "10.232.0.1", packet + 16);
        std::uint8_t* icmp = packet + 20;
        icmp[0] = type;
        icmp[4] = static_cast<std::uint8_t>(n >> 8);  // identifiers and sequences that walk
        icmp[5] = static_cast<std::uint8_t>(n);       // through many values
        icmp[6] = 0;
        icmp[7] = static_cast<std::uint8_t>(n % 4 + 1);
        const std::uint16_t s = Sum(icmp, 20);
        icmp[2] = static_cast<std::uint8_t>(s >> 8);
        icmp[3] = static_cast<std::uint8_t>(s);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, "10.232.0.1", &to.sin_addr);
        sendto(forger, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        n = static_cast<std::uint16_t>(n + 7919);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int replies = echo.Send(Address("10.232.0.2"), "Data Buffer", 12, 1000);
  stop = true;
  forge.join();
  close(forger);
  WriteRange(saved);
  EXPECT_EQ(replies, 0);

  int forgedSeen = 0;
  std::uint8_t buffer[256];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  while (recvfrom(witness, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                  &fromLength) > 0) {
    forgedSeen += from.sin_addr.s_addr == htonl(Address("10.232.0.2")) ? 1 : 0;
    fromLength = sizeof from;
  }
  close(witness);
  EXPECT_GT(forgedSeen, 10);
}

}  // namespace
