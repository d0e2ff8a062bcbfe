// Sending 64 tabs whose pages hold 10,000 elements each ("continuity.send" with "all": every page checked in
// its own web view, one after another, the session written, the hand-off sealed and queued), next to 64
// bare `call_async_js_in_page` round trips on the same views in the same run. Target: the send at most 1.5
// times the bare round trips (medians), far inside the page check's 12 seconds. Beside it, the time until
// the loopback relay has confirmed the hand-off. The pages come from a server on 127.0.0.1 acting as the
// views' proxy, under a public name that the address rule lets travel. Run it inside
// scripts/with-test-display (it needs a display).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "handoff/send.h"
#include "handoff/support/paired.h"
#include "shell/core/glue.h"
#include "tabs/session.h"
#include "test_support/temp_dir.h"
#include "webview/host.h"
#include "webview/web_view.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kTabs = 64;
constexpr int kRuns = 9;
constexpr std::string_view kSite = "http://news.quorvel-pages.net/";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// html, head, title and body, then 3,332 blocks of three elements: 10,000 elements, the most a page may
// hold and still travel.
std::string ten_thousand_element_page() {
  std::string body;
  for (int i = 0; i < 3332; ++i) body += "<div><span>word " + std::to_string(i) + "</span><b>more</b></div>";
  return "<!doctype html><html><head><title>A page</title></head><body>" + body + "</body></html>";
}

// The tabs of one instance over real web views; the session is written as the browser writes it.
struct BenchTabs : handoff::HandoffTabs {
  std::vector<webview::WebView>& views;
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> continuity_ids = std::vector<std::optional<std::string>>(kTabs);
  std::filesystem::path session;
  Clock::time_point session_started, session_written;  // the send's page checks end where its session write starts

  BenchTabs(std::vector<webview::WebView>& v, std::vector<std::string> u, std::filesystem::path s)
      : views(v), urls(std::move(u)), session(std::move(s)) {}
  uint64_t current_instance() override { return 0; }
  uint64_t visible_instance() override { return 0; }
  std::optional<handoff::InstanceInfo> instance(uint64_t) override { return handoff::InstanceInfo{0, "Personal", false, 0}; }
  std::optional<handoff::TabId> active_tab() override { return 1; }
  std::vector<handoff::TabId> ordered_tab_ids() override {
    std::vector<handoff::TabId> ids;
    for (std::size_t i = 1; i <= kTabs; ++i) ids.push_back(i);
    return ids;
  }
  std::optional<handoff::SendableTab> tab(handoff::TabId id) override {
    if (id < 1 || id > kTabs) return std::nullopt;
    return handoff::SendableTab{id, false, false, false, urls[id - 1], "Page " + std::to_string(id), "", false,
                                continuity_ids[id - 1], std::nullopt};
  }
  void set_continuity_id(handoff::TabId id, const std::string& cid) override { continuity_ids[id - 1] = cid; }
  std::optional<std::string> bookmarkable_tab_url(handoff::TabId id) override { return urls[id - 1]; }
  bool tab_is_private(handoff::TabId) override { return false; }
  void run_page_script(handoff::TabId id, std::string_view script,
                       std::function<void(base::Result<std::string>)> done) override {
    shell::call_async_js_in_page(views[id - 1], script, std::move(done));
  }
  void save_session_now() override {
    session_started = Clock::now();
    tabs::Session s;
    for (std::size_t i = 0; i < kTabs; ++i) {
      tabs::SessionTab t;
      t.continuity_id = continuity_ids[i];
      t.url = urls[i];
      t.title = "Page " + std::to_string(i + 1);
      s.tabs.push_back(std::move(t));
    }
    if (auto st = tabs::write_session_file(session, s, tabs::take_session_stamp()); !st) {
      std::fprintf(stderr, "could not write the session: %s\n", st.error().to_string().c_str());
      std::exit(1);
    }
    session_written = Clock::now();
  }
  void arm_instance_timer(std::chrono::milliseconds, std::move_only_function<void()>) override {}
};

}  // namespace

