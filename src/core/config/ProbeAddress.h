#pragma once
// Whether an address already answers an ICMP echo, that is, whether another host holds it.

// The verdict as the window's message and the command line's ping show it.
inline constexpr char kAddressTakenText[] = "Warnning!! This IP address is  existed!";
inline constexpr char kAddressAvailableText[] = "This IP address is available!";

// text: a dotted quad as ParseStrictDottedQuad reads it; anything else is never probed.
// True when an echo reply came within the 2000 ms timeout.
bool ProbeAddress(const char* text);
