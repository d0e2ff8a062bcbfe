#include "shell/agent/native_click.h"

#include <cmath>

#include "shell/core/tab_access.h"
#include "shell/core/webkit_page_view.h"
#include "tabs/model.h"
#include "webview/native.h"

// After everything else: Xlib's macros (None, Status, Bool) clash with other headers.
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#include "shell/agent/x_focus.h"
#include "shell/core/x_top_level.h"

namespace quorvel::shell {
namespace {

using Kind = NativeClickResult::Kind;

constexpr unsigned long kEventSpacingMs = 1;
// How long after a click the pointer goes back to where the person left it.
constexpr guint kPointerBackDelayMs = 300;

NativeClickResult not_performed() { return {Kind::NotPerformed, {}}; }

// Where a pointer move ahead of a click found the person's pointer, and where it put it: the click at
// that point puts the pointer back there.
struct PointerHome {
  int x = 0, y = 0, moved_x = 0, moved_y = 0;
  bool set = false;
};
PointerHome& pointer_home() {
  static PointerHome home;
  return home;
}
NativeClickResult refused(std::string_view text) { return {Kind::Refused, std::string(text)}; }

}  // namespace

std::optional<MappedPoint> map_click_point(const ClickPoint& p, double bounds_width, double bounds_height, bool flipped) {
  for (double v : {p.x, p.y, p.viewport_width, p.viewport_height, bounds_width, bounds_height})
    if (!std::isfinite(v)) return std::nullopt;
  if (!(p.viewport_width > 0) || !(p.viewport_height > 0) || !(bounds_width > 1) || !(bounds_height > 1))
    return std::nullopt;
  if (!(p.x >= 0 && p.x < p.viewport_width && p.y >= 0 && p.y < p.viewport_height)) return std::nullopt;
  double fx = p.x / p.viewport_width;
  double fy = p.y / p.viewport_height;
  if (!flipped) fy = 1 - fy;
  return MappedPoint{fx * bounds_width, fy * bounds_height};
}

NativeClickResult native_click_in_view(webview::WebView& view, const ClickPoint& point, bool own_display, bool move_only) {
  GtkWidget* widget = GTK_WIDGET(webview::native::web_view(view));
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!root || !GTK_IS_WINDOW(root)) return not_performed();
  GtkWindow* window = GTK_WINDOW(root);
  // A held view is drawn faintly and takes no input: a click would land beneath it.
  if (!gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
      view.is_held())
    return not_performed();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return not_performed();
  if (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) return not_performed();
  double width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (width <= 1 || height <= 1) return not_performed();
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return not_performed();  // no way to send input on Wayland
  // On a display of our own no window manager hands out the focus: the window takes it, so what the
  // click focuses takes the keys that follow.
  if (own_display) take_x_focus(window);
  else if (!gtk_window_is_active(window)) return not_performed();

