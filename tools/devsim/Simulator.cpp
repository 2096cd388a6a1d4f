#include "Simulator.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/config/DottedQuad.h"
#include "core/discovery/Datagrams.h"

namespace devsim {
namespace {

constexpr std::size_t kReceiveBuffer = 65536;  // larger than any UDP datagram
constexpr int kSocketBuffer = 8 * 1024 * 1024;
constexpr auto kSendPatience = std::chrono::seconds(2);  // per datagram, then it counts lost

std::string Endpoint(const sockaddr_in& address) {
  return FormatDottedQuad(ntohl(address.sin_addr.s_addr)) + ":" +
         std::to_string(ntohs(address.sin_port));
}

std::string InterfaceName(int ifindex) {
  char name[IF_NAMESIZE] = {};
  if (ifindex <= 0 || if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr) {
    return "?";
  }
  return name;
}

// The IPv4 broadcast address of interface ifindex, 0 when it has none.
std::uint32_t InterfaceBroadcast(int ifindex) {
  std::uint32_t found = 0;
  ifaddrs* list = nullptr;
  if (ifindex <= 0 || getifaddrs(&list) != 0) return 0;
  const std::string name = InterfaceName(ifindex);
  for (const ifaddrs* a = list; a != nullptr && found == 0; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name ||
        (a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr) {
      continue;
    }
    found = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return found;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Simulator::Simulator(Options options)
    : options_(std::move(options)),
      random_(options_.seed),
      absent_(options_.devices.size()),
      onvif_(options_.onvif, &log_, options_.seed) {
  RebuildReplies();
}

bool Simulator::Present(std::size_t i, Clock::time_point now) const {
  for (const auto& [from, until] : absent_[i]) {
    if (now >= from && now < until) return false;
  }
  return true;
}

Simulator::~Simulator() {
  if (socket_ >= 0) close(socket_);
  if (signals_ >= 0) close(signals_);
}

void Simulator::RebuildReplies() {
  replies_.clear();
  replies_.reserve(options_.devices.size());
  for (const SimDevice& device : options_.devices) {
    replies_.push_back(BuildReply(device));
  }
}

bool Simulator::Open(std::string* error) {
  if (!log_.Open(options_.logPath)) {
    *error = Errno(("cannot write the log " + options_.logPath).c_str());
    return false;
  }
  if (!options_.onlyIface.empty()) {
    onlyIfindex_ = static_cast<int>(if_nametoindex(options_.onlyIface.c_str()));
    if (onlyIfindex_ == 0) {
      *error = "no interface " + options_.onlyIface + " in this namespace";
      return false;
    }
  }

  // Termination signals arrive through a descriptor, so the loop never races a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0 ||
      (signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
    *error = Errno("cannot watch for signals");
    return false;
  }
  signal(SIGPIPE, SIG_IGN);

  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    *error = Errno("cannot open a UDP socket");
    return false;
  }
  const int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Each device answers from its own address, as a real one does, although the address is not
  // on this namespace's interfaces (needs CAP_NET_ADMIN here; without it replies come from the
  // socket's address).
  setsockopt(socket_, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on);
  // Large buffers carry a burst of thousands of replies (SO_*BUFFORCE works for root only).
  for (const int option : {SO_SNDBUFFORCE, SO_RCVBUFFORCE}) {
    const int size = option == SO_RCVBUFFORCE && options_.receiveBuffer != 0
                         ? static_cast<int>(options_.receiveBuffer / 2)
                         : kSocketBuffer;
    if (setsockopt(socket_, SOL_SOCKET, option, &size, sizeof size) != 0) {
      setsockopt(socket_, SOL_SOCKET, option == SO_SNDBUFFORCE ? SO_SNDBUF : SO_RCVBUF, &size,
                 sizeof size);
    }
  }
  if (!options_.bindDevice.empty() &&
      setsockopt(socket_, SOL_SOCKET, SO_BINDTODEVICE, options_.bindDevice.c_str(),
                 static_cast<socklen_t>(options_.bindDevice.size())) != 0) {
    *error = Errno(("cannot bind to interface " + options_.bindDevice).c_str());
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.port);
  inet_pton(AF_INET, options_.bindAddress.c_str(), &local.sin_addr);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    *error = Errno(("cannot bind " + Endpoint(local)).c_str());
    return false;
  }
  return true;
}

bool Simulator::AnnounceReady(std::string* error) {
  if (!options_.readyFile.empty()) {
    const std::string temporary = options_.readyFile + ".tmp";
    {
      std::ofstream file(temporary, std::ios::trunc);
      file << "ready\n";
      if (!file.flush()) {
        *error = "cannot write " + temporary;
        return false;
      }
    }
    if (std::rename(temporary.c_str(), options_.readyFile.c_str()) != 0) {
      *error = Errno(("cannot write " + options_.readyFile).c_str());
      return false;
    }
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  return true;
}

int Simulator::Run() {
  std::string error;
  if (!Open(&error) || !onvif_.Open(options_.bindDevice, &error) || !AnnounceReady(&error)) {
    std::fprintf(stderr, "telvio-devsim: %s\n", error.c_str());
    return 1;
  }
  const auto started = Clock::now();
  for (const Options::DropOut& drop : options_.dropOuts) {
    const auto from = started + std::chrono::milliseconds(drop.fromMs);
    absent_[drop.device].emplace_back(from, drop.forMs
                                                ? from + std::chrono::milliseconds(*drop.forMs)
                                                : Clock::time_point::max());
  }
  onvif_.Hello();
  const std::vector<int> onvifFds = onvif_.Descriptors();
  std::vector<pollfd> fds;
  while (!stop_) {
    timespec wait{};
    timespec* timeout = nullptr;
    auto due = onvif_.NextDue();
    if (!pending_.empty()) due = std::min(due, pending_.begin()->first);
    if (due != Clock::time_point::max()) {
      const auto left = std::max(Clock::duration::zero(), due - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &wait;
    }
    fds.assign({{socket_, POLLIN, 0}, {signals_, POLLIN, 0}});
    for (const int fd : onvifFds) fds.push_back({fd, POLLIN, 0});
    const int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "telvio-devsim: %s\n", Errno("poll").c_str());
      return 1;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      stop_ = true;
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      ReceiveAll();
    }
    for (std::size_t i = 2; ready > 0 && i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) onvif_.Readable(fds[i].fd);
    }
    SendDue();
    onvif_.SendDue();
  }
  onvif_.Bye();
  log_.Event("exit sent=" + std::to_string(sent_) + " lost=" + std::to_string(sendFailures_));
  return 0;
}

void Simulator::ReceiveAll() {
  static std::vector<std::uint8_t> buffer(kReceiveBuffer);
  // Bounded, so that scheduled replies and signals are not starved by a flood.
  for (int round = 0; round < 256; ++round) {
    sockaddr_in from{};
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(socket_, &message, MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
      return;  // EAGAIN: drained (other errors: try again on the next wake-up)
    }
    int ifindex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        ifindex = info.ipi_ifindex;
      }
    }
    const std::size_t size = std::min(static_cast<std::size_t>(length), buffer.size());
    Handle(from, ifindex, std::span<const std::uint8_t>(buffer.data(), size));
  }
}

