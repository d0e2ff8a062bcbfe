#include "shell/core/event_loop.h"

#include <glib.h>

#include "shell/core/dispatch_entry.h"
#include "shell/core/routing.h"
#include "shell/core/shutdown.h"
#include "shell/core/timers.h"

namespace quorvel::shell {

struct EventLoop::Shared {
  std::atomic<bool> pending{false};
  GMainContext* context = nullptr;
  ~Shared() {
    if (context) g_main_context_unref(context);
  }
};

namespace {

struct LoopSource {
  GSource base;
  EventLoop* loop;
  BrowserContext* ctx;
  EventLoop::Shared* shared;
};

// Milliseconds until `deadline`, rounded up so a wake never comes before it; 0 when it has passed.
int timeout_until(Instant deadline, Instant now) {
  if (deadline <= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
  auto ms = (us + 999) / 1000;
  return ms > G_MAXINT ? G_MAXINT : static_cast<int>(ms);
}

gboolean source_prepare(GSource* source, gint* timeout) {
  auto* s = reinterpret_cast<LoopSource*>(source);
  *timeout = -1;
  if (s->shared->pending.load()) return TRUE;
  if (auto deadline = earliest_deadline(*s->ctx)) {
    *timeout = timeout_until(*deadline, std::chrono::steady_clock::now());
    return *timeout == 0;
  }
  return FALSE;
}

gboolean source_check(GSource* source) {
  auto* s = reinterpret_cast<LoopSource*>(source);
  if (s->shared->pending.load()) return TRUE;
  auto deadline = earliest_deadline(*s->ctx);
  return deadline && *deadline <= std::chrono::steady_clock::now();
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<LoopSource*>(source);
  s->loop->dispatch_pending(std::chrono::steady_clock::now());
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kLoopSourceFuncs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

EventLoop::EventLoop(BrowserContext& ctx, GMainContext* main) : ctx_(ctx), shared_(std::make_shared<Shared>()) {
  auto [tx, rx] = base::make_channel<BrowserEvent>();
  sender_ = std::move(tx);
  receiver_ = std::move(rx);
  shared_->context = main ? main : g_main_context_ref_thread_default();
  if (main) g_main_context_ref(main);
  waker_ = std::make_shared<LoopWaker>();
  waker_->wake = [shared = shared_] {
    shared->pending.store(true);
    g_main_context_wakeup(shared->context);
  };
  source_ = g_source_new(&kLoopSourceFuncs, sizeof(LoopSource));
  auto* s = reinterpret_cast<LoopSource*>(source_);
  s->loop = this;
  s->ctx = &ctx_;
  s->shared = shared_.get();
  g_source_set_name(source_, "quorvel-events");
  g_source_attach(source_, shared_->context);
}

EventLoop::~EventLoop() {
  g_source_destroy(source_);
  g_source_unref(source_);
  receiver_ = base::Receiver<BrowserEvent>();  // closes the channel: posts now fail
  // Wakers held by proxies keep `shared_` (and its context reference) alive; the context outlives them.
}

EventProxy EventLoop::proxy(uint64_t instance) const { return EventProxy(sender_, waker_, instance); }

void EventLoop::dispatch_pending(Instant now) {
  shared_->pending.store(false);
  fire_due_timers(ctx_, now);
  // Only the events that wait now: one that arrives meanwhile sets `pending` again and waits for the next
  // pass, so a steady stream of posts (agent requests, page reports) cannot keep input and drawing waiting.
  for (std::size_t left = receiver_.queued(); left > 0; --left) {
    auto ev = receiver_.try_recv();
    if (!ev) break;
    run_entry(ctx_, [&] {
      route_user_event(ctx_, std::move(*ev));
      if (ctx_.quit_requested) shut_down(ctx_);
      else
        for (auto& step : ctx_.after_event_steps) step(ctx_);
    });
  }
}

}  // namespace quorvel::shell
