#pragma once
// The simulator's command line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Malformed.h"
#include "OnvifSim.h"
#include "SimDevice.h"

namespace devsim {

struct Options {
  std::string bindAddress = "0.0.0.0";
  std::uint16_t port = 6789;
  std::string bindDevice;  // SO_BINDTODEVICE: hear and answer only through this interface
  std::string onlyIface;   // answer only requests that arrived on this interface
  // The socket's receive buffer as the kernel counts it (twice what is set); 0: 16 MiB.
  std::uint32_t receiveBuffer = 0;
  std::vector<SimDevice> devices;
  // A site's life: devices restart to take a modify, drop out and come back.
  std::uint32_t restartDelayMs = 0;
  struct DropOut {
    std::size_t device = 0;              // 0-based, in device order
    std::uint32_t fromMs = 0;            // after the simulator is ready
    std::optional<std::uint32_t> forMs;  // absent: gone for good
  };
  std::vector<DropOut> dropOuts;
  DhcpPool dhcp;
  std::uint32_t delayMs = 0, jitterMs = 0, spreadMs = 0;
  std::uint32_t seed = 1;
  std::vector<std::pair<MalformedKind, std::uint32_t>> malformed;  // kind, count per search
  bool malformedOnly = false;
  ReplyPath malformedPath = ReplyPath::Unicast;  // the --reply-path default
  OnvifOptions onvif;
  std::string logPath, readyFile;
  bool allowHostNamespace = false;
  bool help = false;
};

std::string HelpText();

// False with *error on a bad option; devices are fully built (explicit ones, then generated,
// then the duplicates).
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

}  // namespace devsim
