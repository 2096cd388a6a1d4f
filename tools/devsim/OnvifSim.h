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
  int prefix = 24;
  std::string gateway;  // empty: the device's network with 1 as its last part
  // A SetNetworkInterfaces that waits for SystemReboot (with RebootNeeded).
  std::string pendingIp;
  int pendingPrefix = 24;
  std::string previousIp;  // before the last move (for --onvif-revert)
  bool offline = false;    // restarting: answers nothing
};

enum class OnvifAuth { Both, Digest, Token };
enum class OnvifRefusal { None, NotAuthorized, Digest401 };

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
  // The device service's user and password for the calls that change a device; without a
  // password those calls are refused.
  std::string user = "admin";
  std::string password;
  OnvifAuth auth = OnvifAuth::Both;
  OnvifRefusal refuse = OnvifRefusal::None;
  bool rebootNeeded = false;  // SetNetworkInterfaces answers RebootNeeded; SystemReboot applies it
  bool keepAddress = false;   // restarts, but at its old address
  bool revert = false;        // after coming up at the new address, goes back to the old one
  std::int64_t clockSkewS = 0;  // the device's clock ahead of the real one (negative: behind)
  std::uint32_t restartDelayMs = 1000;  // between the Bye and the Hello of a restart
  // The devices' addresses are put on (and moved between) this namespace's link interface.
  bool holdAddresses = false;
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
  void AnnounceOne(const OnvifDevice& device, bool hello);
  enum class Step { Leave, Arrive, Revert };
  void Schedule(std::size_t device, Step step, std::uint32_t afterMs);
  void RunStep(std::size_t device, Step step);
  void Hold(const std::string& ip, bool add);
  // The answer of a call that changes the device, authenticated; empty status: not such a call.
  std::string ChangeCall(OnvifDevice& device, std::size_t index, const std::string& operation,
                         const std::string& head, const std::string& body, int* status,
                         std::string* extraHeader);
  bool Authenticated(const std::string& head, const std::string& body, std::string* how);
  std::string NewNonce();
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
  std::multimap<Clock::time_point, std::pair<std::size_t, Step>> steps_;
  std::vector<std::string> nonces_;  // digest nonces issued, the latest last
  int holdIndex_ = 0;                // the interface the addresses are held on
};

}  // namespace devsim
