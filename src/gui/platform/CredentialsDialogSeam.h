#pragma once
// The test seam of the credentials dialog: tests answer and record it instead of a person, and
// nothing is shown. Nothing in the product includes it.
#include <QString>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/platform/CredentialsDialog.h"

namespace platform {

struct CredentialsCall {
  QString caption;
  QString device;
  std::string site;
  QString user;  // as prefilled
  bool remember = false;
};

// Replaces the real dialog; nullptr restores it.
using CredentialsHook = std::function<std::optional<CredentialsAnswer>(const CredentialsCall&)>;
void SetCredentialsHook(CredentialsHook hook);

// What a test answers: OK with these fields, or Cancel.
struct CredentialsReply {
  bool ok = false;
  std::string user;
  std::string password;
  bool rememberUser = false;
  bool savePassword = false;
};

// While alive, records every call and answers from `replies` in order (Cancel once they run
// out).
class ScopedCredentialsRecorder {
 public:
  explicit ScopedCredentialsRecorder(std::deque<CredentialsReply> replies = {});
  ~ScopedCredentialsRecorder();
  ScopedCredentialsRecorder(const ScopedCredentialsRecorder&) = delete;
  ScopedCredentialsRecorder& operator=(const ScopedCredentialsRecorder&) = delete;
  const std::vector<CredentialsCall>& Calls() const { return m_calls; }

 private:
  std::vector<CredentialsCall> m_calls;
  std::deque<CredentialsReply> m_replies;
};

}  // namespace platform
