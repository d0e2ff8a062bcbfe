#include "shell/core/chrome_watchdog.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "webview/native.h"

namespace quorvel::shell {

ChromeLiveness::Step ChromeLiveness::tick(Instant now, bool on_screen) {
  if (!on_screen) {
    last_alive_ = now;
    return Step::Wait;
  }
  if (now - last_alive_ >= kChromeStall) return Step::Restore;
  if (asking_) return Step::Wait;
  if (at_rest(now) && last_answer_alive_ && asked_at_ && now - *asked_at_ < (worked_ ? kChromeRestProbe : kChromeQuietProbe)) {
    last_alive_ = now;
    return Step::Wait;
  }
  asking_ = true;
  worked_ = false;
  asked_at_ = now;
  ++probe_;
  return Step::Probe;
}

void ChromeLiveness::answered(bool alive, Instant now) {
  asking_ = false;
  last_answer_alive_ = alive;
  if (alive) last_alive_ = now;
}

void ChromeLiveness::restored(Instant now) {
  last_alive_ = now;
  // The new page is checked as closely as one in use.
  last_input_ = now;
  last_answer_alive_ = false;
  asking_ = false;
  worked_ = true;
  ++probe_;
}

ChromeSign read_chrome_sign(const std::string& reply) {
  ChromeSign sign;
  auto v = base::json::parse(reply, nullptr, false);
  if (!v.is_object()) return sign;
  auto alive = v.find("alive");
  sign.alive = alive != v.end() && alive->is_boolean() && alive->get<bool>();
  auto at = v.find("address");
  if (at != v.end() && at->is_array() && at->size() == 2 && (*at)[0].is_number() && (*at)[1].is_number()) {
    double x = (*at)[0].get<double>(), y = (*at)[1].get<double>();
    if (std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0) sign.address = webview::LogicalPoint{x, y};
  }
  return sign;
}

namespace {

// Settles only after the chrome has drawn a frame (kFrame, left out at rest), and only once the chrome page
// has set itself up and its script runs. The address field's centre is given when the field is drawn on top
// at that point of the chrome (a panel of the chrome's own over it is the chrome's business, not a fault).
constexpr std::string_view kFrame = R"(
await new Promise(r => requestAnimationFrame(() => r()));
)";
constexpr std::string_view kProbe = R"(
if (!(window.quorvel && typeof window.quorvel.receive === 'function')) return {alive: false};
const e = document.getElementById('address');
let address = null;
if (e) {
  const b = e.getBoundingClientRect();
  const x = b.left + b.width / 2, y = b.top + b.height / 2;
  if (b.width > 0 && b.height > 0 && x >= 0 && y >= 0 && x < innerWidth && y < innerHeight && e.contains(document.elementFromPoint(x, y)))
    address = [x, y];
}
return {alive: true, address};
)";

// Lives as long as the main loop: the chrome it watches is the browser's for its whole run.
struct Watch {
  ChromeWebView* chrome;
  std::function<void()> restore;
  ChromeLiveness liveness{std::chrono::steady_clock::now()};
  // What the last answer found in the way of a person's input, and where.
  std::optional<webview::LogicalPoint> address;
  std::string blocked_by;
  // While an answer is late: the window's frame count when it was last asked to draw the chrome.
  std::optional<uint64_t> frames_when_asked;
  // The chrome's count of work given (ChromeWebView::work) at the last tick.
  uint64_t work_seen = 0;
};

// Whether the chrome's silence can be held against it: its window is on screen and, while an answer is
// late, draws the frames it is asked for. A window that draws nothing (a compositor stops the frames of a
// window it covers) runs no requestAnimationFrame in the chrome either.
bool drawn(Watch& w) {
  webview::WebView& view = *w.chrome->view;
  if (!view.on_screen()) {
    w.frames_when_asked.reset();
    return false;
  }
  if (!w.liveness.asking()) {
    w.frames_when_asked.reset();
    return true;
  }
  bool drew = !w.frames_when_asked || view.window_frames() != *w.frames_when_asked;
  view.ask_for_frame();
  w.frames_when_asked = view.window_frames();
  return drew;
}

void take_answer(Watch& w, const base::Result<std::string>& reply) {
  auto now = std::chrono::steady_clock::now();
  if (!reply) {
    w.liveness.answered(false, now);
    return;
  }
  ChromeSign sign = read_chrome_sign(*reply);
  w.blocked_by.clear();
  if (sign.alive && sign.address) {
    w.address = sign.address;
    auto reach = w.chrome->view->input_reach(*sign.address);
    if (reach.on_screen && !reach.reached) w.blocked_by = reach.blocked_by;
  }
  w.liveness.answered(sign.alive && w.blocked_by.empty(), now);
}

gboolean on_watch_tick(gpointer data) {
  auto* w = static_cast<Watch*>(data);
  auto now = std::chrono::steady_clock::now();
  if (w->chrome->work != w->work_seen) {
    w->work_seen = w->chrome->work;
    w->liveness.gave_work();
  }
  switch (w->liveness.tick(now, drawn(*w))) {
    case ChromeLiveness::Step::Wait: break;
    case ChromeLiveness::Step::Probe: {
      uint64_t probe = w->liveness.probe();
      std::string script = w->liveness.at_rest(now) ? std::string(kProbe) : std::string(kFrame) + std::string(kProbe);
      auto st = w->chrome->view->call_async_script(std::move(script), {}, [w, probe](base::Result<std::string> reply) {
        if (w->liveness.probe() == probe) take_answer(*w, reply);
      });
      if (!st) w->liveness.answered(false, now);
      break;
    }
    case ChromeLiveness::Step::Restore: {
      long long stall = std::chrono::duration_cast<std::chrono::seconds>(kChromeStall).count();
      if (!w->blocked_by.empty())
        std::fprintf(stderr, "the browser's interface stopped getting input for %lld s (%s); starting it again\n", stall,
                     w->blocked_by.c_str());
      else
        std::fprintf(stderr, "the browser's interface stopped answering for %lld s; starting it again\n", stall);
      w->liveness.restored(now);
      w->frames_when_asked.reset();
      if (w->address) w->chrome->view->free_input(*w->address);
      w->blocked_by.clear();
      w->chrome->view->end_web_process();
      if (w->restore) w->restore();
      break;
    }
  }
  return G_SOURCE_CONTINUE;
}

// A person's keys, presses, scrolls and pointer moves anywhere in the chrome's window, seen before any
// widget takes them and passed on untouched.
gboolean on_window_input(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
      static_cast<Watch*>(data)->liveness.person_input(std::chrono::steady_clock::now());
      break;
    default: break;
  }
  return FALSE;
}

}  // namespace

void watch_chrome(ChromeWebView& chrome, std::function<void()> restore) {
  auto* w = new Watch{&chrome, std::move(restore)};
  if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(webview::native::web_view(*chrome.view)))) {
    GtkEventController* legacy = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
    g_signal_connect(legacy, "event", G_CALLBACK(on_window_input), w);
    gtk_widget_add_controller(GTK_WIDGET(root), legacy);
  }
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kChromeProbeInterval.count()), on_watch_tick, w,
                     +[](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace quorvel::shell
