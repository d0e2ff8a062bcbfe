// Tab switching and opening under the real engine, through the tab model and the browser's page views:
//  1. `activate_tab` between two awake tabs until the shown page reports itself visible (a visibilitychange
//     handler in the browser's script world posts through the page channel; the page's own world may not
//     post that kind), p50 and p95 over many swaps;
//  2. opening a tab (`open_tab`, page scripts and handlers included) until its loopback page finishes
//     loading, against a bare engine view built and loaded the same way (the floor of the same engine).
// Run inside scripts/with-test-display: build/bench/tabs/tab_switch [SWAPS] [OPENS]
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/page_init_scripts.h"
#include "chrome/page_view_factory.h"
#include "shell/core/webkit_page_view.h"
#include "tabs/model.h"
#include "test_support/http_server.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

const char* g_stage = "start";

void spin_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  auto deadline = Clock::now() + bound;
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  if (!done()) {
    std::fprintf(stderr, "timed out (%s)\n", g_stage);
    std::exit(1);
  }
}

struct Reports final : chrome::PageViewEvents {
  std::map<tabs::TabId, int> finished;
  std::map<tabs::TabId, Clock::time_point> visible_at;
  void page_load(chrome::TabId tab, uint8_t code, const std::string&) override {
    if (code == 2) ++finished[tab];
  }
  void page_ipc(chrome::TabId tab, const std::string&, std::string body) override {
    if (body.find("\"visible\"") != std::string::npos) visible_at[tab] = Clock::now();
  }
  void page_shortcut(chrome::TabId, uint8_t, uint8_t) override {}
  void response_headers(chrome::TabId, std::string, chrome::HeaderPairs) override {}
  void page_title(chrome::TabId, std::string) override {}
  void page_uri(chrome::TabId, const std::string&) override {}
  void close_requested(chrome::TabId) override {}
  void popups_waiting(uint64_t) override {}
  void popup_blocked(chrome::TabId) override {}
  void too_many_tabs() override {}
  void download_started(chrome::PageDownloadStarted) override {}
  void download_finished(std::string, std::optional<std::filesystem::path>, uint64_t, bool,
                         webview::DownloadId) override {}
};

struct BenchHost final : tabs::TabsHost {
  std::shared_ptr<chrome::PageViewFactory> factory;
  tabs::TabModel* model = nullptr;
  app::Settings prefs;
  uint64_t seq = 0;
  tabs::PageRect area{0, 0, 900, 700};

  void post_to_chrome(base::json) override {}
  uint64_t next_sequence() override { return ++seq; }
  bool instance_visible() override { return true; }
  bool headless() override { return false; }
  const app::Settings& settings() override { return prefs; }
  Clock::time_point now() override { return Clock::now(); }
  base::Result<std::unique_ptr<tabs::PageView>> build_page_view(const tabs::PageViewRequest& r) override {
    auto content = r.url ? chrome::PageContent::address(*r.url) : chrome::PageContent::new_tab_page();
    auto view = chrome::build_page_webview(factory, r.tab, r.is_private, r.background, content);
    if (!view) return std::unexpected(view.error());
    return std::unique_ptr<tabs::PageView>(std::make_unique<shell::WebKitPageView>(std::move(*view)));
  }
  std::string render_new_tab_page(bool) override { return "<!doctype html>"; }
  void release_private_session() override {}
  void store_tab_count(std::size_t n) override { factory->set_open_tabs(n); }
  std::optional<tabs::PageRect> page_area() override { return area; }
  bool chrome_overlay_open() override { return false; }
  void record_visit(tabs::TabId, const std::string&, tabs::NavTransition, bool) override {}
  bool store_site_zoom(std::string, double) override { return false; }
  bool read_site_zoom(std::string, std::move_only_function<void(tabs::TabModel&, base::Result<std::optional<double>>)>) override {
    return false;
  }
  bool store_page_text(std::string, std::string) override { return false; }
  bool hand_to_scan_pool(tabs::TabId, tabs::PageSnapshot, std::vector<std::pair<std::string, std::string>>,
                         uint64_t, uint64_t) override {
    return false;
  }
  bool store_favicon(std::string, std::string) override { return false; }
  verdict::SiteRuleHosts rules;
  const verdict::SiteRuleHosts& site_rule_hosts() override { return rules; }
  void post_site_state(tabs::TabId) override {}
  void arm_timer(std::chrono::nanoseconds, tabs::ModelTask) override {}  // rest and probe timers are not timed here
  void post_task(tabs::ModelTask) override {}
  bool agent_session_active() override { return false; }
  bool agent_works_in_tab(tabs::TabId) override { return false; }
  bool download_in_progress() override { return false; }
  void schedule_session_save() override {}
  void update_window_title() override {}
  void focus_chrome_address() override {}
  void focus_chrome() override {}
  void forget_tab(tabs::TabId) override {}
  void forget_find_state(tabs::TabId) override {}
  void cancel_tab_jobs(tabs::TabId) override {}
  bool is_search_page(const std::string&) override { return false; }
  void startup_trace_mark(std::string_view) override {}
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Pages may post at most 40 messages a second; a pause between swaps keeps each view's reports under it.
void pause_between_swaps() {
  auto until = Clock::now() + std::chrono::milliseconds(30);
  while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  std::printf("%-58s n=%zu  p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", what, v.size(), at(0.5), at(0.95), v.back());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr const char* kPage =
    "<!doctype html><html><head><title>bench</title></head><body><p>%s</p></body></html>";

// Added to the browser world's scripts: the browser takes page reports only from there.
constexpr std::string_view kVisibleReporter =
    "\n;document.addEventListener('visibilitychange', function () {"
    "  if (!document.hidden) window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({kind: 'visible'}));"
    "});\n";

}  // namespace

int main(int argc, char** argv) {
  int swaps = argc > 1 ? std::atoi(argv[1]) : 200;
  int opens = argc > 2 ? std::atoi(argv[2]) : 20;
  char tmpl[] = "/tmp/quorvel-tab-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  webview::HostConfig config;
  config.default_data_dir = std::filesystem::path(dir) / "web";
  if (auto st = webview::start_host(config); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().to_string().c_str());
    return 1;
  }
  auto window = webview::Window::create({.title = "tab bench", .width = 1000, .height = 800, .visible = true});
  if (!window) return 1;

