#pragma once
// The dialog that asks for a device's user name and password behind one function.
#include <QString>
#include <optional>
#include <string>

#include "core/onvif/Secret.h"

namespace platform {

class CWnd;

struct CredentialsAnswer {
  onvif::Credentials credentials;
  bool rememberUser = false;
};

// Asks for the credentials of the device named by `device` (user name prefilled with `user`,
// the remember box ticked by `remember`; the password is never echoed). Nothing when the user
// cancels.
std::optional<CredentialsAnswer> AskCredentials(CWnd* owner, const QString& caption,
                                                const QString& device, const QString& user,
                                                bool remember);

}  // namespace platform
