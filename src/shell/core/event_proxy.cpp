/*
 * Sends events into the loop's channel and then calls the waker. The task helpers and the store's
 * poster are thin layers that wrap a closure as a RunTask event and pick one of the two post
 * methods.
 */
#include "shell/core/event_proxy.h"

namespace quorvel::shell {

bool EventProxy::post(BrowserEvent event) const {
  if (!sender_) return false;
  bool chrome = std::holds_alternative<event::ChromeIpc>(event.value) ||
                std::holds_alternative<event::SidebarIpc>(event.value);
  if (!chrome) {
    auto inner = std::make_unique<BrowserEvent>(std::move(event));
    event = BrowserEvent{event::Scoped{std::move(inner), instance_}};
  }
  // The event is queued before the waker runs, so the pass that the wake starts finds it there.
  if (!sender_.send(std::move(event))) return false;
  if (waker_ && waker_->wake) waker_->wake();
  return true;
}

bool EventProxy::post_to_current(BrowserEvent event) const {
  if (!sender_ || !sender_.send(std::move(event))) return false;
  if (waker_ && waker_->wake) waker_->wake();
  return true;
}

bool post_task_to_current(const EventProxy& proxy, Task task) {
  return proxy.post_to_current(BrowserEvent{event::RunTask{std::move(task)}});
}

bool post_task_to_main(const EventProxy& proxy, Task task) {
  return proxy.post(BrowserEvent{event::RunTask{std::move(task)}});
}

void ProxyPoster::post(store::MainTask task) {
  post_task_to_main(proxy_, std::move(task));
}

}  // namespace quorvel::shell
