#include "shell/core/chrome_watchdog.h"

#include <glib.h>

#include <cstdio>

namespace quorvel::shell {

ChromeLiveness::Step ChromeLiveness::tick(Instant now) {
  if (now - last_alive_ >= kChromeStall) return Step::Restore;
  if (asking_) return Step::Wait;
  asking_ = true;
  ++probe_;
  return Step::Probe;
}

void ChromeLiveness::answered(bool alive, Instant now) {
  asking_ = false;
  if (alive) last_alive_ = now;
}

void ChromeLiveness::restored(Instant now) {
  last_alive_ = now;
  asking_ = false;
  ++probe_;
}

namespace {

// Answers only once the chrome page has set itself up and its script runs.
constexpr std::string_view kProbe = "window.quorvel && typeof window.quorvel.receive === 'function' ? 'alive' : ''";

// Lives as long as the main loop: the chrome it watches is the browser's for its whole run.
struct Watch {
  ChromeWebView* chrome;
  std::function<void()> restore;
  ChromeLiveness liveness{std::chrono::steady_clock::now()};
};

gboolean on_watch_tick(gpointer data) {
  auto* w = static_cast<Watch*>(data);
  auto now = std::chrono::steady_clock::now();
  switch (w->liveness.tick(now)) {
    case ChromeLiveness::Step::Wait: break;
    case ChromeLiveness::Step::Probe: {
      uint64_t probe = w->liveness.probe();
      auto st = w->chrome->view->evaluate_script_with_reply(std::string(kProbe), [w, probe](const std::string& reply) {
        if (w->liveness.probe() != probe) return;
        w->liveness.answered(reply == "\"alive\"", std::chrono::steady_clock::now());
      });
      if (!st) w->liveness.answered(false, now);
      break;
    }
    case ChromeLiveness::Step::Restore:
      std::fprintf(stderr, "the browser's interface stopped answering for %lld s; starting it again\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kChromeStall).count()));
      w->liveness.restored(now);
      w->chrome->view->end_web_process();
      if (w->restore) w->restore();
      break;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_chrome(ChromeWebView& chrome, std::function<void()> restore) {
  auto* w = new Watch{&chrome, std::move(restore)};
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kChromeProbeInterval.count()), on_watch_tick, w,
                     +[](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace quorvel::shell
