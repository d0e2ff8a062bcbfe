#include "browser_test_hook.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/http_client.h"
#include "base/json.h"
#include "base/thread.h"
#include "localai/expected_model.h"
#include "localai/research_loop.h"
#include "localai/runtime.h"
#include "shell/core/services.h"
#include "shell/core/test_hook.h"
#include "shell/instances/instances.h"
#include "shell/session/session_wiring.h"
#include "shell/tabs/tabs_wiring.h"
#include "shell/ui/ui_commands.h"
#include "shell/update/update_wiring.h"
#include "tabs/model.h"
#include "verdict/gate_seam.h"
#include "webview/frame_box.h"
#include "webview/native.h"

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

// Runs web research in the running browser with the model's actions and the page reads scripted by the
// test: {"root": engine root, "question": ..., "actions": [action texts], "page": {"title", "text"}}. The
// searches go through the browser's own research tabs; the outcome prints as "research-result: {json}".
void run_scripted_research(BrowserContext& ctx, const std::string& spec_text) {
  auto spec = base::json::parse(spec_text, nullptr, false);
  if (!spec.is_object()) return print_line("research-result: ", R"({"error":"bad spec"})");
  localai::ResearchDeps deps;
  deps.engine.root = spec.value("root", "");
  deps.engine.hosts = {"127.0.0.1"};
  auto actions = std::make_shared<std::vector<std::string>>(spec.value("actions", std::vector<std::string>{}));
  auto next = std::make_shared<std::size_t>(0);
  deps.next_action = [actions, next](const std::string&) -> std::expected<std::string, std::string> {
    if (*next >= actions->size()) return std::unexpected(std::string("no more scripted actions"));
    return (*actions)[(*next)++];
  };
  base::json page = spec.value("page", base::json::object());
  deps.read_page = [page](const std::string& url, const std::string&) -> std::expected<localai::PageRead, std::string> {
    return localai::PageRead{{page.value("title", ""), url, page.value("text", "")}, std::nullopt};
  };
  deps.post = local_ai_of(ctx).task_poster();
  static std::atomic<bool> never_stop{false};
  deps.stop = &never_stop;
  std::string question = spec.value("question", "");
  std::thread worker = base::spawn_named_thread("quorvel-testres", [deps = std::move(deps), question] {
    auto outcome = localai::run_web_research(question, deps);
    base::json out;
    if (!outcome) {
      out["error"] = outcome.error();
    } else {
      out["answer"] = outcome->answer;
      out["steps"] = outcome->steps;
      out["sources"] = base::json::array();
      for (const auto& p : outcome->pages) out["sources"].push_back({{"title", p.title}, {"url", p.url}});
    }
    print_line("research-result: ", out.dump());
  });
  worker.detach();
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
  // Addresses meant for the user's default browser are printed instead of opened.
  if (env_is_one("QUORVEL_TEST_FAKE_LAUNCHER")) {
    default_browser_launcher() = [](BrowserContext&, const std::string& url) { print_line("default-browser: ", url); };
  }
  // Each exit step reports when it has run, so tests see that a quit went through them all, in order.
  for (std::size_t i = 0; i < ctx.exit_steps.size(); ++i) {
    ctx.exit_steps[i] = [step = std::move(ctx.exit_steps[i]), i](BrowserContext& c) {
      step(c);
      print_line("exit-step: ", std::to_string(i));
    };
  }
  // The coding-session pane's page shows the file QUORVEL_TEST_PANE_HTML names as the content of every
  // address it is given (the provider's hosts are out of a test's reach).
  if (const char* pane_html = std::getenv("QUORVEL_TEST_PANE_HTML")) {
    std::ifstream in(pane_html, std::ios::binary);
    std::string html((std::istreambuf_iterator<char>(in)), {});
    set_session_page_loader([html](webview::WebView& v, const std::string& url) {
      print_line("pane-load: ", url);
      return v.load_alternate_html(html, url);
    });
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
          c.inst->app_state.settings.local_model = model;
          c.inst->state_save.request([](std::chrono::milliseconds) {});
        });
      } else if (line == "model-gate:close") {
        // Each generation that then waits before a token reports it, counted from the start of the process.
        static std::atomic<int> holds{0};
        localai::embedded_runtime().close_token_gate([] { print_line("model-held: ", std::to_string(++holds)); });
      } else if (line == "model-gate:open") {
        localai::embedded_runtime().open_token_gate();
      } else if (line.starts_with("research:")) {
        std::string spec = line.substr(9);
        post_task_to_main(proxy, [spec](BrowserContext& c) { run_scripted_research(c, spec); });
      } else if (line.starts_with("page-eval:")) {
        // In the active tab's page, in the browser's own script world (where the page scripts live).
        std::string script = line.substr(10);
        post_task_to_main(proxy, [script](BrowserContext& c) {
          tabs::TabModel* m = tab_model(c);
          tabs::PageView* page = m == nullptr ? nullptr : m->active_tab_webview();
          if (page == nullptr || !page->evaluate_for_result(script, [](std::string json) { print_line("page-eval-result: ", json); }))
            print_line("page-eval-result: ", "");
        });
      } else if (line == "fault:cover-chrome" || line == "fault:untargetable-chrome") {
        // What would keep a person's input from a chrome that still runs: an empty widget laid over the
        // whole content, or the chrome's view set to take no pointer input.
        bool cover = line == "fault:cover-chrome";
        post_task_to_main(proxy, [view, cover, line](BrowserContext&) {
          GtkWidget* chrome_widget = GTK_WIDGET(webview::native::web_view(*view));
          if (cover) {
            GtkWidget* content = gtk_widget_get_parent(chrome_widget);
            webview::frame_box_put(content, gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                   webview::PointFrame{0, 0, gtk_widget_get_width(content), gtk_widget_get_height(content)});
          } else {
            gtk_widget_set_can_target(chrome_widget, FALSE);
          }
          print_line("fault-made: ", line.substr(6));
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

// A test names the built-in model file it made by its size and SHA-256, so the browser accepts that file
// in place of the real one.
void use_test_model_spec() {
  const char* size = std::getenv("QUORVEL_TEST_MODEL_SIZE");
  const char* digest = std::getenv("QUORVEL_TEST_MODEL_SHA256");
  if (!size || !digest) return;
  localai::override_embedded_model_spec({std::strtoull(size, nullptr, 10), digest});
}

// The update feed of a test: the key list it signs with (QUORVEL_TEST_UPDATE_KEYS); its TLS front is
// reached through test_connection_override below.
void use_test_update_feed() {
  if (const char* keys = std::getenv("QUORVEL_TEST_UPDATE_KEYS")) replace_update_keys(keys);
}

// A test that looks at what happens before the gate's fallback gives it a delay no busy machine reaches
// (QUORVEL_TEST_GATE_FALLBACK_MS).
void use_test_gate_fallback() {
  if (const char* ms = std::getenv("QUORVEL_TEST_GATE_FALLBACK_MS"))
    verdict::set_gate_fallback_delay(std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));
}

// A test that quits while saved instances wait for their tabs keeps them waiting
// (QUORVEL_TEST_DEFERRED_SESSION_MS).
void use_test_deferred_sessions() {
  if (const char* ms = std::getenv("QUORVEL_TEST_DEFERRED_SESSION_MS"))
    set_deferred_session_spacing(std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));
}

}  // namespace
}  // namespace quorvel::shell::browser_testing

// The test build's TLS front for fixed host names: a CA file (QUORVEL_TEST_CA_FILE) and libcurl CONNECT_TO
// entries, one per line (QUORVEL_TEST_CONNECT_TO). The product has no definition of this.

namespace quorvel::app {

const TestConnectionOverride* test_connection_override() {
  static const std::optional<TestConnectionOverride> feed = []() -> std::optional<TestConnectionOverride> {
    const char* ca = std::getenv("QUORVEL_TEST_CA_FILE");
    const char* connect_to = std::getenv("QUORVEL_TEST_CONNECT_TO");
    if (!ca || !connect_to) return std::nullopt;
    TestConnectionOverride o{ca, {}};
    std::string_view rest = connect_to;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      if (nl != 0) o.connect_to.emplace_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return o;
  }();
  return feed ? &*feed : nullptr;
}

}  // namespace quorvel::app

namespace quorvel::shell::browser_testing {

void register_browser_test_hook() {
  use_test_model_spec();
  use_test_update_feed();
  use_test_gate_fallback();
  use_test_deferred_sessions();
  set_test_hook(TestHook{.at_start = stop_browser, .at_chrome = drive_browser});
}

}  // namespace quorvel::shell::browser_testing
