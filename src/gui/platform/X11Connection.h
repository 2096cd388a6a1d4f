#pragma once
// What the X11 pieces of the window layer share: the toolkit's own X connection and atom
// look-ups on a connection.
#include <xcb/xcb.h>

namespace platform {

// The toolkit's X connection, or null when the application does not run on X11.
xcb_connection_t* ToolkitConnection();

// The atom of that name, or XCB_ATOM_NONE. With onlyIfExists the server makes no new atom
// (NONE when no client ever named it).
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists = false);

}  // namespace platform
