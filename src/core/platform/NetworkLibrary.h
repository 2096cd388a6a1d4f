#pragma once
// Start and stop of the network library. Sockets need no start-up on Linux; the calls keep
// their shape (a requested version word, an agreed version, a start count) so the application
// object reads as designed and tests can see that every start was matched by a cleanup.
#include <cstdint>

namespace platform {

using WORD = std::uint16_t;

constexpr WORD MAKEWORD(unsigned low, unsigned high) {
  return static_cast<WORD>((low & 0xFFu) | ((high & 0xFFu) << 8));
}
constexpr unsigned LOBYTE(WORD w) { return w & 0xFFu; }
constexpr unsigned HIBYTE(WORD w) { return (w >> 8) & 0xFFu; }

constexpr WORD NETWORK_HIGHEST_VERSION = MAKEWORD(2, 2);
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSAEFAULT = 10014;

struct WSADATA {
  WORD wVersion = 0;  // the version the caller is to use: major in the low byte
};

// 0 on success, with the agreed version in data; an error code otherwise. Versions above 2.2
// are answered with 2.2, lower ones from 1.0 up with the version asked for.
int WSAStartup(WORD requestedVersion, WSADATA* data);
// 0 when it matched a start, -1 when nothing was started.
int WSACleanup();
// Starts not yet matched by a cleanup.
int NetworkLibraryStartCount();

}  // namespace platform

// The tool works only with the library version 2.2: both bytes of the agreed version are 2.
bool IsNetworkVersion22(platform::WORD agreedVersion);
