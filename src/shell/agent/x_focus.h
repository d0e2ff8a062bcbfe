// Input on the headless browser's own X display, where no window manager runs: nothing gives a window the
// keyboard focus there, so a window about to receive an agent's input takes it itself. Xlib's macros
// (None, Status, Bool) clash with other headers: include this one after everything else.
#pragma once

#include <gtk/gtk.h>

namespace quorvel::shell {

// Makes `window`'s X window the input focus of its display, unless it already is. X11 only.
void take_x_focus(GtkWindow* window);

}  // namespace quorvel::shell
