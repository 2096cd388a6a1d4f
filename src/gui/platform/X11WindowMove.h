#pragma once
// The window manager's move of a top-level window on X11, as a press on its caption starts
// it: the _NET_WM_MOVERESIZE request of the extended window manager hints, sent with the
// pointer's position on the root window.
#include <QPoint>
#include <cstdint>

namespace platform {

// Hands the move of window (an X window id of the toolkit's own connection) to the window
// manager, rootPoint being where the button went down, in root window pixels. False when
// the application does not run on X11 or no running window manager offers the move (a bare
// server): then nothing was sent.
bool StartWindowManagerMove(std::uint32_t window, QPoint rootPoint);

}  // namespace platform
