#include "shell/agent/x_focus.h"

#include <gdk/x11/gdkx.h>

namespace quorvel::shell {

void take_x_focus(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!surface || !GDK_IS_X11_DISPLAY(display)) return;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  ::Window xid = gdk_x11_surface_get_xid(surface);
  ::Window focused = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focused, &revert);
  if (focused == xid) return;
  // The events that follow on this connection reach the server after the focus change. A window that is
  // not viewable yet refuses it: the error is no fault of the browser's.
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace quorvel::shell
