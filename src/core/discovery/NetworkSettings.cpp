#include "core/discovery/NetworkSettings.h"

#include <cstdlib>

#include "core/net/Net.h"
#include "core/settings/AppSettings.h"
#include "core/text/Decimal.h"
#include "core/text/Printable.h"

namespace discovery {
std::optional<int> ParseReceiveBuffer(std::string_view text) {
  const auto value = ParseDecimalCount(text, LARGEST_RECEIVE_BUFFER_BYTES);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  const auto value = ParseDecimalCount(text, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::string> SourcePortProblem(std::uint16_t port,
                                             std::shared_ptr<const platform::PortClaim>* claim) {
  const std::string name = "port " + std::to_string(port);
  if (port == DISCOVERY_PORT) return name + " is the devices' own port";
  platform::PortClaim::Result result;
  bool fresh = false;
  auto claimed = platform::PortClaim::Claim(port, &result, &fresh);
  if (result == platform::PortClaim::Result::HeldElsewhere) {
    return name + " is in use by another telvio process";
  }
  *claim = claimed;
  // Already ours: our own sockets may hold it.
  if (claimed && !fresh) return std::nullopt;
  const platform::SOCKET probe = platform::OpenUdpSocket();
  if (probe == platform::INVALID_SOCKET) return "cannot open a UDP socket";
  const platform::BindError error =
      platform::BindWithReason(probe, platform::INADDR_ANY_VALUE, port);
  platform::closesocket(probe);
  if (error != platform::BindError::None) claim->reset();
  switch (error) {
    case platform::BindError::None:
      return std::nullopt;
    case platform::BindError::InUse:
      return name + " is in use";
    case platform::BindError::Denied:
      return name + " is below 1024 and needs privilege";
    default:
      return "cannot bind " + name;
  }
}

SocketSettings WindowSocketSettings(const platform::AppSettings& appSettings,
                                    std::vector<std::string>* problems,
                                    std::string* portProblem) {
  SocketSettings settings;
  if (const char* text = std::getenv(RECEIVE_BUFFER_VARIABLE); text != nullptr) {
    if (const auto bytes = ParseReceiveBuffer(text)) {
      settings.receiveBuffer = *bytes;
    } else {
      problems->push_back(std::string(RECEIVE_BUFFER_VARIABLE) +
                          ": not a number of bytes from 1 to " +
                          std::to_string(LARGEST_RECEIVE_BUFFER_BYTES) +
                          "; asking for the default");
    }
  }
  const std::optional<std::string> value =
      appSettings.GetProfileString(NETWORK_SECTION, SOURCE_PORT_ENTRY);
  if (!value || value->empty()) return settings;
  const auto port = ParsePort(*value);
  std::optional<std::string> problem;
  if (!port) {
    problem = "not a port from 1 to 65535";
  } else {
    problem = SourcePortProblem(*port, &settings.portClaim);
  }
  if (problem) {
    const std::string line = std::string("[") + NETWORK_SECTION + "] " + SOURCE_PORT_ENTRY +
                             "=" + Printable(*value) + ": " + *problem +
                             "; using ports the system chooses";
    problems->push_back(line);
    if (portProblem != nullptr) *portProblem = line;
  } else {
    settings.sourcePort = *port;
  }
  return settings;
}

}  // namespace discovery
