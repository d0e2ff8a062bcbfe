#include "shell/core/unfocused_show.h"

#include "webview/native.h"

// After everything else: Xlib's macros (None, Status, Bool) clash with other headers.
#include <gdk/x11/gdkx.h>

namespace quorvel::shell {

void show_without_focus(webview::Window& window) {
  GtkWidget* widget = GTK_WIDGET(webview::native::window(window));
  // The user time must be on the window before the window manager sees it mapped.
  gtk_widget_realize(widget);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget)); surface && GDK_IS_X11_SURFACE(surface))
    gdk_x11_surface_set_user_time(surface, 0);
  // Shown, not presented: presenting asks for the focus.
  gtk_widget_set_visible(widget, TRUE);
}

}  // namespace quorvel::shell
