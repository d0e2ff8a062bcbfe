// A tab model over fakes: page views that record what they were asked, a host that records chrome messages
// and runs timers and tasks when the test says so.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tabs/model.h"

namespace quorvel::tabs::testing {

struct FakeViewState {
  std::vector<std::string> loads;
  std::vector<std::string> scripts;
  std::vector<std::move_only_function<void(std::string)>> answers;
  bool visible = true;
  // Held: not drawn, yet running as the page on screen (visible is then false).
  bool held = false;
  double zoom = 1.0;
  bool can_back = false, can_forward = false;
  int reloads = 0, backs = 0, forwards = 0, stops = 0;
  // Load starts taken: each lets the page's response go on.
  int load_starts_taken = 0;
  // The length up to which a response goes on while the start is not taken.
  std::optional<uint64_t> small_response_goes_on;
  bool fail_load = false;
  bool alive = true;
  // Asked to take its web process with it when it goes.
  bool ends_process = false;
  int focuses = 0;
  std::string html;
  // The frame last given (none until one is).
  std::optional<PageRect> bounds;
};

class FakeView : public PageView {
 public:
  explicit FakeView(std::shared_ptr<FakeViewState> s) : s_(std::move(s)) {}
  ~FakeView() override { s_->alive = false; }
  base::Status load_url(const std::string& url) override {
    if (s_->fail_load) return std::unexpected(base::Error("no request"));
    s_->loads.push_back(url);
    return {};
  }
  void load_html(const std::string& html) override { s_->html = html; }
  void reload() override { ++s_->reloads; }
  void stop_loading() override { ++s_->stops; }
  void take_load_start() override { ++s_->load_starts_taken; }
  void let_small_response_go_on(uint64_t max_bytes) override { s_->small_response_goes_on = max_bytes; }
  void go_back() override { ++s_->backs; }
  void go_forward() override { ++s_->forwards; }
  bool can_go_back() override { return s_->can_back; }
  bool can_go_forward() override { return s_->can_forward; }
  std::string url() override { return s_->loads.empty() ? "" : s_->loads.back(); }
  void set_visible(bool v) override {
    s_->visible = v;
    s_->held = false;
  }
  void hold() override {
    s_->visible = false;
    s_->held = true;
  }
  void set_bounds(const PageRect& rect) override { s_->bounds = rect; }
  void set_zoom(double level) override { s_->zoom = level; }
  // Like the engine view, a held view cannot take the keyboard.
  void focus() override {
    if (!s_->held) ++s_->focuses;
  }
  void end_process_on_close() override { s_->ends_process = true; }
  base::Status evaluate(const std::string& script) override {
    s_->scripts.push_back(script);
    return {};
  }
  base::Status evaluate_for_result(const std::string& script, std::move_only_function<void(std::string)> done) override {
    s_->scripts.push_back(script);
    if (script == "location.protocol") {
      done("\"https:\"");
      return {};
    }
    s_->answers.push_back(std::move(done));
    return {};
  }

 private:
  std::shared_ptr<FakeViewState> s_;
};

class FakeHost : public TabsHost {
 public:
  std::vector<base::json> messages;
  std::map<TabId, std::shared_ptr<FakeViewState>> views;
  bool fail_next_build = false;
  bool visible = true;
  bool agent = false;
  bool downloading = false;
  app::Settings prefs;
  std::map<std::string, verdict::HostCorrections, std::less<>> corrections;  // by normalised host
  verdict::HostCorrections host_corrections(std::string_view host) override {
    auto it = corrections.find(host);
    return it == corrections.end() ? verdict::HostCorrections{} : it->second;
  }
  std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
  uint64_t sequence = 0;
  struct Timer {
    std::chrono::steady_clock::time_point at;
    ModelTask task;
  };
  std::vector<Timer> timers;
  std::deque<ModelTask> tasks;
  struct Visit {
    TabId tab;
    std::string url;
    NavTransition transition;
  };
  std::vector<Visit> visits;
  std::map<std::string, double> stored_zoom;
  std::vector<std::pair<std::string, std::move_only_function<void(TabModel&, base::Result<std::optional<double>>)>>>
      zoom_reads;
  int private_releases = 0;
  std::vector<TabId> cancelled;
  std::optional<PageRect> area = PageRect{0, 80, 1200, 700};
  // The page area the chrome's layout gives before it reports one.
  std::optional<PageRect> foreseen;

