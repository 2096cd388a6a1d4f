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
  bool savePassword = false;  // saved in the desktop's secret store (kept there if found there)
};

// Asks for the credentials of the device named by `device` at `site` (user name prefilled with
// `user`, the remember box ticked by `remember`; the password is never echoed). A password that
// the desktop's secret store keeps for the site and user is prefilled, shown as bullets, with
// its save box ticked; OK with the box ticked saves the password there, unticked removes it.
// Nothing when the user cancels.
std::optional<CredentialsAnswer> AskCredentials(CWnd* owner, const QString& caption,
                                                const QString& device, const std::string& site,
                                                const QString& user, bool remember);

}  // namespace platform
