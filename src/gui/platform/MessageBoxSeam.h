#pragma once
// The test seam of the message boxes: tests answer and record them instead of a person, and
// nothing is shown. Nothing in the product includes it.
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "gui/platform/MessageBox.h"

namespace platform {

struct MessageBoxCall {
  QString text;
  QString caption;
  UINT type = 0;
};

// Replaces the real box; nullptr restores it.
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// While alive, records every call and answers from `answers` in order (IDOK once they run
// out).
class ScopedMessageBoxRecorder {
 public:
  explicit ScopedMessageBoxRecorder(std::deque<int> answers = {});
  ~ScopedMessageBoxRecorder();
  ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
  ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;
  const std::vector<MessageBoxCall>& Calls() const { return m_calls; }

 private:
  std::vector<MessageBoxCall> m_calls;
  std::deque<int> m_answers;
};

}  // namespace platform
