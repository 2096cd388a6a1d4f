#pragma once
// The simulator's socket loop: receives requests, schedules replies, applies modifies.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "DatagramLog.h"
#include "OnvifSim.h"
#include "Options.h"

namespace devsim {

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the log and the socket, announces readiness and serves until SIGTERM or SIGINT.
  // Returns the process exit code.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Outgoing {
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
    int ifindex = 0;  // leave through this interface (broadcast paths); 0: by the routes
    std::uint32_t source = 0;  // the device's own address as the source; 0: the socket's
  };

  bool Open(std::string* error);
  bool AnnounceReady(std::string* error);
  void ReceiveAll();
  void Handle(const sockaddr_in& from, int ifindex, std::span<const std::uint8_t> datagram);
  void AnswerSearch(const sockaddr_in& from, int ifindex);
  // The destination and interface of a reply on `path` to a request from `from` that came in
  // through ifindex; `device` is null for a malformed datagram.
  Outgoing Addressed(ReplyPath path, const SimDevice* device, const sockaddr_in& from,
                     int ifindex) const;
  void SendDue();
  bool Send(const Outgoing& datagram);
  void RebuildReplies();
  // Whether device i answers now: not restarting, not dropped out.
  bool Present(std::size_t i, Clock::time_point now) const;
  void ApplyModifyRequest(std::span<const std::uint8_t> datagram);

  Options options_;
  DatagramLog log_;
  int socket_ = -1;
  int signals_ = -1;
  int onlyIfindex_ = 0;
  bool stop_ = false;
  std::mt19937 random_;
  std::uint32_t malformedSerial_ = 0;
  std::vector<discovery::SearchReply> replies_;  // one per device, rebuilt after a modify
  std::multimap<Clock::time_point, Outgoing> pending_;
  // Per device, the times [from, until) in which it answers nothing.
  std::vector<std::vector<std::pair<Clock::time_point, Clock::time_point>>> absent_;
  std::uint64_t sent_ = 0, sendFailures_ = 0;
  OnvifSim onvif_;
};

}  // namespace devsim
