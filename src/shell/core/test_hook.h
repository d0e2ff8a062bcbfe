// The seam through which a test executable drives a running browser. The product registers nothing, so
// run_browser only calls through it in a build that called set_test_hook before the process entry.
#pragma once

#include "base/error.h"
#include "shell/core/chrome_view.h"
#include "shell/core/context.h"

namespace quorvel::shell {

struct TestHook {
  // First on the browser path: an error ends the start there, before any lock or window.
  base::Status (*at_start)() = nullptr;
  // Once the chrome view and the loop's event proxy exist, before the loop runs.
  void (*at_chrome)(BrowserContext& ctx, const EventProxy& proxy, ChromeWebView& chrome) = nullptr;
};

// Called on the main thread before anything runs the browser.
void set_test_hook(TestHook hook);
const TestHook& test_hook();

}  // namespace quorvel::shell
