#include "core/platform/QtMessageWindow.h"

#include <QCoreApplication>
#include <QObject>

namespace platform {

QEvent::Type WindowMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

WindowMessageEvent::WindowMessageEvent(UINT msg, WPARAM wp, LPARAM lp)
    : QEvent(EventType()), message(msg), wParam(wp), lParam(lp) {}

void QtMessageWindow::SetTarget(QObject* target) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_target = target;
}

void QtMessageWindow::SyncWithPosters() const { std::lock_guard<std::mutex> lock(m_mutex); }

bool QtMessageWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  // The lock keeps the receiver from being cleared (and then deleted) while the event is
  // queued; postEvent itself is thread-safe and only queues.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_target == nullptr) {
    return false;
  }
  QCoreApplication::postEvent(m_target, new WindowMessageEvent(message, wParam, lParam));
  return true;
}

}  // namespace platform
