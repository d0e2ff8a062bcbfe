// Snapshot in to "report" out, as the browser meets it: a snapshot message of a generated page (builder-
// style markup with English and non-ASCII text) arrives on the main thread, goes through the scan pool
// (decoded on a worker, taken by the tab's snapshot intake, analysed on a worker), and the main thread
// publishes the verdict. A small main loop stands in for the shell's; the tab model is a stand-in with one
// tab. Reports p50 and p95 over the runs for 100 KB, 1 MB and 3 MB pages, and the main thread's own time
// per 4 MB snapshot (copying the body out of the engine's value, as the web-view host does, and handing it
// to the pool), next to a bare 4 MB copy (the floor).
// Run: build/bench/verdict/load_to_verdict [RUNS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/pipeline/analyze_page.h"
#include "base/json.h"
#include "generated_page.h"
#include "verdict/page_tasks.h"
#include "verdict/tab_verdict.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

std::string snapshot_body(const std::string& url, std::size_t html_bytes) {
  base::json m = base::json::object();
  m["kind"] = "snapshot";
  m["url"] = url;
  m["html"] = bench::make_page(html_bytes);
  m["text"] = bench::make_text(std::min<std::size_t>(html_bytes / 5, 250'000));  // within the text limit
  m["sign_in"] = false;
  base::json resources = base::json::array();
  for (int i = 0; i < 60; ++i) resources.push_back("https://cdn" + std::to_string(i % 7) + ".example/a" + std::to_string(i) + ".js");
  m["resources"] = resources;
  return base::dump_compact(m);
}

// The main loop: events from the workers, run in order on this thread.
struct Loop {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<verdict::ScanEvent> events;
  void post(verdict::ScanEvent e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    cv.notify_one();
  }
  verdict::ScanEvent next() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !events.empty(); });
    auto e = std::move(events.front());
    events.pop_front();
    return e;
  }
};

// One tab whose snapshot intake submits the scan job, as the tab model does.
class OneTab : public verdict::TabVerdictState {
 public:
  explicit OneTab(verdict::ScanPool*& pool) : pool_(pool) {}
  verdict::TabFacts facts;
  verdict::PageVerdict page;
  bool reported = false;
  uint64_t tickets = 0;

  std::optional<verdict::TabFacts> tab_facts(verdict::TabId) const override { return facts; }
  verdict::PageVerdict* page_verdict(verdict::TabId) override { return &page; }
  std::optional<verdict::TabId> active_tab() const override { return 1; }
  bool is_active_visible_tab(verdict::TabId) const override { return true; }
  void on_document_ready(verdict::TabId) override {}
  void on_page_snapshot(verdict::TabId tab, verdict::PageSnapshot s, uint64_t key) override {
    facts.scan_token = ++tickets;
    facts.pending_snapshot_key = key;
    verdict::ScanJob job;
    job.input = {std::move(s.url), std::move(s.html), std::move(s.resources), {}, std::move(s.text)};
    job.ticket = facts.scan_token;
    job.sign_in = s.sign_in;
    pool_->submit_scan_job(tab, std::move(job), facts.load_gen);
  }
  void close_tab(verdict::TabId) override {}
  void run_shortcut_if_allowed(verdict::TabId, chrome::ShortcutAction, uint8_t, std::string_view) override {}
  void post_tab_state(verdict::TabId) override {}
  void evaluate_in_tab(verdict::TabId, std::string) override {}
  void start_timer(std::chrono::milliseconds, std::function<void()>) override {}
  void post_to_chrome(base::json message) override {
    // What the chrome queue does with it: its text.
    std::string text = base::dump_compact(message);
    reported = message["type"] == "report" && !text.empty();
  }
  void startup_trace_mark(std::string_view) override {}
  verdict::VerdictSettings settings() const override { return {}; }
  verdict::SiteRuleSets& site_rules() override { return rules_; }
  void post_active_site_state() override {}
  void post_gate_state(verdict::TabId, verdict::GateState state) override { facts.gate = state; }
  void set_tab_gate_state(verdict::TabId, uint8_t) override { reported = true; }
  void prepare_ormik_state(verdict::TabId) override {}
  void cloud_privacy_note(verdict::TabId, bool) override {}
  void schedule_local_model_check(verdict::TabId, bool) override {}
  verdict::GateTabs* gate_tabs() override { return nullptr; }
  void remember_page_verdict(verdict::TabId, const std::string&, const verdict::SiteVerdict&) override {}
  void configure_content_filter(verdict::TabId) override {}

 private:
  verdict::ScanPool*& pool_;
  verdict::SiteRuleSets rules_;
};

