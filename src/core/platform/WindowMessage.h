#pragma once
// Window messages: a receiver that stands in for a window handle, and posting to it.
#include "core/platform/Types.h"

namespace platform {

// Anything that can be posted a (message, wParam, lParam) triple. Implementations must be
// safe to call from any thread and must never block.
class MessageWindow {
 public:
  virtual ~MessageWindow() = default;
  // Returns false when the message could not be queued.
  virtual bool Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

using HWND = MessageWindow*;

inline BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return window != nullptr && window->Post(message, wParam, lParam) ? TRUE : FALSE;
}

}  // namespace platform
