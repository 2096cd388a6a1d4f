#pragma once
// Where the interface sockets' settings come from: the environment variable
// TELVIO_RECEIVE_BUFFER (window and telvio-cli), the settings file's [Network] SourcePort
// (window) and telvio-cli's options; and the check of a fixed source port.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/discovery/DiscoveryEngine.h"

namespace platform {
class AppSettings;
}

namespace discovery {

constexpr char RECEIVE_BUFFER_VARIABLE[] = "TELVIO_RECEIVE_BUFFER";
constexpr char NETWORK_SECTION[] = "Network";
constexpr char SOURCE_PORT_ENTRY[] = "SourcePort";

// Decimal bytes, 1..LARGEST_RECEIVE_BUFFER_BYTES, without leading zeros; nothing else.
std::optional<int> ParseReceiveBuffer(std::string_view text);
// Decimal port 1..65535, without leading zeros; nothing else.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// Why this port cannot be every interface socket's source port, or nothing when it can: the
// devices' own port 6789, a port another telvio process holds, a port below 1024 without the
// privilege to bind it, a port in use. Claims the port for this process (into *claim, to be
// kept as long as the port is used) and binds a probe socket to the wildcard address for the
// answer.
std::optional<std::string> SourcePortProblem(std::uint16_t port,
                                             std::shared_ptr<const platform::PortClaim>* claim);

// The window's settings: TELVIO_RECEIVE_BUFFER and [Network] SourcePort of `settings`. A bad
// value or a port that cannot be used leaves the default (the requested 4 MiB, ephemeral
// ports) and appends its reason to *problems, for the window to word; *portProblem (when
// given) also gets the reason for a SourcePort that cannot be used, for the window to show it.
SocketSettings WindowSocketSettings(const platform::AppSettings& settings,
                                    std::vector<std::string>* problems,
                                    std::string* portProblem = nullptr);

}  // namespace discovery