  test::HttpServer server;
  std::string body(2000, 'x');
  char page[4096];
  std::snprintf(page, sizeof page, kPage, body.c_str());
  std::string html = page;
  server.set_fallback([html](const test::HttpRequest&) { return test::HttpResponse::text(200, html, "text/html"); });

  auto events = std::make_shared<Reports>();
  BenchHost host;
  host.prefs.block_ai = false;
  chrome::PageInitOptions options;
  options.events = events;
  options.next_tab_id = [] { return tabs::take_next_tab_id(); };
  options.page_area = webview::ViewBounds{webview::LogicalPoint{0, 0}, webview::LogicalSize{900, 700}};
  chrome::PageScriptTexts texts = chrome::builtin_page_scripts();
  std::string labels_and_reporter = std::string(texts.search_labels) + std::string(kVisibleReporter);
  texts.search_labels = labels_and_reporter;
  options.texts = texts;
  host.factory = chrome::page_init_scripts(*window, options);
  tabs::TabModel model(host);
  host.model = &model;

  auto open_and_wait = [&](const std::string& url) {
    auto id = model.open_tab(tabs::TabPlacement::top(), false, url, false, tabs::NavTransition::Typed);
    if (!id) std::exit(1);
    spin_until([&] { return events->finished[*id] > 0; });
    return *id;
  };
  g_stage = "first loads";
  tabs::TabId a = open_and_wait(server.url("/a"));
  tabs::TabId b = open_and_wait(server.url("/b"));
  // Let both settle before timing.
  auto settle = Clock::now() + std::chrono::milliseconds(500);
  spin_until([&] { return Clock::now() > settle; });

  // Each `activate_tab` swap is followed by two bare swaps on the same two views (hide one, show the
  // other: the engine's own cost) that end where the model left them, so both are timed under the same
  // load of a shared machine.
  g_stage = "swaps";
  std::vector<double> switch_ms, bare_switch_ms;
  tabs::PageView* views[2] = {model.tabs[a]->webview.get(), model.tabs[b]->webview.get()};
  tabs::TabId ids[2] = {a, b};
  auto bare_swap = [&](int hide, int show) {
    events->visible_at.erase(ids[show]);
    auto t0 = Clock::now();
    views[hide]->set_visible(false);
    views[show]->set_visible(true);
    spin_until([&] { return events->visible_at.contains(ids[show]); });
    bare_switch_ms.push_back(ms(events->visible_at[ids[show]] - t0));
    pause_between_swaps();
  };
  int next = 0;
  for (int i = 0; i < swaps; ++i) {
    events->visible_at.erase(ids[next]);
    auto t0 = Clock::now();
    model.activate_tab(ids[next]);
    spin_until([&] { return events->visible_at.contains(ids[next]); });
    switch_ms.push_back(ms(events->visible_at[ids[next]] - t0));
    pause_between_swaps();
    bare_swap(next, 1 - next);
    bare_swap(1 - next, next);
    next = 1 - next;
  }
  report("activate_tab to the page reporting visible", switch_ms);
  report("bare swap (set_visible) to the page reporting visible", bare_switch_ms);
  auto p95 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.95 * (v.size() - 1) + 0.5)];
  };
  std::printf("activate_tab / bare swap: p50 %.2f, p95 %.2f\n", median(switch_ms) / median(bare_switch_ms),
              p95(switch_ms) / p95(bare_switch_ms));

  g_stage = "opens";
  std::vector<double> open_ms, bare_ms;
  for (int i = 0; i < opens; ++i) {
    std::string url = server.url("/open" + std::to_string(i));
    auto t0 = Clock::now();
    tabs::TabId id = open_and_wait(url);
    open_ms.push_back(ms(Clock::now() - t0));
    model.close_tab(id);

    bool finished = false;
    auto t1 = Clock::now();
    webview::WebViewBuilder builder;
    builder.set_load_event_handler([&](webview::LoadEvent e, const std::string&) { finished |= e == webview::LoadEvent::Finished; })
        .set_bounds(webview::ViewBounds{webview::LogicalPoint{0, 0}, webview::LogicalSize{900, 700}})
        .set_url(server.url("/bare" + std::to_string(i)));
    auto bare = builder.build_in_window(*window);
    if (!bare) return 1;
    spin_until([&] { return finished; });
    bare_ms.push_back(ms(Clock::now() - t1));
  }
  if (opens > 0) {
    report("open_tab to load finished (loopback page)", open_ms);
    report("bare engine view to load finished (same page)", bare_ms);
    std::printf("open_tab / bare view, medians: %.2f\n", median(open_ms) / median(bare_ms));
  }

  model.tabs.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
