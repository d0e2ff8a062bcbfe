// The window manager's frame of an X window: what stacking, moving and hit tests on the root window see.
// Xlib's macros (None, Status, Bool) clash with other headers: include this one after everything else.
#pragma once

#include <X11/Xlib.h>

namespace quorvel::shell {

// The child of the root window that holds `xid`: the window manager's frame, or the window itself.
::Window x_top_level_of(Display* dpy, ::Window xid);

}  // namespace quorvel::shell
