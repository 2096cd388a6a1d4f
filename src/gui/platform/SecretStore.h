#pragma once
// The desktop's secret store (the Secret Service, through libsecret), for the ONVIF password of
// one user at one site. Each call waits a few seconds at most: a store that does not answer in
// time counts as none.
#include <optional>
#include <string>

#include "core/onvif/Secret.h"

namespace platform {

// The stored password, or nothing (none stored, or no store reached: never a message).
std::optional<onvif::Secret> LookupOnvifPassword(const std::string& site, const std::string& user);

// Each says why on standard error, in one line, when it fails.
bool StoreOnvifPassword(const std::string& site, const std::string& user,
                        const onvif::Secret& password);
bool ClearOnvifPassword(const std::string& site, const std::string& user);

}  // namespace platform
