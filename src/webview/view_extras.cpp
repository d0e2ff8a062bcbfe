// Options of a view beyond the engine's own: rounded corners, keys taken before the engine, address
// changes and the page's request to close its window.
#include <fmt/format.h>

#include <map>
#include <set>

#include "webview/internal.h"

namespace quorvel::webview {
namespace {

// One style class per radius, its rule installed once on the display.
std::string corner_class(int radius) {
  static std::map<int, GtkCssProvider*> installed;
  std::string name = fmt::format("quorvel-corner-{}", radius);
  if (!installed.contains(radius)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GtkCssProvider* provider = gtk_css_provider_new();
    std::string css = fmt::format(".{} {{ border-radius: {}px; }}", name, radius);
    gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()));
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed[radius] = provider;  // kept for the life of the process
  }
  return name;
}

// The hardware keys held down in a view, so the keyboard's repeats can be told from new presses.
// Kept on the view's widget; emptied when the view loses the focus, since the releases go elsewhere then.
std::set<guint>& held_keys(GtkEventController* controller) {
  static GQuark quark = g_quark_from_static_string("quorvel-held-keys");
  GObject* widget = G_OBJECT(gtk_event_controller_get_widget(controller));
  auto* held = static_cast<std::set<guint>*>(g_object_get_qdata(widget, quark));
  if (!held) {
    held = new std::set<guint>();
    g_object_set_qdata_full(widget, quark, held, [](gpointer p) { delete static_cast<std::set<guint>*>(p); });
  }
  return *held;
}

void on_key_released(GtkEventControllerKey* controller, guint, guint keycode, GdkModifierType, gpointer) {
  held_keys(GTK_EVENT_CONTROLLER(controller)).erase(keycode);
}

void on_focus_left(GtkEventControllerFocus* controller, gpointer) { held_keys(GTK_EVENT_CONTROLLER(controller)).clear(); }

gboolean on_key(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType mods, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  bool repeat = !held_keys(GTK_EVENT_CONTROLLER(controller)).insert(keycode).second;
  if (!state->alive || !state->options.key_capture_handler) return FALSE;
  auto keep = state->shared_from_this();
  KeyStroke key;
  key.repeat = repeat;
  key.keyval = keyval;
  if (const char* name = gdk_keyval_name(keyval)) key.name = name;
  key.ctrl = (mods & GDK_CONTROL_MASK) != 0;
  key.shift = (mods & GDK_SHIFT_MASK) != 0;
  key.alt = (mods & GDK_ALT_MASK) != 0;
  key.super = (mods & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  return state->options.key_capture_handler(key) ? TRUE : FALSE;
}

void on_uri(GObject* object, GParamSpec*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive || !state->options.uri_changed_handler) return;
  auto keep = state->shared_from_this();
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object));
  state->options.uri_changed_handler(uri ? uri : "");
}

void on_close(WebKitWebView*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive || !state->options.close_handler) return;
  auto keep = state->shared_from_this();
  state->options.close_handler();
}

// TRUE stops the engine's own handling: the page's request is refused.
gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive || !state->options.fullscreen_request_handler) return FALSE;
  auto keep = state->shared_from_this();
  if (state->options.fullscreen_request_handler()) return FALSE;
  // Stopped here, the window stays as it is, but the engine has already let the element fill the view:
  // the page is told no by leaving it at once.
  if (state->alive)
    webkit_web_view_evaluate_javascript(state->view, "document.exitFullscreen && document.exitFullscreen().catch(() => {})",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

void connect_view_extras(ViewState& state) {
  GtkWidget* widget = GTK_WIDGET(state.view);
  const WebViewOptions& o = state.options;
  if (o.corner_radius > 0) {
    std::string name = corner_class(o.corner_radius);
    if (!name.empty()) gtk_widget_add_css_class(widget, name.c_str());
    gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
  }
  if (o.key_capture_handler) {
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), &state);
    g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), &state);
    gtk_widget_add_controller(widget, keys);
    state.controllers.push_back(keys);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "leave", G_CALLBACK(on_focus_left), &state);
    gtk_widget_add_controller(widget, focus);
    state.controllers.push_back(focus);
  }
  if (o.uri_changed_handler) g_signal_connect(widget, "notify::uri", G_CALLBACK(on_uri), &state);
  if (o.close_handler) g_signal_connect(widget, "close", G_CALLBACK(on_close), &state);
  if (o.fullscreen_request_handler)
    g_signal_connect(widget, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), &state);
}

}  // namespace quorvel::webview
