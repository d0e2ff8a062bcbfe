// The whole road short of the tab model: a page view built by the page views' factory with the scan
// script loads a loopback page; its messages go through the decoder and the scan pool (real workers, the
// real analysis) to a stand-in tab model whose snapshot intake submits the scan job, and the verdict comes
// back as the "report" message with the "checking" gate opened.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "../fake_page_messages.h"
#include "../fake_tabs.h"
#include "chrome/page_init_scripts.h"
#include "chrome/page_view_factory.h"
#include "verdict/page_tasks.h"
#include "verdict/page_scripts.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::verdict {
namespace {

using webview::test::page;
using webview::test::wait_until;

// The tab model's snapshot intake, as the tab model does it: a new ticket, then the scan job.
struct ScanningTabs : test::FakeTabs {
  ScanPool* pool = nullptr;
  uint64_t tickets = 100;
  void on_page_snapshot(TabId tab, PageSnapshot s, uint64_t key) override {
    test::FakeTabs::on_page_snapshot(tab, s, key);
    auto& facts = tabs[tab].facts;
    facts.scan_token = ++tickets;
    facts.pending_snapshot_key = key;
    ScanJob job;
    job.input = {s.url, s.html, s.resources, {}, s.text};
    job.ticket = facts.scan_token;
    job.sign_in = s.sign_in;
    pool->submit_scan_job(tab, std::move(job), facts.load_gen);
  }
};

// Page view reports, queued as the browser queues them, handled in the test's loop.
struct QueuedEvents final : chrome::PageViewEvents {
  std::vector<std::tuple<TabId, std::string, std::string>> ipc;
  std::vector<std::pair<TabId, int>> loads;
  void page_load(TabId tab, uint8_t code, const std::string&) override { loads.emplace_back(tab, code); }
  void page_ipc(TabId tab, const std::string& frame_url, std::string body) override {
    ipc.emplace_back(tab, frame_url, std::move(body));
  }
  void page_shortcut(TabId, uint8_t, uint8_t) override {}
  void response_headers(TabId, std::string, chrome::HeaderPairs) override {}
  void page_title(TabId, std::string) override {}
  void page_uri(TabId, const std::string&) override {}
  void close_requested(TabId) override {}
  void popups_waiting(uint64_t) override {}
  void popup_blocked(TabId) override {}
  void too_many_tabs() override {}
  void download_started(chrome::PageDownloadStarted) override {}
  void download_finished(std::string, std::optional<std::filesystem::path>, uint64_t, bool, webview::DownloadId) override {}
};

class PageToReport : public webview::test::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    pool_ = ScanPool::start([this](ScanEvent e) {
      std::lock_guard lock(mu_);
      posted_.push_back(std::move(e));
    });
    tabs_.pool = pool_.get();
    chrome::PageInitOptions o;
    o.events = events_;
    o.instance = 1;
    o.agent_mode = false;
    o.next_tab_id = [] { return TabId{900}; };
    o.page_area = {webview::LogicalPoint{0, 0}, webview::LogicalSize{800, 600}};
    chrome::PageScriptTexts texts;
    texts.page_scan = scan_script_text();
    o.texts = texts;
    factory_ = chrome::page_init_scripts(window(), std::move(o));
  }
  void TearDown() override {
    views_.clear();
    pool_.reset();
    ViewTest::TearDown();
  }

  // One round of the browser's loop: page messages, then what the workers posted.
  void drain() {
    auto ipc = std::move(events_->ipc);
    events_->ipc.clear();
    for (auto& [tab, frame, body] : ipc) on_page_ipc(tabs_, messages_, *pool_, tab, frame, std::move(body));
    std::deque<ScanEvent> posted;
    {
      std::lock_guard lock(mu_);
      posted.swap(posted_);
    }
    for (auto& e : posted) handle_scan_event(tabs_, messages_, *pool_, std::move(e));
  }
  const base::json* report_for(TabId tab) const {
    for (const auto& m : tabs_.chrome)
      if (m["type"] == "report" && m["tab"] == tab) return &m;
    return nullptr;
  }
  void open(TabId tab, const std::string& url) {
    auto& t = tabs_.add(tab, url, 1);
    t.facts.gate = GateState::checking;  // set at load start
    auto v = chrome::build_page_webview(factory_, tab, false, false, chrome::PageContent::address(url));
    ASSERT_TRUE(v) << v.error().to_string();
    views_.push_back(std::move(*v));
  }

  std::shared_ptr<QueuedEvents> events_ = std::make_shared<QueuedEvents>();
  std::shared_ptr<chrome::PageViewFactory> factory_;
  std::shared_ptr<ScanPool> pool_;
  ScanningTabs tabs_;
  test::FakePageMessages messages_{tabs_};
  std::mutex mu_;
  std::deque<ScanEvent> posted_;
  std::vector<webview::WebView> views_;
};

std::string builder_page() {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/analysis/builder_site.html");
  std::stringstream s;
  s << in.rdbuf();
  std::string html = s.str();
  // Its builder script from this server: the page loads no address outside it.
  const std::string external = "https://cdn.gpteng.co/gptengineer.js";
  if (auto at = html.find(external); at != std::string::npos) html.replace(at, external.size(), "/gptengineer.js");
  return html;
}

TEST_F(PageToReport, ABuilderPageAndAPlainPageGetTheirVerdicts) {
  server_.route("/", {.body = builder_page()});
  server_.route("/gptengineer.js", {.content_type = "text/javascript", .body = "window.built = 1;"});
  server_.route("/plain", {.body = page("Harbour notes",
      "<article><h1>Notes from the harbour</h1><p>We walked along the quay on Sunday and counted the boats. "
      "The fishmonger had mackerel again, and the ferry was late because of the wind.</p>"
      "<p>Next week the lifeboat crew hold their open day; bring a coat.</p></article>")});
  open(1, server_.url("/"));
  open(2, server_.url("/plain"));
  tabs_.active = 1;
  ASSERT_TRUE(wait_until([&] {
    drain();
    return report_for(1) && tabs_.tabs[2].verdict.report;
  }, std::chrono::seconds(30)));
  const base::json& built = *report_for(1);
  EXPECT_EQ(built["fuse"]["verdict"], "likely_ai") << built["fuse"].dump();
  EXPECT_EQ(built["fuse"]["platform"], "Lovable");
  EXPECT_GE(built["fuse"]["score"].get<int>(), 70);
  EXPECT_EQ(built["report"]["url"], server_.url("/"));
  EXPECT_EQ(built["sign_in"], false);
  EXPECT_TRUE(tabs_.called("tab_state 1"));
  // The plain page, not on screen: judged, its state posted, no report message.
  EXPECT_EQ(report_for(2), nullptr);
  EXPECT_TRUE(tabs_.called("tab_state 2"));
  EXPECT_EQ(tabs_.tabs[2].verdict.report->verdict, analysis::Verdict::unlikely_ai);
  EXPECT_TRUE(tabs_.called("document_ready 1"));
  // Each page is judged from its own snapshots; a page whose scripts or images finish after its first scan
  // is scanned again, so how many each sends depends on the machine's pace.
  std::set<TabId> scanned;
  for (const auto& [tab, snapshot] : tabs_.snapshots) scanned.insert(tab);
  EXPECT_EQ(scanned, (std::set<TabId>{1, 2}));
}

}  // namespace
}  // namespace quorvel::verdict
