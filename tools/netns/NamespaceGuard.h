#pragma once
// Decides whether this process may send discovery traffic: only inside a private test
// network namespace, judged by what the namespace holds (process 1's namespace is not always
// readable in a sandbox).
#include <string>

namespace platform {

// True when every interface of this network namespace is loopback or veth and there is no
// default route (IPv4 or IPv6). On false, *why (if given) names the reason.
bool IsPrivateTestNamespace(std::string* why = nullptr);

}  // namespace platform
