// A window whose keyboard went to no widget: GTK leaves the focus empty when the focused view is hidden,
// made unfocusable or destroyed, and every key pressed then reaches nothing until a click. The window's
// owner is told, once the change has settled, so that it gives the keyboard to a view of its choosing.
#include "webview/internal.h"

namespace quorvel::webview {
namespace {

bool keyboard_lost(const Window::Impl& impl) {
  return impl.window && gtk_window_is_active(GTK_WINDOW(impl.window)) && gtk_window_get_focus(GTK_WINDOW(impl.window)) == nullptr;
}

gboolean on_focus_lost_idle(gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->focus_lost_idle = 0;
  if (impl->focus_lost_handler && keyboard_lost(*impl)) impl->focus_lost_handler();
  return G_SOURCE_REMOVE;
}

// Asked after the change rather than inside GTK's focus change; at a higher priority than input, so the
// next key already finds the widget.
void on_focus_changed(GObject*, GParamSpec*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (!impl->focus_lost_handler || impl->focus_lost_idle != 0 || !keyboard_lost(*impl)) return;
  impl->focus_lost_idle = g_idle_add_full(G_PRIORITY_HIGH, on_focus_lost_idle, impl, nullptr);
}

}  // namespace

void connect_focus_fallback(Window::Impl& impl) {
  g_signal_connect(impl.window, "notify::focus-widget", G_CALLBACK(on_focus_changed), &impl);
  g_signal_connect(impl.window, "notify::is-active", G_CALLBACK(on_focus_changed), &impl);
}

void Window::set_focus_lost_handler(std::function<void()> handler) { impl_->focus_lost_handler = std::move(handler); }

}  // namespace quorvel::webview
