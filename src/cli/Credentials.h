#pragma once
// The user name and password of ONVIF devices, handled as a secret: from a file only its
// owner can read, from the environment (whose copy in this process is then wiped), or from
// a prompt on the terminal without echo; never from an argument, and never written anywhere.
#include <optional>
#include <string>

#include "core/onvif/Secret.h"

namespace cli {

inline constexpr char ONVIF_USER_VARIABLE[] = "TELVIO_ONVIF_USER";
inline constexpr char ONVIF_PASSWORD_VARIABLE[] = "TELVIO_ONVIF_PASSWORD";

// From the first read of a password until the process ends: no core dump, and no ptrace or
// /proc/PID/mem of this process by its own user (the kernel then wants CAP_SYS_PTRACE).
void KeepOutOfCoreDumps();

struct CredentialSource {
  std::optional<onvif::Credentials> credentials;
  std::string error;  // set when the source is refused (exit status 2); never the password
};

// From --credentials FILE (the user name on the first line, the password on the second), else
// from TELVIO_ONVIF_USER and TELVIO_ONVIF_PASSWORD; neither: nothing, without error.
CredentialSource CredentialsFromFileOrEnvironment(const std::optional<std::string>& file);

// Asks on the controlling terminal (the password without echo) when standard input is one;
// nothing otherwise. `prompt` names the device.
std::optional<onvif::Credentials> CredentialsFromTerminal(const std::string& device);

}  // namespace cli
