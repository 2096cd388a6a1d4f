#pragma once
// A message receiver for any thread: posts a window-message event to a Qt object, whose
// event() hands it to the window procedure on the object's thread.
#include <QEvent>
#include <mutex>

#include "core/platform/Types.h"
#include "core/platform/WindowMessage.h"

class QObject;

namespace platform {

// The event that carries one (message, wParam, lParam) triple.
class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam);
  static QEvent::Type EventType();
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class QtMessageWindow : public MessageWindow {
 public:
  // Sets or clears (nullptr) the receiver; after clearing, Post answers false. Messages
  // already posted to a receiver that is deleted are dropped by Qt.
  void SetTarget(QObject* target);
  // Thread-safe, never blocks on the receiver.
  bool Post(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Orders the receiver after every Post that has finished, in terms a race detector sees
  // (Qt's own event queue already orders it, but inside an uninstrumented library).
  void SyncWithPosters() const;

 private:
  mutable std::mutex m_mutex;
  QObject* m_target = nullptr;
};

}  // namespace platform
