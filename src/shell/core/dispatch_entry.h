// The one wrapper around every entry into browser state from the main loop (a posted event, a timer, a
// window or application signal): it runs the handler, keeps an exception inside it from crossing into
// GLib, and ends by delivering the chrome queues.
#pragma once

#include <functional>

#include "shell/core/context.h"

namespace quorvel::shell {

// Runs `handler`; an exception prints "main-thread handler failed: {what}" and the loop goes on. Then the
// queued chrome messages are delivered.
void run_entry(BrowserContext& ctx, const std::function<void()>& handler);

// For an answer GTK gives later from its own signal (a file dialog's response, a confirmation): runs `work`
// as an entry of its own with `instance` current, so what it posts reaches that instance's chrome at once.
// Dropped when the instance is gone by then.
void run_entry_in_instance(BrowserContext& ctx, uint64_t instance, const std::function<void()>& work);

}  // namespace quorvel::shell
