#pragma once
// Message boxes behind one function, so that tests can answer and record them.
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "core/platform/Types.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ICONWARNING = 0x30;

namespace platform {

class CWnd;

// Shows a modal box (QMessageBox) and answers IDOK or IDCANCEL (closing the box: IDCANCEL,
// or IDOK for an OK-only box).
int MessageBoxW(CWnd* owner, const QString& text, const QString& caption, UINT type);

struct MessageBoxCall {
  QString text;
  QString caption;
  UINT type = 0;
};

// Replaces the real box; nullptr restores it.
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Test helper: while alive, records every call and answers from `answers` in order (IDOK
// once they run out), showing nothing.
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
