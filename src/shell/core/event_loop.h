// The main loop's event source on GLib: posted BrowserEvents arrive on a base::Receiver and a GSource woken
// by g_main_context_wakeup takes them; due timers fire at the start of each pass and the source sleeps until
// the earliest deadline. Every event and timer goes through the dispatch wrapper.
#pragma once

#include <atomic>
#include <memory>

#include "base/channel.h"
#include "shell/core/context.h"
#include "shell/core/event_proxy.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace quorvel::shell {

class EventLoop {
 public:
  // Attaches the source to `main` (the thread-default context when null). Main thread only.
  explicit EventLoop(BrowserContext& ctx, GMainContext* main = nullptr);
  // Detaches the source; later posts fail and drop their events.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // A proxy bound to `instance`.
  EventProxy proxy(uint64_t instance = 0) const;
  // One pass: due timers, then every event posted so far, each through the dispatch wrapper.
  void dispatch_pending(Instant now);

  struct Shared;

 private:
  BrowserContext& ctx_;
  base::Receiver<BrowserEvent> receiver_;
  base::Sender<BrowserEvent> sender_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LoopWaker> waker_;
  GSource* source_ = nullptr;
};

}  // namespace quorvel::shell
