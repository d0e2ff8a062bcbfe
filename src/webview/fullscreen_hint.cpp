// The notice a window shows for a moment on entering full screen, above everything it holds: in full
// screen the page covers the whole window, so nothing the chrome draws can say how to leave it. The notice
// lets every pointer event through and goes after a few seconds, at the first key or click, or when full
// screen ends. The notice of a page's own full screen names its site and stays until the person moves the
// pointer or presses a key: a page could otherwise draw a browser of its own once it has gone.
#include <algorithm>
#include <cmath>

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

// The pointer moved this far (px) from where it was first seen while the notice showed: the person moved it.
constexpr double kHintPointerMove = 12;

// Every event goes on as not handled: the key or click that ends the notice still does its own work.
gboolean on_hint_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) {
    hide_fullscreen_hint(impl);
  } else if (type == GDK_MOTION_NOTIFY && impl.hint_until_moved) {
    double x = 0, y = 0;
    if (!gdk_event_get_position(event, &x, &y)) return FALSE;
    if (!impl.hint_pointer) {
      impl.hint_pointer = std::pair{x, y};
    } else if (std::abs(x - impl.hint_pointer->first) + std::abs(y - impl.hint_pointer->second) >= kHintPointerMove) {
      hide_fullscreen_hint(impl);
    }
  }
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
  impl.hint_until_moved = false;
  impl.hint_pointer.reset();
  if (impl.hint && gtk_widget_get_visible(impl.hint)) gtk_widget_set_visible(impl.hint, FALSE);
}

void Window::show_fullscreen_hint(const std::string& text, std::chrono::milliseconds shown_for) {
  Impl& impl = *impl_;
  if (!impl.window || !impl.hint || text.empty() || !gtk_window_is_fullscreen(GTK_WINDOW(impl.window))) return;
  gtk_label_set_text(GTK_LABEL(impl.hint), text.c_str());
  gtk_widget_set_visible(impl.hint, TRUE);
  if (impl.hint_timer != 0) g_source_remove(impl.hint_timer);
  impl.hint_timer = 0;
  impl.hint_pointer.reset();
  impl.hint_until_moved = shown_for <= kFullscreenHintUntilMoved;
  // Where the pointer is now: the notice goes once it has moved from here.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl.window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(impl.window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  double x = 0, y = 0;
  if (impl.hint_until_moved && surface && pointer && gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr))
    impl.hint_pointer = std::pair{x, y};
  if (!impl.hint_until_moved)
    impl.hint_timer = g_timeout_add(static_cast<guint>(shown_for.count()), on_hint_time_up, &impl);
}

void Window::set_page_fullscreen_site(std::string site) { impl_->page_fullscreen_site = std::move(site); }

const std::string& Window::page_fullscreen_site() const { return impl_->page_fullscreen_site; }

bool Window::fullscreen_hint_shown() const { return impl_->hint && gtk_widget_get_visible(impl_->hint); }

}  // namespace quorvel::webview
