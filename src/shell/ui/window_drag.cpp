/*
 * Keeps the last button press seen on the chrome view in one slot shared by the whole process, and
 * hands it to GDK when a window move is asked for. An event listener fills the slot at a press and
 * empties it at a release, so a move can start only while a press is on record. The listener has
 * to be attached before the press it is meant to catch.
 */
#include "shell/ui/window_drag.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>

#include "webview/native.h"

namespace quorvel::shell {
namespace {

struct Press {
  GdkDevice* device = nullptr;  // owned by the display, which outlives the window
  guint button = 0;
  double x = 0, y = 0;  // surface coordinates
  guint32 time = 0;
};

std::optional<Press>& held_press() {
  static std::optional<Press> press;
  return press;
}

gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS) {
    Press p;
    p.device = gdk_event_get_device(event);
    p.button = gdk_button_event_get_button(event);
    gdk_event_get_position(event, &p.x, &p.y);
    p.time = gdk_event_get_time(event);
    held_press() = p;
  } else if (type == GDK_BUTTON_RELEASE) {
    held_press().reset();
  }
  return FALSE;  // the page still gets every event
}

}  // namespace

void record_chrome_presses(webview::WebView& chrome) {
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  // The capture phase runs from the window down to the target widget, so the press is recorded
  // before the web view's own gestures can claim it.
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(on_event), nullptr);
  // The widget takes ownership of the controller here, so it needs no unref.
  gtk_widget_add_controller(GTK_WIDGET(webview::native::web_view(chrome)), legacy);
}

bool begin_window_drag(GtkWindow* window) {
  const auto& press = held_press();
  GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
  // A window that is not realized yet has no surface, and a popup's surface is no toplevel: both
  // are refused like a missing press.
  if (!press || press->device == nullptr || surface == nullptr || !GDK_IS_TOPLEVEL(surface)) {
    std::fprintf(stderr, "window drag: no pointer press to start it from\n");
    return false;
  }
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press->device, static_cast<int>(press->button), press->x, press->y,
                          press->time);
  return true;
}

}  // namespace quorvel::shell