void Simulator::Handle(const sockaddr_in& from, int ifindex,
                       std::span<const std::uint8_t> datagram) {
  log_.Received(Endpoint(from), InterfaceName(ifindex), datagram);
  if (datagram.size() < discovery::HEADER_SIZE ||
      !std::equal(discovery::MAGIC.begin(), discovery::MAGIC.end(), datagram.begin())) {
    return;
  }
  const std::uint8_t type = datagram[discovery::TYPE_OFFSET];
  if (type != discovery::TYPE_SEARCH_REQUEST && type != discovery::TYPE_MODIFY_REQUEST) {
    return;
  }
  if (onlyIfindex_ != 0 && ifindex != onlyIfindex_) {
    log_.Event("ignored if=" + InterfaceName(ifindex));
    return;
  }
  if (type == discovery::TYPE_SEARCH_REQUEST) {
    AnswerSearch(from, ifindex);
    return;
  }
  ApplyModifyRequest(datagram);
}

void Simulator::ApplyModifyRequest(std::span<const std::uint8_t> datagram) {
  const std::string oldText =
      FieldText(datagram, discovery::modify::OLD_IP, discovery::REQUEST_FIELD_WIDTH);
  const std::string oldIp = EscapeText(oldText);
  // Only the devices that are up hear the request, and only those at oldIp take it: just
  // they are copied and rebuilt, so that a request costs little at thousands of devices.
  const auto now = Clock::now();
  std::vector<std::size_t> listening;
  std::vector<SimDevice> devices;
  for (std::size_t i = 0; i < options_.devices.size(); ++i) {
    if (options_.devices[i].ip != oldText || !Present(i, now)) continue;
    if (options_.devices[i].ignoresModify) {
      log_.Event("modify ignored oldIp=" + oldIp + " device=" + std::to_string(i + 1));
      continue;
    }
    listening.push_back(i);
    devices.push_back(options_.devices[i]);
  }
  const ModifyOutcome outcome = ApplyModify(datagram, &devices, &options_.dhcp);
  switch (outcome.kind) {
    case ModifyOutcome::kApplied: {
      std::size_t restarting = 0;
      for (std::size_t n = 0; n < listening.size(); ++n) {
        const std::size_t i = listening[n];
        if (options_.devices[i].ip == oldText && options_.restartDelayMs > 0) {
          absent_[i].emplace_back(now, now + std::chrono::milliseconds(options_.restartDelayMs));
          ++restarting;
        }
        options_.devices[i] = devices[n];
        replies_[i] = BuildReply(options_.devices[i]);
      }
      log_.Event("modify applied oldIp=" + oldIp + " devices=" + std::to_string(outcome.devices));
      if (restarting > 0) {
        log_.Event("restart devices=" + std::to_string(restarting) +
                   " ms=" + std::to_string(options_.restartDelayMs));
      }
      break;
    }
    case ModifyOutcome::kUnknownDevice:
      log_.Event("modify unknown oldIp=" + oldIp);
      break;
    case ModifyOutcome::kRejected:
      log_.Event("modify rejected oldIp=" + oldIp + " reason=" + EscapeText(outcome.reason));
      break;
  }
}

