#pragma once
// Whether an address already answers an ICMP echo, that is, whether another host holds it.

// text: 8-bit dotted quad. True when an echo reply came within the 2000 ms timeout.
bool ProbeAddress(const char* text);
