#pragma once
// Where a top-level window really is, on X11. A reparenting window manager can place the frame
// of a new window without the synthetic ConfigureNotify that tells the client where that put it;
// the toolkit then keeps the window's position inside the frame, (0,0), as its position on
// screen, and so does every assistive technology that asks it, until the user first moves the
// window. This keeper asks the server whenever the window is mapped, reparented or configured,
// and tells the toolkit when it is wrong, as the window manager should have.
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace platform {

class X11PositionKeeper : public QAbstractNativeEventFilter {
 public:
  // Null when the application does not run on X11.
  static std::unique_ptr<X11PositionKeeper> ForWindow(QWidget* topLevel);
  ~X11PositionKeeper() override;
  X11PositionKeeper(const X11PositionKeeper&) = delete;
  X11PositionKeeper& operator=(const X11PositionKeeper&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  explicit X11PositionKeeper(QWidget* topLevel);
  void Correct();
  QPointer<QWidget> m_topLevel;
};

}  // namespace platform
