// The handle that any thread uses to post into the main loop. A proxy belongs to one browser instance:
// everything posted through it except the chrome's own messages is wrapped in a Scoped event with that
// instance, so it is handled there, and dropped when that instance no longer exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/channel.h"
#include "shell/core/events.h"
#include "store/db_thread.h"

namespace quorvel::shell {

// Wakes the main loop after a post (g_main_context_wakeup in the browser; a counter in tests).
struct LoopWaker {
  std::function<void()> wake;
};

class EventProxy {
 public:
  EventProxy() = default;
  EventProxy(base::Sender<BrowserEvent> sender, std::shared_ptr<const LoopWaker> waker, uint64_t instance)
      : sender_(std::move(sender)), waker_(std::move(waker)), instance_(instance) {}

  // Queues the event and wakes the loop; false when the loop has ended (the event is then dropped).
  bool post(BrowserEvent event) const;
  // The same without binding the event to this proxy's instance: it is handled in the instance current
  // when it arrives, like the chrome's own messages.
  bool post_to_current(BrowserEvent event) const;
  uint64_t instance() const { return instance_; }
  // A proxy on the same loop bound to another instance.
  EventProxy for_instance(uint64_t instance) const { return EventProxy(sender_, waker_, instance); }
  explicit operator bool() const { return static_cast<bool>(sender_); }

 private:
  base::Sender<BrowserEvent> sender_;
  std::shared_ptr<const LoopWaker> waker_;
  uint64_t instance_ = 0;
};

// Boxes the closure as a task and posts it through the proxy; it runs with the proxy's instance current,
// or never when that instance is gone or the loop has ended. False in the last case.
bool post_task_to_main(const EventProxy& proxy, Task task);
// Posts the closure as a task that runs with whichever instance is current when it arrives.
bool post_task_to_current(const EventProxy& proxy, Task task);

// The store's way back to the main thread, over a proxy.
class ProxyPoster final : public store::MainThreadPoster {
 public:
  explicit ProxyPoster(EventProxy proxy) : proxy_(std::move(proxy)) {}
  void post(store::MainTask task) override;

 private:
  EventProxy proxy_;
};

}  // namespace quorvel::shell