  auto mapped = map_click_point(point, width, height);
  if (!mapped) return refused(kClickOutsideViewport);
  graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(mapped->x), static_cast<float>(mapped->y)), at;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(window), &in, &at)) return refused(kClickNoTarget);
  // What the window shows at that point must be the page view (or a part of it), not a view above it.
  GtkWidget* hit = gtk_widget_pick(GTK_WIDGET(window), at.x, at.y, GTK_PICK_DEFAULT);
  if (!hit || (hit != widget && !gtk_widget_is_ancestor(hit, widget))) return refused(kClickNoTarget);

  Display* dpy = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) return not_performed();
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  int scale = gdk_surface_get_scale_factor(surface);
  ::Window xid = gdk_x11_surface_get_xid(surface);
  ::Window x_root = DefaultRootWindow(dpy);
  int rx = 0, ry = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(dpy, xid, x_root, static_cast<int>(std::floor((at.x + sx) * scale)),
                             static_cast<int>(std::floor((at.y + sy) * scale)), &rx, &ry, &child))
    return not_performed();
  // A point off the screen would be pressed at its edge instead.
  if (rx < 0 || ry < 0 || rx >= DisplayWidth(dpy, DefaultScreen(dpy)) || ry >= DisplayHeight(dpy, DefaultScreen(dpy)))
    return not_performed();
  // The topmost window at that root point must be ours, or the click would land in another one.
  int dx = 0, dy = 0;
  ::Window top = 0;
  XTranslateCoordinates(dpy, x_root, x_root, rx, ry, &dx, &dy, &top);
  if (top != x_top_level_of(dpy, xid)) return not_performed();

  ::Window pr = 0, pc = 0;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  bool had_pointer = XQueryPointer(dpy, x_root, &pr, &pc, &px, &py, &wx, &wy, &mask);
  PointerHome& home = pointer_home();
  if (move_only) {
    // A pointer already there still arrives, from a pixel beside: the page sees it come as it would see a
    // person's, and has done what it does on that before the press is judged.
    if (had_pointer && px == rx && py == ry) XTestFakeMotionEvent(dpy, -1, rx > 0 ? rx - 1 : rx + 1, ry, CurrentTime);
    XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
    XSync(dpy, False);
    if (GdkFrameClock* clock = gdk_surface_get_frame_clock(surface))
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
    home = PointerHome{px, py, rx, ry, had_pointer};
    return {Kind::Clicked, {}, true};
  }
  // The move ahead of this click found the person's pointer elsewhere: that is where it goes back to.
  if (home.set && had_pointer && px == home.moved_x && py == home.moved_y && px == rx && py == ry) {
    px = home.x;
    py = home.y;
  }
  home.set = false;
  // Press and release at the same point; the pointer goes back only once the page has had the release
  // (a move back right after it can reach the page first and take the release away from the element).
  // A millisecond apart, so no two of them carry the same time.
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, kEventSpacingMs);
  XTestFakeButtonEvent(dpy, 1, False, kEventSpacingMs);
  XSync(dpy, False);
  // The toolkit hands input on at its next frame: one is asked for, or a window with nothing to draw
  // would keep the click until something else wakes it.
  if (GdkFrameClock* clock = gdk_surface_get_frame_clock(surface))
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
  // Nobody else's pointer is on our own display: it stays where the click left it, as a person's would.
  if (!own_display && had_pointer && (px != rx || py != ry)) {
    struct Back {
      GdkDisplay* display;
      int x, y, from_x, from_y;
    };
    g_object_ref(display);
    g_timeout_add_full(G_PRIORITY_DEFAULT, kPointerBackDelayMs, +[](gpointer data) -> gboolean {
      auto* back = static_cast<Back*>(data);
      Display* d = gdk_x11_display_get_xdisplay(back->display);
      ::Window r = 0, c = 0;
      int x = 0, y = 0, wx2 = 0, wy2 = 0;
      unsigned m = 0;
      // Only a pointer still where the click left it: the person may have moved it since.
      if (XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx2, &wy2, &m) && x == back->from_x && y == back->from_y) {
        XTestFakeMotionEvent(d, -1, back->x, back->y, CurrentTime);
        XFlush(d);
      }
      return G_SOURCE_REMOVE;
    }, new Back{display, px, py, rx, ry}, +[](gpointer data) {
      auto* back = static_cast<Back*>(data);
      g_object_unref(back->display);
      delete back;
    });
  }
  return {Kind::Clicked, {}};
}

NativeClickResult native_click_in_page(BrowserContext& ctx, TabId tab, const ClickPoint& point, bool move_only) {
  tabs::TabModel* model = tab_model(ctx);
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (!entry || !entry->webview) return {Kind::PageUnavailable, {}};
  auto* page = dynamic_cast<WebKitPageView*>(entry->webview.get());
  if (!page) return not_performed();
  return native_click_in_view(page->web_view(), point, ctx.headless, move_only);
}

}  // namespace quorvel::shell
