#include "support/RecordingWindow.h"

namespace testsupport {

bool RecordingWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(m_lock);
    m_messages.push_back({message, wParam, lParam});
  }
  m_posted.notify_all();
  return true;
}

bool RecordingWindow::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_posted.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

std::vector<RecordedMessage> RecordingWindow::Messages() const {
  std::lock_guard lock(m_lock);
  return m_messages;
}

std::size_t RecordingWindow::Count() const {
  std::lock_guard lock(m_lock);
  return m_messages.size();
}

void RecordingWindow::Clear() {
  std::lock_guard lock(m_lock);
  m_messages.clear();
}

}  // namespace testsupport
