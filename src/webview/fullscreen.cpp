// A window's full screen, as the window manager grants it.
#include "webview/internal.h"

namespace quorvel::webview {

void Window::toggle_fullscreen() {
  GtkWindow* w = GTK_WINDOW(impl_->window);
  if (gtk_window_is_fullscreen(w))
    gtk_window_unfullscreen(w);
  else
    gtk_window_fullscreen(w);
}

bool Window::is_fullscreen() const { return gtk_window_is_fullscreen(GTK_WINDOW(impl_->window)) == TRUE; }

}  // namespace quorvel::webview
