// Keeps a view's widget showing the engine's last frame while the engine runs without accelerated
// compositing (WEBKIT_DISABLE_COMPOSITING_MODE, as on machines without a usable GPU and under Xvfb), or the
// view itself has hardware acceleration off.
//
// In that mode WebKitGTK 2.50 has been seen to take in a new frame from the web process without asking GTK
// to draw the widget again: the window then kept showing an old frame until something else redrew the view
// (a resize, a script run in it). A redraw on a timer bounded that to a moment, but it kept the window
// painting the whole view in software all day at rest. The view is redrawn instead only after its window
// painted for a reason of its own (the page or the chrome changed, input, a resize): twice, a moment and a
// second later, which takes in a frame that came at the end of the change without the engine asking. A
// window where nothing changes is not drawn at all, and the redraws of ours never lead to more of them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "webview/internal.h"

namespace quorvel::webview {
namespace {

// The redraws after a paint of the window's own: how long after it, in turn.
constexpr guint kFollowUpMs[] = {200, 1000};

bool compositing_disabled() {
  // The engine's own reading of the variable: set and not "0".
  static const bool disabled = [] {
    const char* v = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return disabled;
}

// One per frame clock (a window's): the views redrawn after its paints, and where the follow-ups stand.
struct Followers {
  GdkFrameClock* clock = nullptr;
  std::vector<GtkWidget*> views;  // weak: each view takes itself out when it goes
  guint timer = 0;
  std::size_t next = 0;  // the follow-up the timer runs: an index into kFollowUpMs
  bool ours = false;     // the paint to come was asked for by a follow-up
  gulong handler = 0;
};

GQuark followers_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-redraw-followers");
  return q;
}
GQuark clock_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-redraw-clock");
  return q;
}

gboolean follow_up(gpointer data) {
  auto* f = static_cast<Followers*>(data);
  f->timer = 0;
  bool asked = false;
  for (GtkWidget* view : f->views) {
    if (!gtk_widget_get_mapped(view)) continue;
    gtk_widget_queue_draw(view);
    asked = true;
  }
  if (asked) {
    f->ours = true;
    ++f->next;
  }
  return G_SOURCE_REMOVE;
}

void arm(Followers& f, std::size_t step) {
  if (f.timer) g_source_remove(f.timer);
  f.timer = 0;
  f.next = step;
  if (step < std::size(kFollowUpMs)) f.timer = g_timeout_add(kFollowUpMs[step], follow_up, &f);
}

void after_paint(GdkFrameClock*, gpointer data) {
  auto* f = static_cast<Followers*>(data);
  if (f->ours) {
    // The follow-up's own paint: the next follow-up, or none after the last.
    f->ours = false;
    arm(*f, f->next);
    return;
  }
  arm(*f, 0);
}

void free_followers(gpointer data) {
  auto* f = static_cast<Followers*>(data);
  if (f->timer) g_source_remove(f->timer);
  delete f;
}

Followers& followers_of(GdkFrameClock* clock) {
  if (auto* f = static_cast<Followers*>(g_object_get_qdata(G_OBJECT(clock), followers_quark()))) return *f;
  auto* f = new Followers;
  f->clock = clock;
  f->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), f);
  // The clock goes with its window's surface: its handler and timer go with it.
  g_object_set_qdata_full(G_OBJECT(clock), followers_quark(), f, free_followers);
  return *f;
}

void leave_clock(GtkWidget* view) {
  auto* clock = static_cast<GdkFrameClock*>(g_object_get_qdata(G_OBJECT(view), clock_quark()));
  if (!clock) return;
  if (auto* f = static_cast<Followers*>(g_object_get_qdata(G_OBJECT(clock), followers_quark())))
    std::erase(f->views, view);
  g_object_steal_qdata(G_OBJECT(view), clock_quark());
  g_object_unref(clock);
}

// A realized view joins its window's clock; an unrealized one leaves it (a view moves between windows by
// being unrealized and realized again).
void on_realize(GtkWidget* view, gpointer) {
  leave_clock(view);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(view);
  if (!clock) return;
  g_object_set_qdata(G_OBJECT(view), clock_quark(), g_object_ref(clock));
  Followers& f = followers_of(clock);
  f.views.push_back(view);
  arm(f, 0);
}

void on_unrealize(GtkWidget* view, gpointer) { leave_clock(view); }

}  // namespace

void keep_redrawn_without_compositing(GtkWidget* view, bool view_not_composited) {
  if (!(compositing_disabled() || view_not_composited) || host_windows_unseen()) return;
  g_signal_connect(view, "realize", G_CALLBACK(on_realize), nullptr);
  g_signal_connect(view, "unrealize", G_CALLBACK(on_unrealize), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_unrealize), nullptr);
  if (gtk_widget_get_realized(view)) on_realize(view, nullptr);
}

}  // namespace quorvel::webview