int main() {
  quorvel::test::HttpServer pages;
  const std::string page = ten_thousand_element_page();
  pages.route_prefix(std::string(kSite), [&page](const quorvel::test::HttpRequest&) {
    return quorvel::test::HttpResponse::text(200, page, "text/html");
  });
  std::string proxy = pages.url("");
  if (proxy.ends_with('/')) proxy.pop_back();
  // Before the first web view: the network process takes its proxy from this environment.
  setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("no_proxy", ("127.0.0.1,localhost," + std::string(app::kContinuityHosts.front())).c_str(), 1);

  quorvel::test::TempDir dir;
  webview::HostConfig config;
  config.default_data_dir = dir.path() / "web";
  if (auto st = webview::start_host(config); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().to_string().c_str());
    return 1;
  }
  auto window = webview::Window::create({.title = "send bench", .width = 1000, .height = 700, .visible = true});
  if (!window) return 1;

  std::vector<webview::WebView> views;
  std::vector<std::string> urls;
  std::size_t finished = 0;
  for (std::size_t i = 0; i < kTabs; ++i) {
    urls.push_back(std::string(kSite) + "page-" + std::to_string(i));
    webview::WebViewBuilder b;
    // One shown, the others behind it, as in a window of 64 tabs.
    b.set_url(urls.back()).set_visible(i == 0).set_load_event_handler([&](webview::LoadEvent e, const std::string&) {
      if (e == webview::LoadEvent::Finished) ++finished;
    });
    auto v = b.build_in_window(*window);
    if (!v) {
      std::fprintf(stderr, "could not build a view: %s\n", v.error().to_string().c_str());
      return 1;
    }
    views.push_back(std::move(*v));
  }
  spin_until([&] { return finished >= kTabs; });
  std::optional<base::Result<std::string>> count;
  shell::call_async_js_in_page(views[0], "document.querySelectorAll('*').length", [&](auto r) { count = std::move(r); });
  spin_until([&] { return count.has_value(); });
  if (!*count || **count != "{\"ok\":10000}") {
    std::fprintf(stderr, "the page does not hold 10,000 elements: %s\n", *count ? (*count)->c_str() : "no answer");
    return 1;
  }

  handoff::test::FakeRelay relay;
  handoff::test::Paired paired;
  BenchTabs tabs(views, urls, dir.path() / "session.json");
  const base::json command{{"cmd", "continuity.send"}, {"recipient", paired.recipient()}, {"all", true}};
  const std::string sent = "Sent 64 safe pages. 0 stayed here. Your source tabs remain open.";

  // 64 round trips of `script`, one view after another.
  auto round_trips = [&](std::string_view script) {
    auto t = Clock::now();
    for (auto& view : views) {
      bool got = false;
      shell::call_async_js_in_page(view, script, [&](base::Result<std::string>) { got = true; });
      spin_until([&] { return got; });
    }
    return ms_since(t);
  };
  std::vector<double> bare, checks, send, confirmed, ratios, check_stage, session_stage, seal_stage;
  for (int run = 0; run < kRuns; ++run) {
    bare.push_back(round_trips("1"));
    checks.push_back(round_trips(handoff::kPageCheckScript));
    handoff::Continuity& c = paired.continuity;
    auto t = Clock::now();
    handoff::handle_send_command(c, tabs, command);
    spin_until([&] { return !paired.state().metadata.outbox.empty() || !c.busy; });
    auto queued = Clock::now();
    send.push_back(ms_since(t));
    ratios.push_back(send.back() / bare.back());
    auto ms = [](Clock::time_point a, Clock::time_point b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    check_stage.push_back(ms(t, tabs.session_started));
    session_stage.push_back(ms(tabs.session_started, tabs.session_written));
    seal_stage.push_back(ms(tabs.session_written, queued));
    if (!c.busy) {
      std::fprintf(stderr, "the send stopped: %s\n", paired.host.last_message().c_str());
      return 1;
    }
    if (!paired.host.run_next_task()) return 1;
    confirmed.push_back(ms_since(t));
    if (paired.host.last_message() != sent) {
      std::fprintf(stderr, "the send ended with: %s\n", paired.host.last_message().c_str());
      return 1;
    }
  }
  auto spread = [](const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "min %.1f, max %.1f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  double loads[3] = {0, 0, 0};
  if (getloadavg(loads, 3) < 1) loads[0] = -1;
  double s = median(send), b = median(bare);
  std::printf("%d runs, load average %.1f\n", kRuns, loads[0]);
  std::printf("64 bare call_async_js_in_page round trips: median %.1f ms (%s)\n", b, spread(bare).c_str());
  std::printf("64 page check scripts alone: median %.1f ms (%s); %.2f times the bare round trips\n", median(checks),
              spread(checks).c_str(), median(checks) / b);
  std::printf("send of 64 tabs of 10,000 elements, to the queued hand-off: median %.1f ms (%s)\n", s,
              spread(send).c_str());
  std::printf("  its page checks %.1f ms, session written %.1f ms, sealed and queued %.1f ms (medians)\n",
              median(check_stage), median(session_stage), median(seal_stage));
  std::printf("ratio to the bare round trips: %.2f of the medians, %.2f median of the runs (%s) (target <= 1.5)\n",
              s / b, median(ratios), spread(ratios).c_str());
  std::printf("ratio to the page check scripts alone: %.2f\n", s / median(checks));
  std::printf("to the relay's confirmation (loopback): median %.1f ms\n", median(confirmed));
  return 0;
}
