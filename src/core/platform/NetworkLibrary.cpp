#include "core/platform/NetworkLibrary.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_startCount{0};
}  // namespace

int WSAStartup(WORD requestedVersion, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  const unsigned major = LOBYTE(requestedVersion);
  const unsigned minor = HIBYTE(requestedVersion);
  if (major == 0) return WSAVERNOTSUPPORTED;
  const bool aboveHighest = major > 2 || (major == 2 && minor > 2);
  data->wVersion = aboveHighest ? NETWORK_HIGHEST_VERSION : requestedVersion;
  ++g_startCount;
  return 0;
}

int WSACleanup() {
  int count = g_startCount.load();
  while (count > 0) {
    if (g_startCount.compare_exchange_weak(count, count - 1)) return 0;
  }
  return -1;
}

int NetworkLibraryStartCount() { return g_startCount.load(); }

}  // namespace platform

bool IsNetworkVersion22(platform::WORD agreedVersion) {
  return platform::LOBYTE(agreedVersion) == 2 && platform::HIBYTE(agreedVersion) == 2;
}
