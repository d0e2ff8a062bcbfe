#include "browser_test_hook.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread.h"
#include "shell/test_hook.h"

namespace quorvel::shell::browser_testing {
namespace {

std::mutex out_mu;
void print_line(const std::string& prefix, std::string_view text) {
  std::lock_guard lock(out_mu);
  std::fwrite(prefix.data(), 1, prefix.size(), stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == "1";
}

base::Status stop_browser() {
  if (env_is_one("QUORVEL_TEST_STOP_BROWSER")) return base::fail(std::string(kStopMessage));
  return {};
}

void drive_browser(BrowserContext& ctx, const EventProxy& proxy, ChromeWebView& chrome) {
  if (!env_is_one("QUORVEL_TEST_HOOK")) return;
  ctx.observe_delivery = [](const std::vector<std::string>& messages) {
    for (const auto& m : messages) print_line("chrome-message: ", m);
  };
  ctx.observe_command = [](std::string_view body) { print_line("chrome-command: ", body); };
  // Each exit step reports when it has run, so tests see that a quit went through them all, in order.
  for (std::size_t i = 0; i < ctx.exit_steps.size(); ++i) {
    ctx.exit_steps[i] = [step = std::move(ctx.exit_steps[i]), i](BrowserContext& c) {
      step(c);
      print_line("exit-step: ", std::to_string(i));
    };
  }
  webview::WebView* view = chrome.view.get();
  std::thread reader = base::spawn_named_thread("quorvel-testhook", [proxy, view] {
    std::string line;
    std::ifstream fifo;
    const char* input = std::getenv("QUORVEL_TEST_HOOK_INPUT");
    if (input) fifo.open(input);
    std::istream& in = input ? static_cast<std::istream&>(fifo) : std::cin;
    while (std::getline(in, line)) {
      if (line.starts_with("state-change:")) {
        // A settings change whose save is still waiting (no timer armed): only shut-down writes it.
        std::string model = line.substr(13);
        post_task_to_main(proxy, [model](BrowserContext& c) {
          c.inst.app_state.settings.local_model = model;
          c.inst.state_save.request([](std::chrono::milliseconds) {});
        });
      } else if (line.starts_with("eval:")) {
        std::string script = line.substr(5);
        post_task_to_main(proxy, [view, script](BrowserContext&) {
          (void)view->evaluate_script_with_reply(script, [](const std::string& json) { print_line("eval-result: ", json); });
        });
      } else {
        proxy.post(BrowserEvent{event::ChromeIpc{line}});
      }
    }
  });
  reader.detach();
}

}  // namespace

void register_browser_test_hook() { set_test_hook(TestHook{.at_start = stop_browser, .at_chrome = drive_browser}); }

}  // namespace quorvel::shell::browser_testing
