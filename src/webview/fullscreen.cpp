// A window's full screen, as the window manager grants it; the pointer's arrival at the top edge while in
// it and its leaving for a page; and the guard that keeps GTK's inspector keys for the browser.
#include "webview/internal.h"

namespace quorvel::webview {
namespace {

// Rows at the top of the window that count as its edge (a full-screen pointer stops at row 0).
constexpr double kTopEdgeRows = 2;

void on_fullscreened(GObject*, GParamSpec*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->pointer_at_top_edge = false;
  impl->top_revealed = false;
  hide_fullscreen_hint(*impl);
  // Full screen leaves the whole screen to the content: the menu bar goes while it lasts.
  if (impl->window && GTK_IS_APPLICATION_WINDOW(impl->window)) {
    auto* app_window = GTK_APPLICATION_WINDOW(impl->window);
    bool full = gtk_window_is_fullscreen(GTK_WINDOW(impl->window));
    if (full && !impl->menubar_hidden_for_fullscreen && gtk_application_window_get_show_menubar(app_window)) {
      gtk_application_window_set_show_menubar(app_window, FALSE);
      impl->menubar_hidden_for_fullscreen = true;
    } else if (!full && impl->menubar_hidden_for_fullscreen) {
      gtk_application_window_set_show_menubar(app_window, TRUE);
      impl->menubar_hidden_for_fullscreen = false;
    }
  }
  bool full = impl->window && gtk_window_is_fullscreen(GTK_WINDOW(impl->window));
  if (impl->fullscreen_handler && impl->window) impl->fullscreen_handler(full);
  if (!full) impl->page_fullscreen_site.clear();
}

// Whether the point of the window lies on a view above the content view's first (bottom) one: on a page
// rather than on the chrome beneath.
bool over_upper_view(Window::Impl& impl, double x, double y) {
  GtkWidget* picked = gtk_widget_pick(impl.window, x, y, GTK_PICK_DEFAULT);
  while (picked && gtk_widget_get_parent(picked) != impl.fixed) picked = gtk_widget_get_parent(picked);
  return picked && picked != gtk_widget_get_first_child(impl.fixed);
}

void on_motion(GtkEventControllerMotion*, double x, double y, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (!impl->window || !gtk_window_is_fullscreen(GTK_WINDOW(impl->window))) return;
  bool at_edge = y < kTopEdgeRows;
  bool arrived = at_edge && !impl->pointer_at_top_edge;
  impl->pointer_at_top_edge = at_edge;
  if (arrived && !impl->top_revealed) {
    impl->top_revealed = true;
    if (impl->top_edge_handler) impl->top_edge_handler(true);
  } else if (impl->top_revealed && !at_edge && over_upper_view(*impl, x, y)) {
    impl->top_revealed = false;
    if (impl->top_edge_handler) impl->top_edge_handler(false);
  }
}

// GTK binds Ctrl+Shift+I and Ctrl+Shift+D to its own inspector on every window (where the desktop's
// settings turn that binding on, as Debian's do), and the binding fires even while a web view handles the
// key. Both keys are the browser's (developer tools, duplicate tab), so the signal is stopped before GTK's
// handler runs, and the key goes on as not handled. GTK's inspector stays reachable the way GTK documents
// for developers, GTK_DEBUG=interactive at start.
gboolean on_enable_debugging(GtkWindow* window, gboolean, gpointer) {
  g_signal_stop_emission_by_name(window, "enable-debugging");
  return FALSE;
}

}  // namespace

void connect_window_watchers(Window::Impl& impl) {
  g_signal_connect(impl.window, "notify::fullscreened", G_CALLBACK(on_fullscreened), &impl);
  g_signal_connect(impl.window, "enable-debugging", G_CALLBACK(on_enable_debugging), nullptr);
  GtkEventController* motion = gtk_event_controller_motion_new();
  gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
  g_signal_connect(motion, "motion", G_CALLBACK(on_motion), &impl);
  gtk_widget_add_controller(impl.window, motion);
}

void Window::toggle_fullscreen() {
  GtkWindow* w = GTK_WINDOW(impl_->window);
  impl_->page_fullscreen_site.clear();  // the browser's own, not a page's
  if (gtk_window_is_fullscreen(w))
    gtk_window_unfullscreen(w);
  else
    gtk_window_fullscreen(w);
}

bool Window::is_fullscreen() const { return gtk_window_is_fullscreen(GTK_WINDOW(impl_->window)) == TRUE; }

void Window::set_fullscreen_handler(std::function<void(bool)> handler) { impl_->fullscreen_handler = std::move(handler); }

void Window::set_top_edge_handler(std::function<void(bool)> handler) { impl_->top_edge_handler = std::move(handler); }


}  // namespace quorvel::webview
