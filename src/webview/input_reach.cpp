// Whether a person's input reaches a view at a point of its own: nothing laid over it there and the view
// itself taking input; and the repair that takes such things away.
#include "webview/internal.h"

namespace quorvel::webview {
namespace {

bool shown_on_screen(GtkWidget* view) {
  GtkRoot* root = gtk_widget_get_root(view);
  if (!root || !gtk_widget_get_mapped(view) || !gtk_widget_get_mapped(GTK_WIDGET(root))) return false;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(root));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
}

bool inside(GtkWidget* w, GtkWidget* ancestor) {
  for (; w; w = gtk_widget_get_parent(w))
    if (w == ancestor) return true;
  return false;
}

// The sibling of the view (another child of its parent) that a click at `point` of the view would land on
// instead of it. What lies above the parent (the full-screen notice) is meant to be there for a moment.
GtkWidget* cover_at(GtkWidget* view, LogicalPoint point) {
  GtkRoot* root = gtk_widget_get_root(view);
  double wx = 0, wy = 0;
  if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(root), point.x, point.y, &wx, &wy)) return nullptr;
  GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(root), wx, wy, GTK_PICK_DEFAULT);
  if (!picked || inside(picked, view)) return nullptr;
  GtkWidget* parent = gtk_widget_get_parent(view);
  for (GtkWidget* w = picked; w; w = gtk_widget_get_parent(w))
    if (gtk_widget_get_parent(w) == parent) return w;
  return nullptr;
}

std::string name_of(GtkWidget* w) { return G_OBJECT_TYPE_NAME(w); }

}  // namespace

WebView::InputReach WebView::input_reach(LogicalPoint point) const {
  InputReach r;
  if (!on_main_thread()) return r;
  GtkWidget* view = GTK_WIDGET(inner_->view.get());
  if (!shown_on_screen(view)) return r;
  r.on_screen = true;
  if (!gtk_widget_is_sensitive(view)) r.blocked_by = "the view is insensitive";
  else if (!gtk_widget_get_can_target(view)) r.blocked_by = "the view takes no pointer input";
  if (!r.blocked_by.empty()) return r;
  if (GtkWidget* cover = cover_at(view, point)) {
    r.blocked_by = name_of(cover) + " laid over it";
    return r;
  }
  r.reached = true;
  return r;
}

bool WebView::on_screen() const { return on_main_thread() && shown_on_screen(GTK_WIDGET(inner_->view.get())); }

uint64_t WebView::window_frames() const {
  if (!on_main_thread()) return 0;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(inner_->view.get()));
  return clock ? static_cast<uint64_t>(gdk_frame_clock_get_frame_counter(clock)) : 0;
}

void WebView::ask_for_frame() {
  if (on_main_thread()) gtk_widget_queue_draw(GTK_WIDGET(inner_->view.get()));
}

void WebView::free_input(LogicalPoint point) {
  if (!on_main_thread()) return;
  GtkWidget* view = GTK_WIDGET(inner_->view.get());
  gtk_widget_set_sensitive(view, TRUE);
  gtk_widget_set_can_target(view, TRUE);
  // A sibling left over the view's own spot is hidden; the owner of a view that should show there (a page
  // at its place) shows it again as it lays its views out.
  if (!shown_on_screen(view)) return;
  for (int i = 0; i < 8; ++i) {
    GtkWidget* cover = cover_at(view, point);
    if (!cover) break;
    gtk_widget_set_visible(cover, FALSE);
  }
}

}  // namespace quorvel::webview
