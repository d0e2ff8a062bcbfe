// The notice a window shows for a moment on entering full screen, above everything it holds: in full
// screen the page covers the whole window, so nothing the chrome draws can say how to leave it. The notice
// lets every pointer event through and goes after a few seconds, at the first key or click, or when full
// screen ends.
#include <algorithm>

#include "webview/internal.h"

namespace quorvel::webview {
namespace {

constexpr const char* kHintClass = "quorvel-fullscreen-hint";

void install_hint_style() {
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || !display) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  // Light text on a dark plate reads on any page; kept for the life of the process.
  static constexpr char kCss[] =
      ".quorvel-fullscreen-hint { background-color: rgba(24, 22, 28, 0.88); color: #ffffff; border-radius: 10px;"
      " padding: 12px 20px; font-size: 15px; }";
  gtk_css_provider_load_from_data(provider, kCss, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

gboolean on_hint_time_up(gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->hint_timer = 0;
  hide_fullscreen_hint(*impl);
  return G_SOURCE_REMOVE;
}

// Every event goes on as not handled: the key or click that ends the notice still does its own work.
gboolean on_hint_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN)
    hide_fullscreen_hint(*static_cast<Window::Impl*>(data));
  return FALSE;
}

}  // namespace

GtkWidget* wrap_in_hint_overlay(Window::Impl& impl, GtkWidget* content) {
  install_hint_style();
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  GtkWidget* hint = gtk_label_new(nullptr);
  gtk_widget_add_css_class(hint, kHintClass);
  gtk_widget_set_halign(hint, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(hint, GTK_ALIGN_START);
  gtk_widget_set_margin_top(hint, 28);
  gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_justify(GTK_LABEL(hint), GTK_JUSTIFY_CENTER);
  gtk_widget_set_can_target(hint, FALSE);
  gtk_widget_set_can_focus(hint, FALSE);
  gtk_widget_set_visible(hint, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), hint);
  impl.hint = hint;
  return overlay;
}

void connect_hint_dismissal(Window::Impl& impl) {
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(on_hint_window_event), &impl);
  gtk_widget_add_controller(impl.window, legacy);
}

void hide_fullscreen_hint(Window::Impl& impl) {
  if (impl.hint_timer != 0) {
    g_source_remove(impl.hint_timer);
    impl.hint_timer = 0;
  }
  if (impl.hint && gtk_widget_get_visible(impl.hint)) gtk_widget_set_visible(impl.hint, FALSE);
}

void Window::show_fullscreen_hint(const std::string& text, std::chrono::milliseconds shown_for) {
  Impl& impl = *impl_;
  if (!impl.window || !impl.hint || text.empty() || !gtk_window_is_fullscreen(GTK_WINDOW(impl.window))) return;
  gtk_label_set_text(GTK_LABEL(impl.hint), text.c_str());
  gtk_widget_set_visible(impl.hint, TRUE);
  if (impl.hint_timer != 0) g_source_remove(impl.hint_timer);
  impl.hint_timer = g_timeout_add(static_cast<guint>(std::max<int64_t>(shown_for.count(), 0)), on_hint_time_up, &impl);
}

bool Window::fullscreen_hint_shown() const { return impl_->hint && gtk_widget_get_visible(impl_->hint); }

}  // namespace quorvel::webview
