#pragma once
// Whether an address already answers an ICMP echo, that is, whether another host holds it.
// Where the echo cannot be sent or no reply can be awaited, nothing is known of the address:
// that is its own verdict, never "available".
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The verdict as the window's message and the command line's ping show it.
inline constexpr char kAddressTakenText[] = "Warnning!! This IP address is  existed!";
inline constexpr char kAddressAvailableText[] = "This IP address is available!";
inline constexpr char kAddressUncheckedText[] = "This IP address could not be checked!";

// How long a probe waits for its echo reply unless told otherwise.
inline constexpr std::chrono::milliseconds ECHO_TIMEOUT{2000};

enum class ProbeVerdict {
  Taken,     // an echo reply came
  Free,      // the request went out and no reply came within the timeout
  Unprobed,  // the request could not be sent or no reply could be awaited
};

struct ProbeResult {
  ProbeVerdict verdict = ProbeVerdict::Unprobed;
  // Unprobed: why, one line ("cannot send the echo request: Network is unreachable").
  std::string reason;
};

// text: a dotted quad as ParseStrictDottedQuad reads it; anything else is never probed.
ProbeResult ProbeAddress(const char* text, std::chrono::milliseconds timeout = ECHO_TIMEOUT);

// Every address (address values) at once, the results in the same order: the requests go out
// together, each probe ends when its reply comes or its timeout passes, and the whole call
// ends when the last one has. Where the system holds back requests (a full send buffer, too
// many unresolved neighbours) the rest wait for earlier probes to end.
std::vector<ProbeResult> ProbeAddresses(const std::vector<std::uint32_t>& addresses,
                                        std::chrono::milliseconds timeout = ECHO_TIMEOUT);
