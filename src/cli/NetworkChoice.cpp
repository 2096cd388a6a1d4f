#include "cli/NetworkChoice.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/config/DottedQuad.h"
#include "core/discovery/NetworkSettings.h"
#include "core/net/LocalAddresses.h"
#include "core/text/Printable.h"

namespace cli {
namespace {

constexpr char kLoopback[] =
    "devices never answer on loopback, and the search goes out only from the addresses of other "
    "interfaces";

// Why --interface names nothing the search can use.
std::string WhyNotUsable(const std::string& wanted, std::optional<std::uint32_t> address) {
  if (address) {
    if ((*address >> 24) == 127) return std::string("a loopback address: ") + kLoopback;
    return "not a local IPv4 address";
  }
  switch (platform::WhyUnlisted(wanted)) {
    case platform::UnlistedInterface::Missing:
      return "no such interface";
    case platform::UnlistedInterface::Loopback:
      return std::string("the loopback interface: ") + kLoopback;
    case platform::UnlistedInterface::Down:
      return "the interface is down";
    case platform::UnlistedInterface::NoIPv4Address:
      break;
  }
  return "the interface has no IPv4 address";
}

}  // namespace

NetworkChoice ChooseNetwork(const NetworkOptions& options) {
  NetworkChoice choice;
  if (options.receiveBuffer) {
    choice.settings.receiveBuffer = *options.receiveBuffer;
  } else if (const char* text = std::getenv(discovery::RECEIVE_BUFFER_VARIABLE)) {
    const auto bytes = discovery::ParseReceiveBuffer(text);
    if (!bytes) {
      choice.exitCode = EXIT_USAGE;
      choice.error = std::string(discovery::RECEIVE_BUFFER_VARIABLE) +
                     ": not a number of bytes from 1 to " +
                     std::to_string(discovery::LARGEST_RECEIVE_BUFFER_BYTES);
      return choice;
    }
    choice.settings.receiveBuffer = *bytes;
  }

  // Only --interface needs the list here: the search reads it again when it opens its sockets.
  const auto locals = options.interfaces.empty() ? std::vector<platform::LocalAddress>{}
                                                 : platform::LocalIPv4Interfaces();
  for (const std::string& wanted : options.interfaces) {
    const auto address = ParseStrictDottedQuad(wanted);
    std::size_t found = 0;
    for (const platform::LocalAddress& local : locals) {
      if (address ? local.address == *address : local.interfaceName == wanted) {
        ++found;
        auto& chosen = choice.settings.addresses;
        if (std::find(chosen.begin(), chosen.end(), local.address) == chosen.end()) {
          chosen.push_back(local.address);
        }
      }
    }
    if (found == 0) {
      choice.exitCode = EXIT_NETWORK;
      choice.error = "--interface " + Printable(wanted) + ": " + WhyNotUsable(wanted, address) +
                     "; nothing was sent";
      return choice;
    }
  }

  if (options.sourcePort != 0) {
    if (const auto problem =
            discovery::SourcePortProblem(options.sourcePort, &choice.settings.portClaim)) {
      choice.exitCode = EXIT_NETWORK;
      choice.error = "--source-port: " + *problem + "; nothing was sent";
      return choice;
    }
    choice.settings.sourcePort = options.sourcePort;
  }
  return choice;
}

}  // namespace cli