Simulator::Outgoing Simulator::Addressed(ReplyPath path, const SimDevice* device,
                                         const sockaddr_in& from, int ifindex) const {
  Outgoing out{from, {}, 0};
  if (path == ReplyPath::Unicast) return out;
  std::uint32_t to = 0xFFFFFFFFu;
  if (path == ReplyPath::Subnet) {
    const auto ip = device != nullptr ? ParseStrictDottedQuad(device->ip) : std::nullopt;
    const auto mask = device != nullptr ? ParseStrictDottedQuad(device->mask) : std::nullopt;
    to = ip && mask ? (*ip | ~*mask) : InterfaceBroadcast(ifindex);
  }
  out.to.sin_addr.s_addr = htonl(to);
  out.ifindex = ifindex;
  return out;
}

void Simulator::AnswerSearch(const sockaddr_in& from, int ifindex) {
  // The good replies with the malformed datagrams spread evenly among them.
  std::vector<std::vector<std::uint8_t>> bad;
  for (const auto& [kind, count] : options_.malformed) {
    for (std::uint32_t n = 0; n < count; ++n) {
      bad.push_back(MakeMalformed(kind, ++malformedSerial_, random_));
    }
  }
  std::vector<std::size_t> answering;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < replies_.size() && !options_.malformedOnly; ++i) {
    if (Present(i, now)) answering.push_back(i);
  }
  const std::size_t good = answering.size();
  const std::size_t total = good + bad.size();
  log_.Event("search replies=" + std::to_string(good) + " malformed=" + std::to_string(bad.size()) +
             " to=" + Endpoint(from));

  const bool immediate = options_.delayMs == 0 && options_.spreadMs == 0 && options_.jitterMs == 0;
  const auto start = Clock::now() + std::chrono::milliseconds(options_.delayMs);
  std::uniform_int_distribution<std::uint32_t> jitter(0, options_.jitterMs * 1000);
  std::size_t nextBad = 0, nextGood = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // Slot i is malformed when it is the next of bad.size() evenly placed slots.
    const bool takeBad =
        nextBad < bad.size() && (nextGood >= good || (nextBad + 1) * total <= (i + 1) * bad.size());
    Outgoing datagram;
    std::uint32_t ownDelay = 0;
    if (takeBad) {
      datagram = Addressed(options_.malformedPath, nullptr, from, ifindex);
      datagram.bytes = std::move(bad[nextBad++]);
    } else {
      const std::size_t n = answering[nextGood++];
      datagram = Addressed(options_.devices[n].replyPath, &options_.devices[n], from, ifindex);
      datagram.bytes.assign(replies_[n].begin(), replies_[n].end());
      datagram.source = ParseStrictDottedQuad(options_.devices[n].ip).value_or(0);
      ownDelay = options_.devices[n].delayMs;
    }
    if (immediate && ownDelay == 0) {
      Send(datagram);
      continue;
    }
    auto when = start + std::chrono::milliseconds(ownDelay);
    if (total > 1) {
      when += std::chrono::microseconds(std::uint64_t{options_.spreadMs} * 1000 * i / (total - 1));
    }
    if (options_.jitterMs > 0) {
      when += std::chrono::microseconds(jitter(random_));
    }
    pending_.emplace(when, std::move(datagram));
  }
}

