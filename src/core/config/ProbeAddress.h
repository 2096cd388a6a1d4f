#pragma once
// Whether an address already answers an ICMP echo, that is, whether another host holds it.

// text: a dotted quad as ParseStrictDottedQuad reads it; anything else is never probed.
// True when an echo reply came within the 2000 ms timeout.
bool ProbeAddress(const char* text);
