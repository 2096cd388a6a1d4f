#include "support/EchoPeer.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/NetNs.h"

namespace testsupport {
namespace {

// The peer's link address is reached through this gateway, so that a whole prefix needs one
// neighbour entry.
constexpr char kGateway[] = "169.254.77.1";

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  }
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void PutBe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

EchoPeer::EchoPeer(const std::string& prefix, const std::string& source) {
  std::string peer;
  const std::string link = AddTestLink("", &peer);
  if (link.empty()) {
    m_error = "cannot add a link";
    return;
  }
  // A link address of its own choosing (a namespace's sysfs shows the computer's links).
  static std::atomic<int> next{0};
  char mac[18];
  std::snprintf(mac, sizeof mac, "02:00:5e:77:00:%02x", next++ & 0xFF);
  if (RunIp({"link", "set", peer, "address", mac}) != 0 ||
      RunIp({"neigh", "replace", kGateway, "lladdr", mac, "dev", link, "nud", "permanent"}) != 0 ||
      RunIp({"route", "replace", prefix, "via", kGateway, "dev", link, "onlink", "src", source}) !=
          0) {
    m_error = "cannot route " + prefix + " to " + peer;
    return;
  }
  m_ifindex = static_cast<int>(if_nametoindex(peer.c_str()));
  const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd < 0 || m_ifindex == 0) {
    m_error = std::string("cannot open a packet socket: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  // Room for a burst of requests (a thousand probes at once).
  const int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_IP);
  local.sll_ifindex = m_ifindex;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    m_error = std::string("cannot bind the packet socket: ") + std::strerror(errno);
    close(fd);
    return;
  }
  m_fd = fd;
  m_thread = std::thread([this] { Run(); });
}

EchoPeer::~EchoPeer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) close(m_fd);
}

void EchoPeer::Run() {
  std::uint8_t packet[2048];
  while (!m_stop) {
    pollfd waiter{m_fd, POLLIN, 0};
    if (poll(&waiter, 1, 50) <= 0) continue;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(m_fd, packet, sizeof packet, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 28 || from.sll_pkttype == PACKET_OUTGOING) continue;
    const auto length = static_cast<std::size_t>(got);
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (packet[0] >> 4 != 4 || header < 20 || header + 8 > length || packet[9] != IPPROTO_ICMP) {
      continue;
    }
    std::uint8_t* icmp = packet + header;
    if (icmp[0] != 8 || icmp[1] != 0) continue;  // echo requests only
    // The reply: addresses swapped, type 0, both checksums anew; identifier, sequence and
    // payload as they came.
    std::uint8_t address[4];
    std::memcpy(address, packet + 12, 4);
    std::memcpy(packet + 12, packet + 16, 4);
    std::memcpy(packet + 16, address, 4);
    packet[8] = 64;
    PutBe16(packet + 10, 0);
    PutBe16(packet + 10, Checksum(packet, header));
    icmp[0] = 0;
    PutBe16(icmp + 2, 0);
    PutBe16(icmp + 2, Checksum(icmp, length - header));
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = m_ifindex;
    to.sll_halen = from.sll_halen;
    std::memcpy(to.sll_addr, from.sll_addr, sizeof to.sll_addr);
    if (sendto(m_fd, packet, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(length)) {
      ++m_answered;
    }
  }
}

}  // namespace testsupport
