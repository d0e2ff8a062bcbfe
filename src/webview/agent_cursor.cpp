#include "webview/agent_cursor.h"

#include <algorithm>
#include <cmath>

#include "webview/frame_box.h"

namespace quorvel::webview {

struct AgentCursor {
  GtkWidget* box = nullptr;
  GtkWidget* area = nullptr;  // owned by the box
  GtkWidget* view = nullptr;
  bool on = false;
  bool moved = false;     // false: near the top left corner, where it starts
  double fx = 0, fy = 0;  // the point as fractions of the viewport, once moved
  bool text = false;
  gint64 pulse_start = 0;  // monotonic µs; 0 when no ring plays
  guint tick = 0;
};

namespace {

constexpr double kRingMs = 500, kShortRingMs = 150;  // the short one when animations are off
constexpr double kAccent[3] = {0x7c / 255.0, 0x4d / 255.0, 0xff / 255.0};

GQuark cursor_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-agent-cursor");
  return q;
}

double ring_ms() {
  gboolean animations = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return animations ? kRingMs : kShortRingMs;
}

void draw(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
  auto& c = *static_cast<AgentCursor*>(data);
  if (!c.on) return;
  const double x = c.moved ? c.fx * width : std::min(32.0, width / 2.0), y = c.moved ? c.fy * height : std::min(32.0, height / 2.0);
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  if (c.pulse_start != 0) {
    const double t = std::clamp((g_get_monotonic_time() - c.pulse_start) / 1000.0 / ring_ms(), 0.0, 1.0);
    cairo_save(cr);
    cairo_set_source_rgba(cr, kAccent[0], kAccent[1], kAccent[2], 0.9 * (1 - t));
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, x, y, 14 * (0.4 + 1.2 * t), 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  if (c.text) {
    cairo_rectangle(cr, x - 1, y - 10, 2, 20);
    cairo_fill(cr);
    return;
  }
  // An arrow with its tip at the point, outlined in white so it shows on any page.
  static constexpr double kArrow[][2] = {{1, 1}, {1, 17}, {5.5, 13}, {8.5, 20.5}, {11.5, 19.2}, {8.6, 12}, {15, 12}};
  cairo_save(cr);
  cairo_translate(cr, x - 1, y - 1);
  cairo_move_to(cr, kArrow[0][0], kArrow[0][1]);
  for (const auto& p : kArrow) cairo_line_to(cr, p[0], p[1]);
  cairo_close_path(cr);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

gboolean on_tick(GtkWidget* area, GdkFrameClock*, gpointer data) {
  auto& c = *static_cast<AgentCursor*>(data);
  gtk_widget_queue_draw(area);
  if (c.pulse_start != 0 && (g_get_monotonic_time() - c.pulse_start) / 1000.0 < ring_ms()) return G_SOURCE_CONTINUE;
  c.pulse_start = 0;
  c.tick = 0;
  return G_SOURCE_REMOVE;
}

void show_if_due(AgentCursor& c) {
  const bool shown = c.on && gtk_widget_get_visible(c.view) && gtk_widget_get_opacity(c.view) >= 0.5;
  gtk_widget_set_visible(c.area, shown);
  if (shown) gtk_widget_queue_draw(c.area);
}

}  // namespace

AgentCursor* agent_cursor_of(GtkWidget* box, GtkWidget* view, bool create) {
  auto* found = static_cast<AgentCursor*>(g_object_get_qdata(G_OBJECT(view), cursor_quark()));
  if (found || !create || !box || gtk_widget_get_parent(view) != box) return found;
  auto* c = new AgentCursor();
  c->box = box;
  c->view = view;
  c->area = gtk_drawing_area_new();
  // Held here as well as by the box, so the clean-up below never meets a freed widget.
  g_object_ref_sink(c->area);
  gtk_widget_set_can_target(c->area, FALSE);
  gtk_widget_set_focusable(c->area, FALSE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(c->area), draw, c, nullptr);
  gtk_widget_set_visible(c->area, FALSE);
  frame_box_put(box, c->area, frame_box_frame(view));
  // Right above its own view: a view put later (another tab) covers it as it covers the view.
  gtk_widget_insert_after(c->area, box, view);
  g_object_set_qdata_full(G_OBJECT(view), cursor_quark(), c, [](gpointer p) {
    auto* cursor = static_cast<AgentCursor*>(p);
    if (cursor->tick != 0) gtk_widget_remove_tick_callback(cursor->area, cursor->tick);
    if (gtk_widget_get_parent(cursor->area) != nullptr) frame_box_remove(cursor->box, cursor->area);
    g_object_unref(cursor->area);
    delete cursor;
  });
  return c;
}

void agent_cursor_set_on(AgentCursor& c, bool on) {
  c.on = on;
  show_if_due(c);
}

void agent_cursor_move(AgentCursor& c, double x, double y, double viewport_width, double viewport_height, bool pulse,
                       bool text) {
  if (!c.on || !std::isfinite(x) || !std::isfinite(y) || !(viewport_width > 0) || !(viewport_height > 0)) return;
  c.fx = x / viewport_width;
  c.fy = y / viewport_height;
  c.moved = true;
  c.text = text;
  if (pulse) {
    c.pulse_start = g_get_monotonic_time();
    if (c.tick == 0) c.tick = gtk_widget_add_tick_callback(c.area, on_tick, &c, nullptr);
  }
  show_if_due(c);
}

void agent_cursor_follow(GtkWidget* box, GtkWidget* view) {
  AgentCursor* c = agent_cursor_of(box, view, false);
  if (!c) return;
  frame_box_move(box, c->area, frame_box_frame(view));
  show_if_due(*c);
}

void agent_cursor_remove(GtkWidget*, GtkWidget* view) { g_object_set_qdata(G_OBJECT(view), cursor_quark(), nullptr); }

}  // namespace quorvel::webview
