#include "core/config/ProbeAddress.h"

#include <cstdint>

#include "core/address/DottedQuad.h"
#include "core/platform/Icmp.h"

namespace {
constexpr char ECHO_PAYLOAD[] = "Data Buffer";  // sent with its NUL: 12 bytes
constexpr int ECHO_TIMEOUT_MS = 2000;
}  // namespace

bool ProbeAddress(const char* text) {
  const auto destination = ParseStrictDottedQuad(text != nullptr ? text : "");
  if (!destination) {
    return false;
  }
  platform::IcmpEcho echo;
  if (!echo.Open()) {
    return false;
  }
  return echo.Send(*destination, ECHO_PAYLOAD, sizeof ECHO_PAYLOAD, ECHO_TIMEOUT_MS) > 0;
}
