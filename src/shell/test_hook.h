// The test build's hook into a running browser (compiled in with QUORVEL_TEST_HOOKS, active only when
// QUORVEL_TEST_HOOK=1): each line on standard input (or of the file named by QUORVEL_TEST_HOOK_INPUT, a
// FIFO) is posted as a chrome command, or, after "eval:",
// evaluated in the chrome page with its value printed as "eval-result: {json}"; every message delivered to
// the chrome is printed as "chrome-message: {json}" and every chrome command as "chrome-command: {json}".
#pragma once

#include "shell/chrome_view.h"
#include "shell/context.h"

namespace quorvel::shell {

bool test_hook_enabled();

// With QUORVEL_TEST_STOP_BROWSER=1 (test build only) the browser path ends at its start with this error, so
// tests of the process entry can run it without opening a window.
inline constexpr std::string_view kTestHookStopMessage = "the browser start was stopped by the test hook";
bool test_hook_stops_browser();
void install_test_hook(BrowserContext& ctx, const EventProxy& proxy, ChromeWebView& chrome);

}  // namespace quorvel::shell
