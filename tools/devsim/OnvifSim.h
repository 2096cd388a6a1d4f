#pragma once
// Simulated ONVIF devices: they answer a WS-Discovery Probe on 239.255.255.250:3702 with a
// ProbeMatch each (own EndpointReference, types, scopes, XAddrs), announce themselves with
// Hello when the simulator starts and Bye when it stops, and serve a minimal device service
// over HTTP. Real devices' quirks are options: other namespace prefixes, repeated answers, no
// XAddrs, answers from an ephemeral port.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DatagramLog.h"

namespace devsim {

struct OnvifDevice {
  std::string endpoint;  // urn:uuid:...
  std::string name;
  std::string hardware = "SIM-ONVIF";
  std::string ip;
  std::uint16_t httpPort = 80;
  std::uint8_t macLast = 0;
  bool noXAddrs = false;
};

struct OnvifOptions {
  std::uint32_t count = 0;
  std::uint32_t baseIp = 0xC0A801C8;  // 192.168.1.200
  std::string namePrefix = "Onvif";
  std::string hardware = "SIM-ONVIF";
  std::uint16_t httpPort = 80;
  std::uint32_t delayMs = 0;  // each answer waits a random time up to this
  std::uint32_t repeat = 1;   // each answer sent this many times
  bool oddPrefixes = false;   // SOAP-ENV, wsa, wsdd, tdn instead of s, a, d, dn
  bool noXAddrs = false;
  bool ephemeralPort = false;
  bool announce = true;  // Hello at start, Bye at stop
};

std::vector<OnvifDevice> GenerateOnvifDevices(const OnvifOptions& options);

class OnvifSim {
 public:
  OnvifSim(OnvifOptions options, DatagramLog* log, std::uint32_t seed);
  ~OnvifSim();
  OnvifSim(const OnvifSim&) = delete;
  OnvifSim& operator=(const OnvifSim&) = delete;

  bool Enabled() const { return !devices_.empty(); }
  // Binds the discovery socket and the HTTP listeners; `bindDevice` as the native socket's.
  bool Open(const std::string& bindDevice, std::string* error);
  void Hello() { Announce(true); }
  void Bye() { Announce(false); }
  // Descriptors to poll for input.
  std::vector<int> Descriptors() const;
  void Readable(int fd);
  // When the next scheduled answer is due; max() when none.
  std::chrono::steady_clock::time_point NextDue() const;
  void SendDue();

 private:
  using Clock = std::chrono::steady_clock;
  struct Outgoing {
    sockaddr_in to;
    std::string bytes;
    std::uint32_t source = 0;
  };
  void Announce(bool hello);
  void AnswerProbe(const sockaddr_in& from, const std::string& datagram);
  void Send(const Outgoing& out, int ifindex);
  void ServeHttp(int listener);
  std::string Envelope(const std::string& action, const std::string& header,
                       const std::string& body) const;
  std::string EndpointBody(const OnvifDevice& device, bool full) const;

  OnvifOptions options_;
  std::vector<OnvifDevice> devices_;
  DatagramLog* log_;
  std::mt19937 random_;
  int socket_ = -1;           // 3702, group member
  int ephemeral_ = -1;        // answers from a port the system chose
  std::vector<int> http_;     // one listener per port
  std::vector<int> ifindexes_;  // multicast interfaces
  std::multimap<Clock::time_point, Outgoing> pending_;
  std::uint64_t messageNumber_ = 0;
};

}  // namespace devsim