  void post_to_chrome(base::json m) override { messages.push_back(std::move(m)); }
  // Messages posted as text are kept as sent and also parsed among the others.
  std::vector<std::string> texts;
  void post_text_to_chrome(std::string_view type, std::string text) override {
    (void)type;
    messages.push_back(base::json::parse(text));
    texts.push_back(std::move(text));
  }
  std::vector<TabId> today_posts;
  void post_today_stats(TabId tab) override { today_posts.push_back(tab); }
  std::vector<TabId> local_checks;
  void schedule_local_model_check(TabId tab) override { local_checks.push_back(tab); }
  uint64_t next_sequence() override { return ++sequence; }
  bool instance_visible() override { return visible; }
  bool is_headless = false;
  bool headless() override { return is_headless; }
  const app::Settings& settings() override { return prefs; }
  std::chrono::steady_clock::time_point now() override { return clock; }
  base::Result<std::unique_ptr<PageView>> build_page_view(const PageViewRequest& r) override {
    if (fail_next_build) {
      fail_next_build = false;
      return std::unexpected(base::Error("no view"));
    }
    auto s = std::make_shared<FakeViewState>();
    if (r.url) s->loads.push_back(*r.url);
    views[r.tab] = s;
    return std::make_unique<FakeView>(s);
  }
  std::string render_new_tab_page(bool is_private) override { return is_private ? "private-ntp" : "ntp"; }
  void release_private_session() override { ++private_releases; }
  void store_tab_count(std::size_t) override {}
  std::optional<PageRect> page_area() override { return area; }
  std::optional<PageRect> foreseen_page_area() override { return foreseen; }
  bool chrome_overlay_open() override { return false; }
  void record_visit(TabId tab, const std::string& url, NavTransition t, bool is_private) override {
    if (!is_private) visits.push_back({tab, url, t});
  }
  bool store_site_zoom(std::string host, double level) override {
    stored_zoom[host] = level;
    return true;
  }
  bool read_site_zoom(std::string host,
                      std::move_only_function<void(TabModel&, base::Result<std::optional<double>>)> done) override {
    zoom_reads.emplace_back(std::move(host), std::move(done));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> page_texts;
  bool store_page_text(std::string url, std::string text) override {
    page_texts.emplace_back(std::move(url), std::move(text));
    return true;
  }
  bool pool_takes = true;
  std::vector<std::pair<TabId, uint64_t>> handed;
  std::vector<std::pair<std::string, std::string>> handed_headers;
  bool hand_to_scan_pool(TabId tab, PageSnapshot, std::vector<std::pair<std::string, std::string>> headers,
                         uint64_t token, uint64_t) override {
    handed.emplace_back(tab, token);
    handed_headers = std::move(headers);
    return pool_takes;
  }
  std::vector<std::pair<std::string, std::string>> favicons;
  bool store_favicon(std::string host, std::string data_url) override {
    favicons.emplace_back(std::move(host), std::move(data_url));
    return true;
  }
  verdict::SiteRuleHosts rules;
  std::vector<TabId> site_posts;
  const verdict::SiteRuleHosts& site_rule_hosts() override { return rules; }
  void post_site_state(TabId tab) override { site_posts.push_back(tab); }
  void arm_timer(std::chrono::nanoseconds delay, ModelTask task) override {
    timers.push_back({clock + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay), std::move(task)});
  }
  void post_task(ModelTask task) override { tasks.push_back(std::move(task)); }
  bool agent_session_active() override { return agent; }
  std::set<TabId> agent_tabs;
  bool agent_works_in_tab(TabId tab) override { return agent_tabs.contains(tab); }
  bool frontmost = true;
  bool app_is_frontmost() override { return frontmost; }
  bool download_in_progress() override { return downloading; }
  int session_saves = 0;
  void schedule_session_save() override { ++session_saves; }
  void update_window_title() override {}
  void focus_chrome_address() override {}
  void focus_chrome() override {}
  void forget_tab(TabId) override {}
  void forget_find_state(TabId) override {}
  void cancel_tab_jobs(TabId tab) override { cancelled.push_back(tab); }
  bool is_search_page(const std::string& url) override { return url.starts_with("https://www.google.com/search"); }
  void startup_trace_mark(std::string_view) override {}

  // Moves the clock on and runs the timers that fell due, in deadline order.
  void advance(TabModel& m, std::chrono::nanoseconds by) {
    clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    while (true) {
      auto due = std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.at < b.at; });
      if (due == timers.end() || due->at > clock) break;
      ModelTask task = std::move(due->task);
      timers.erase(due);
      task(m);
    }
  }
  void run_tasks(TabModel& m) {
    while (!tasks.empty()) {
      ModelTask t = std::move(tasks.front());
      tasks.pop_front();
      t(m);
    }
  }
  std::vector<base::json> of_type(std::string_view type) const {
    std::vector<base::json> out;
    for (const auto& m : messages) {
      if (m.value("type", "") == type) out.push_back(m);
    }
    return out;
  }
};

}  // namespace quorvel::tabs::testing
