#pragma once
// A message receiver for tests: records every posted message, from any thread, and lets the
// test wait for a number of them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/platform/WindowMessage.h"

namespace testsupport {

struct RecordedMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class RecordingWindow : public platform::MessageWindow {
 public:
  bool Post(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Waits until at least count messages have been recorded in all; false on timeout.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<RecordedMessage> Messages() const;
  std::size_t Count() const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_posted;
  std::vector<RecordedMessage> m_messages;
};

}  // namespace testsupport
