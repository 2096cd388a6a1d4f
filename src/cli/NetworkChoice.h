#pragma once
// The network options of telvio-cli turned into socket settings: the receive buffer
// (--receive-buffer, else TELVIO_RECEIVE_BUFFER), the source port and the local addresses
// that --interface names.
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "core/discovery/DiscoveryEngine.h"

namespace cli {

struct NetworkChoice {
  discovery::SocketSettings settings;
  int exitCode = EXIT_OK;  // EXIT_USAGE or EXIT_NETWORK with `error` when it cannot be used
  std::string error;       // one line, without the program's prefix
};

NetworkChoice ChooseNetwork(const NetworkOptions& options);

}  // namespace cli