void Simulator::SendDue() {
  const auto now = Clock::now();
  while (!pending_.empty() && pending_.begin()->first <= now) {
    Send(pending_.begin()->second);
    pending_.erase(pending_.begin());
  }
}

bool Simulator::Send(const Outgoing& datagram) {
  const auto deadline = Clock::now() + kSendPatience;
  bool ownSource = datagram.source != 0;
  for (;;) {
    iovec io{const_cast<std::uint8_t*>(datagram.bytes.data()), datagram.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&datagram.to);
    message.msg_namelen = sizeof datagram.to;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (datagram.ifindex != 0 || ownSource) {
      // Out of the interface the request came in on, as a device with one interface sends
      // a broadcast (no route is needed for that), and from the device's address.
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_ifindex = datagram.ifindex;
      if (ownSource) info.ipi_spec_dst.s_addr = htonl(datagram.source);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    const ssize_t n = sendmsg(socket_, &message, 0);
    if (n >= 0) {
      ++sent_;
      return true;
    }
    const int failure = errno;
    if (ownSource && (failure == EINVAL || failure == EADDRNOTAVAIL || failure == EPERM)) {
      // This address cannot be a source here (no privilege, or not one a host may send
      // from): the socket's own.
      ownSource = false;
      continue;
    }
    const bool transient =
        failure == EAGAIN || failure == EWOULDBLOCK || failure == ENOBUFS || failure == EINTR;
    if (!transient || Clock::now() >= deadline) {
      ++sendFailures_;
      return false;
    }
    // The queue is full for a moment: wait for room instead of dropping the reply.
    if (failure == ENOBUFS) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    } else {
      pollfd fd{socket_, POLLOUT, 0};
      poll(&fd, 1, 1);
    }
  }
}

}  // namespace devsim