// The page-message neighbours the snapshots here never reach: the view shows the tab's address.
class Neighbours final : public verdict::PageMessageHost {
 public:
  explicit Neighbours(const OneTab& tab) : tab_(tab) {}
  std::optional<verdict::PageMessageTab> message_tab(verdict::TabId) const override {
    return verdict::PageMessageTab{tab_.facts.url, tab_.facts.url, false};
  }
  bool agent_session_active() const override { return false; }
  app::Settings& app_settings() override { return settings_; }
  void commit_settings(const app::Settings&) override {}
  void mark_document_ready(verdict::TabId, bool) override {}
  void post_navigation_state(verdict::TabId) override {}
  void post_if_current(verdict::TabId, base::json) override {}
  void highlight(verdict::TabId, verdict::Highlight) override {}
  void serp(verdict::TabId, verdict::SerpMessage) override {}
  void serp_show(verdict::TabId, std::string) override {}
  void local_media(verdict::TabId, verdict::LocalMedia) override {}
  void favicon(verdict::TabId, std::string) override {}

 private:
  const OneTab& tab_;
  app::Settings settings_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  Loop loop;
  verdict::ScanPool* raw = nullptr;
  auto pool = verdict::ScanPool::start([&](verdict::ScanEvent e) { loop.post(std::move(e)); });
  raw = pool.get();
  OneTab tab(raw);
  Neighbours neighbours(tab);
  tab.facts.url = "https://acme.example/";
  tab.facts.load_gen = 1;
  tab.facts.has_web_view = true;

  std::printf("load_to_verdict: snapshot on the main thread to the \"report\" message, %d runs each\n", runs);
  for (std::size_t size : {100'000u, 1'000'000u, 3'000'000u}) {
    std::string body = snapshot_body(tab.facts.url, size);
    if (!verdict::handle_page_report(tab.facts.url, body)) {
      std::fprintf(stderr, "the generated %zu-byte snapshot does not decode\n", size);
      return 1;
    }
    std::vector<double> total;
    for (int r = 0; r < runs + 2; ++r) {
      tab.page = {};
      tab.reported = false;
      // A changed page each run, so no step can skip it as already seen.
      std::string sent = body;
      sent[sent.find("Feature 0") + 8] = static_cast<char>('0' + r % 10);
      auto t0 = Clock::now();
      verdict::on_page_ipc(tab, neighbours, *pool, 1, tab.facts.url, std::move(sent));
      while (!tab.reported) verdict::handle_scan_event(tab, neighbours, *pool, loop.next());
      if (r >= 2) total.push_back(ms(Clock::now() - t0));  // the first runs warm the caches
    }
    // The analysis alone on the same page: what the pipeline adds is the difference.
    auto decoded = std::get<verdict::PageSnapshot>(*verdict::handle_page_report(tab.facts.url, body));
    analysis::PageInput input{decoded.url, decoded.html, decoded.resources, {}, decoded.text};
    std::vector<double> alone;
    for (int r = 0; r < std::max(3, runs / 3); ++r) {
      auto t0 = Clock::now();
      auto report = analysis::analyze_page(input);
      alone.push_back(ms(Clock::now() - t0));
      if (!report) return 1;
    }
    std::printf("  %7zu-byte page (%zu-byte message): p50 %7.1f ms  p95 %7.1f ms  (analysis alone p50 %7.1f ms)\n",
                size, body.size(), percentile(total, 0.5), percentile(total, 0.95), percentile(alone, 0.5));
  }

  // The main thread's part of one 4 MB snapshot, next to copying 4 MB.
  std::string big = snapshot_body(tab.facts.url, 3'700'000);
  big.resize(std::min<std::size_t>(big.size(), 4'000'000));
  std::vector<double> stall, copy;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    std::string copied(big.data(), big.size());  // the host's copy out of the engine's value
    verdict::ScanPool::Submitted s = pool->submit_page_message(2, 1, tab.facts.url, std::move(copied));
    stall.push_back(ms(Clock::now() - t0));
    (void)s;
    auto c0 = Clock::now();
    std::string floor_copy(big.data(), big.size());
    copy.push_back(ms(Clock::now() - c0));
    if (floor_copy.empty()) return 1;
    pool->forget_scan_tab(2);
  }
  std::printf("  main thread per %zu-byte snapshot: p50 %.2f ms  p95 %.2f ms (a bare copy: p50 %.2f ms)\n",
              big.size(), percentile(stall, 0.5), percentile(stall, 0.95), percentile(copy, 0.5));
  return 0;
}
