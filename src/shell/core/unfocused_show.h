// Showing a window without taking the keyboard: a browser an assistant starts, or a window it opens, comes
// up on screen while the person goes on typing where they were.
#pragma once

#include "webview/host.h"

namespace quorvel::shell {

// Maps `window` in front without asking for the focus. On X11 the window's user time is 0 before it is
// mapped, which window managers that follow EWMH read as "do not focus it"; elsewhere it is only shown, and
// the compositor decides.
void show_without_focus(webview::Window& window);

}  // namespace quorvel::shell
