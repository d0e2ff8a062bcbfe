// Keeps a view's widget redrawn while the engine runs without accelerated compositing
// (WEBKIT_DISABLE_COMPOSITING_MODE, as on machines without a usable GPU and under Xvfb), or the view itself
// has hardware acceleration off.
//
// In that mode WebKitGTK 2.50 sometimes takes in a new frame from the web process without asking GTK to
// draw the widget again: the window then keeps showing an old frame, seen for over a minute on a loaded
// machine, until something else redraws the view (a resize, a script run in it). A redraw a few times a
// second bounds that to a moment; it costs one copy of the view's backing store each time and is not set
// up at all when the engine composites.
#include <cstdlib>
#include <cstring>

#include "webview/internal.h"

namespace quorvel::webview {
namespace {

constexpr guint kRedrawIntervalMs = 200;

bool compositing_disabled() {
  // The engine's own reading of the variable: set and not "0".
  static const bool disabled = [] {
    const char* v = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return disabled;
}

gboolean redraw_if_mapped(gpointer widget) {
  if (gtk_widget_get_mapped(GTK_WIDGET(widget))) gtk_widget_queue_draw(GTK_WIDGET(widget));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void keep_redrawn_without_compositing(GtkWidget* view, bool view_not_composited) {
  if (!(compositing_disabled() || view_not_composited) || host_windows_unseen()) return;
  // The source holds no reference: it is removed with the widget, through the quark's destroy notify.
  guint source = g_timeout_add(kRedrawIntervalMs, redraw_if_mapped, view);
  static GQuark quark = g_quark_from_static_string("quorvel-redraw-source");
  g_object_set_qdata_full(G_OBJECT(view), quark, GUINT_TO_POINTER(source),
                          [](gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); });
}

}  // namespace quorvel::webview
