#pragma once
// Whether another host holds an address: it answers one of several ICMP echoes, it is this
// computer's own, it answers an echo with an ICMP error of its own, or, on a local link, it
// answered address resolution (ARP) even when it drops echoes. "Free" is only ever the
// absence of all of these after every echo went out. Where an echo cannot be sent, or an
// error came back for it, nothing is known of the address: that is its own verdict, never
// "available".
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The verdict as the window's message and the command line's ping show it.
inline constexpr char kAddressTakenText[] = "Warnning!! This IP address is  existed!";
inline constexpr char kAddressAvailableText[] = "This IP address is available!";
inline constexpr char kAddressUncheckedText[] = "This IP address could not be checked!";

// How long a probe waits for its echo replies unless told otherwise.
inline constexpr std::chrono::milliseconds ECHO_TIMEOUT{2000};
// Echo requests per probe, spread over the first half of the timeout: one lost request or
// reply (a busy kernel, a host that rate-limits ICMP) does not make an address free.
inline constexpr int ECHOES_PER_PROBE = 3;

enum class ProbeVerdict {
  Taken,     // some host holds the address (see ProbeEvidence)
  Free,      // every echo went out and nothing answered within the timeout
  Unprobed,  // an echo could not be sent, or an error came back for it: nothing is known
};

enum class ProbeEvidence {
  None,
  EchoReply,     // an echo reply came
  ThisComputer,  // the address is one of this computer's own
  HostError,     // the host at the address answered the echo with an ICMP error
  LinkAnswer,    // on a local link, a host answered address resolution for it
};

struct ProbeResult {
  ProbeVerdict verdict = ProbeVerdict::Unprobed;
  // Unprobed: why, one line ("cannot send the echo request: Network is unreachable").
  std::string reason;
  ProbeEvidence evidence = ProbeEvidence::None;  // Taken: what showed it
};

// "a host answers an ICMP echo there" and the like: what showed a taken address, for messages.
std::string EvidenceText(ProbeEvidence evidence);

// text: a dotted quad as ParseStrictDottedQuad reads it; anything else is never probed.
ProbeResult ProbeAddress(const char* text, std::chrono::milliseconds timeout = ECHO_TIMEOUT);

// Every address (address values) at once, the results in the same order: the probes run
// together, each ends when something answers or its timeout passes (later when its echoes
// went out late: the last one always has half the timeout), and the whole call ends when the
// last one has. Probes of addresses on a local link are paced so that the kernel's neighbour
// table, shared by every namespace, never fills: at most a quarter of its size is being
// resolved at once and at most half was added in the last few seconds. Where the system holds
// back a request (a full send buffer) it is sent again until the timeout has passed.
std::vector<ProbeResult> ProbeAddresses(const std::vector<std::uint32_t>& addresses,
                                        std::chrono::milliseconds timeout = ECHO_TIMEOUT);
