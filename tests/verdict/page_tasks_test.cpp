// The main-thread handlers of page judging over a stand-in tab model: scan results, failed scans, long
// messages decoded on a worker, the delayed rescan, site rules and zoom, and the verdict seam.
#include "verdict/page_tasks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_page_messages.h"
#include "fake_tabs.h"
#include "verdict/construction_hash.h"
#include "verdict/page_key.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict {
namespace {

using test::FakeTabs;
using test::FakePageMessages;

// Builds the smallest report the handlers accept. The address is copied into the report first and
// moved into the digest second, because the reverse order would leave r->url reading a moved-from
// string. With the default title, two calls for one address give reports of equal construction, so
// a test that needs a changed construction passes another title.
std::shared_ptr<analysis::ProvenanceReport> report_for(std::string url, std::string title = "T") {
  auto r = std::make_shared<analysis::ProvenanceReport>();
  r->url = url;
  r->digest.url = std::move(url);
  r->digest.title = std::move(title);
  return r;
}

// An engine's finished answer, with a fixed probability of 0.5. The tests look at which state the
// variant holds, so the model name is just a label, and the same result type serves for any engine
// slot.
analysis::EngineState ready(std::string model) {
  analysis::ClaudeResult result;
  result.model = std::move(model);
  result.probability = 0.5;
  return analysis::EngineReady{result};
}

// Pins the hash to a value computed outside this program, so a change in field order, separators
// or number encoding shows up even where the code still agrees with itself. The address is given
// with a capital letter, a trailing dot and a query, and the topology has a single non-zero slot,
// so that these details take part in the expected value.
TEST(ConstructionHash, MatchesTheDigestFedAsWrittenElsewhere) {
  analysis::ProvenanceReport r;
  r.sign_in = true;
  r.digest.url = "https://Example.com./a?x=1";
  r.digest.meta_description = "desc";
  r.digest.script_hosts = {"cdn.example"};
  r.digest.title = "T";
  r.digest.headings = {"H1", "H2"};
  r.digest.text_excerpt = "words";
  r.digest.construction.elements = 12;
  r.digest.construction.divs = 3;
  r.digest.construction.layout.topology[5] = 2;
  // The bytes built by hand in Python and hashed there (PYTHONHASHSEED=0 hash(bytes), SipHash-1-3, keys 0).
  EXPECT_EQ(construction_hash(r), 10722761379407481095ULL);
  // The first 60 characters end exactly after the fourth member, so the test fixes the member
  // order and the compact spacing without listing the whole text. "headings" is 0 here although
  // the digest lists two headings: the text is made from the construction counts alone.
  EXPECT_EQ(construction_stats_text(r.digest.construction).substr(0, 60),
            R"({"elements":12,"regions":0,"headings":0,"repeated_groups":0,)");
  // Each variation starts from a fresh copy of r, so a single field differs at a time and an
  // unequal hash can be put down to that field.
  analysis::ProvenanceReport other = r;
  other.sign_in = false;
  EXPECT_NE(construction_hash(other), construction_hash(r));
  other = r;
  // Joined together, "H1","H2" and "H1H2" are the same characters. The hashes differ only if the
  // hash also takes in where each item ends.
  other.digest.headings = {"H1H2"};  // list boundaries count
  EXPECT_NE(construction_hash(other), construction_hash(r));
}

// The tab's current scan token is 50. The first result carries 49, from an earlier scan, and the
// second carries 50 but names tab 2, which does not exist. Comparing the whole call list shows
// that each leaves its trace mark and nothing more: no state posted, no report stored.
TEST(ScanResult, StaleOrUnknownResultsAreDroppedAfterTheTraceMark) {
  FakeTabs tabs;
  tabs.add(1, "https://a.example/", 1, 50);
  on_scan_result(tabs, {report_for("https://a.example/"), 1, 49});
  on_scan_result(tabs, {report_for("https://a.example/"), 2, 50});
  EXPECT_EQ(tabs.calls, (std::vector<std::string>{"trace first-scan", "trace first-scan"}));
  EXPECT_FALSE(tabs.tabs[1].verdict.report);
}

// Follows one tab through three scans, with tokens 50, 51 and 52. The token in the tab's facts is
// raised before each result is delivered, since a result whose ticket differs from it is dropped
// and the later checks would then be reading the previous state.
TEST(ScanResult, KeepsEngineResultsOfAnUnchangedConstructionOnly) {
  FakeTabs tabs;
  auto& tab = tabs.add(1, "https://a.example/", 1, 50);
  tabs.active = 1;
  tab.facts.gate = GateState::checking;
  on_scan_result(tabs, {report_for("https://a.example/"), 1, 50});
  ASSERT_TRUE(tab.verdict.report);
  EXPECT_EQ(tab.verdict.report_scan_token, 50u);
  // Engines answer; a rescan of the same construction keeps them, in-flight cloud requests fall back.
  tab.verdict.site_check = analysis::EnginePending{};
  // The slots are in the order of the engine index constants used below: one cloud request in
  // flight, one cloud answer finished, and the local model still running. After the rescan the
  // first falls back to off, while the other two are kept.
  tab.verdict.engines = {analysis::EnginePending{}, ready("gpt"), analysis::EnginePending{}};
  tab.facts.scan_token = 51;
  on_scan_result(tabs, {report_for("https://a.example/"), 1, 51});
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(tab.verdict.site_check));
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(tab.verdict.engines[kClaudeEngine]));
  EXPECT_TRUE(std::holds_alternative<analysis::EngineReady>(tab.verdict.engines[kOpenAiEngine]));
  EXPECT_TRUE(std::holds_alternative<analysis::EnginePending>(tab.verdict.engines[kLocalModelEngine]));
  // The stored token moves on to 51 even though the construction is unchanged, so the kept engine
  // results now belong to the newer scan.
  EXPECT_EQ(tab.verdict.report_scan_token, 51u);
  // A changed construction starts every engine over.
  tab.facts.scan_token = 52;
  on_scan_result(tabs, {report_for("https://a.example/", "Another title"), 1, 52});
  for (const auto& e : tab.verdict.engines) EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(e));
}

// The tab is private and its report has a sign-in form and a score of 42, all different from the
// defaults, so each value found in the message must have been carried over from the tab or the
// report.
TEST(ScanResult, PublishesTheReportForTheTabOnScreen) {
  FakeTabs tabs;
  auto& tab = tabs.add(1, "https://a.example/", 1, 50);
  tab.facts.gate = GateState::checking;
  tab.facts.is_private = true;
  tabs.active = 1;
  auto r = report_for("https://a.example/");
  r->sign_in = true;
  r->score = 42;
  on_scan_result(tabs, {r, 1, 50});
  EXPECT_TRUE(tabs.called("tab_state 1"));
  ASSERT_EQ(tabs.chrome.size(), 1u);
  const base::json& m = tabs.chrome[0];
  EXPECT_EQ(m["type"], "report");
  EXPECT_EQ(m["tab"], 1);
  EXPECT_EQ(m["sign_in"], true);
  EXPECT_EQ(m["private"], true);
  EXPECT_EQ(m["report"]["score"], 42);
  EXPECT_TRUE(m["fuse"].contains("score") && m["fuse"].contains("verdict"));

  // A tab that is not on screen gets its state posted but no report message; an open gate stays open.
  FakeTabs quiet;
  auto& other = quiet.add(2, "https://b.example/", 1, 7);
  on_scan_result(quiet, {report_for("https://b.example/"), 2, 7});
  EXPECT_TRUE(quiet.chrome.empty());
  EXPECT_TRUE(quiet.called("tab_state 2"));
  EXPECT_FALSE(quiet.called("gate 2 open"));
  EXPECT_EQ(other.facts.gate, GateState::open);
}

// Each row gives the settings, whether the tab is private, whether the page has a sign-in form,
// and the engine calls expected in order. The local check appears in one row of seven: it needs
// automatic local checks on, a local model chosen, a tab that is not private and a page without
// sign-in. Dropping any one of these removes the call, while the two notes stay in every row.
TEST(ScanResult, PreparesTheEnginesBySettingsAndTab) {
  struct Case {
    VerdictSettings settings;
    bool is_private;
    bool sign_in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // The cloud assistant's notes and cached answers apply with automatic checks off too, and in private
      // tabs (where its own rules keep it from starting); the local model never checks a private tab.
      {{false, false, false}, false, false, {"ormik_note 1", "cloud_note 1"}},
      {{false, false, true}, false, false, {"ormik_note 1", "cloud_note 1"}},
      {{false, false, true}, true, false, {"ormik_note 1", "cloud_note 1"}},
      {{true, true, true}, true, false, {"ormik_note 1", "cloud_note 1"}},
      {{true, true, false}, false, false, {"local_check 1", "ormik_note 1", "cloud_note 1"}},
      {{true, true, true}, false, true, {"ormik_note 1", "cloud_note 1"}},
      {{true, false, false}, false, false, {"ormik_note 1", "cloud_note 1"}},
  };
  for (const Case& c : cases) {
    FakeTabs tabs;
    tabs.config = c.settings;
    tabs.add(1, "https://a.example/", 1, 5).facts.is_private = c.is_private;
    auto r = report_for("https://a.example/");
    r->sign_in = c.sign_in;
    on_scan_result(tabs, {r, 1, 5});
    // Other calls, such as the trace mark and the posted tab state, are filtered out by prefix.
    // What remains keeps its order, so the local check has to come before both notes.
    std::vector<std::string> engines;
    for (const auto& call : tabs.calls)
      if (call.starts_with("ormik") || call.starts_with("cloud") || call.starts_with("local")) engines.push_back(call);
    EXPECT_EQ(engines, c.want) << c.settings.local_auto << c.settings.local_model_chosen << c.settings.claude_auto
                               << c.is_private << c.sign_in;
  }
}

// Ticket 8 is older than the tab's token 9, and tab 2 is unknown. Unlike an outdated scan result,
// an outdated failure leaves no trace mark, so the call list must still be empty before the
// matching failure arrives.
TEST(ScanFailed, OnlyTheCurrentScanMarksThePageUnreadable) {
  FakeTabs tabs;
  tabs.add(1, "https://a.example/", 1, 9);
  on_scan_failed(tabs, {1, 8});
  on_scan_failed(tabs, {2, 9});
  EXPECT_TRUE(tabs.calls.empty());
  on_scan_failed(tabs, {1, 9});
  EXPECT_EQ(tabs.calls, std::vector<std::string>{"skip 1 3"});
}

// Runs the failure through a real pool: the analyzer throws on a worker, the pool turns that into
// an event, and the event is handled on the test's own thread as the main thread would. The job's
// ticket equals the tab's token 9; otherwise the failure would be dropped as outdated.
TEST(ScanFailed, APanickingAnalysisEndsTheTabUnreadable) {
  FakeTabs tabs;
  FakePageMessages messages(tabs);
  tabs.add(1, "https://boom.example/", 1, 9);
  // The posting callback captures the mutex and the list by reference and runs on a worker.
  // Declared before the pool, they are destroyed after it.
  std::mutex mu;
  std::vector<ScanEvent> posted;
  ScanPoolHooks hooks;
  hooks.analyzer = [](const analysis::PageInput&, const analysis::ModelBundle*) -> analysis::ProvenanceReport {
    throw std::logic_error("broken");
  };
  auto pool = ScanPool::start([&](ScanEvent e) { std::lock_guard lock(mu); posted.push_back(std::move(e)); }, hooks);
  // Capture begins before the job is submitted and ends once the event has been posted, so the
  // worker's message falls inside it.
  testing::internal::CaptureStderr();
  ScanJob job;
  job.input.url = "https://boom.example/";
  job.ticket = 9;
  ASSERT_TRUE(pool->submit_scan_job(1, std::move(job), 1));
  // Waits at most five seconds, 500 rounds of 10 ms. On a timeout the list is still empty, and the
  // size assertion below ends the test before the first element is touched.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (!posted.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("detector panicked on https://boom.example/\n"), std::string::npos) << err;
  std::lock_guard lock(mu);
  ASSERT_EQ(posted.size(), 1u);
  handle_scan_event(tabs, messages, *pool, std::move(posted[0]));
  EXPECT_EQ(tabs.calls, std::vector<std::string>{"skip 1 3"});
}

// The 70,000 characters of padding make the message long enough to be decoded on a worker instead
// of at once. The text is put into the JSON as it stands, so it must not contain quotes,
// backslashes or control characters.
std::string long_snapshot(std::string_view text) {
  std::string body = R"({"kind":"snapshot","url":"https://a.example/","html":"<p>","text":")" + std::string(text) +
                     R"(","pad":")" + std::string(70'000, 'x') + "\"}";
  return body;
}

// Long messages come back as events through the pool and are checked again when handled, because
// the tab may have changed in the meantime. The test holds the events back, which lets it choose
// their order and alter the tab between sending and handling.
TEST(PageMessages, LongMessagesActedOnOnlyWhenNewestAndForThePage) {
  FakeTabs tabs;
  FakePageMessages messages(tabs);
  tabs.add(1, "https://a.example/", 3);
  std::mutex mu;
  std::vector<ScanEvent> posted;
  auto pool = ScanPool::start([&](ScanEvent e) { std::lock_guard lock(mu); posted.push_back(std::move(e)); });
  auto wait_posted = [&](std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (posted.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  on_page_ipc(tabs, messages, *pool, 1, "https://a.example/", long_snapshot("one"));
  // Waiting for the first event before sending the second fixes their places in the list: index 0
  // is "one" and index 1 is "two". Two workers could otherwise finish in either order.
  ASSERT_TRUE(wait_posted(1));
  on_page_ipc(tabs, messages, *pool, 1, "https://a.example/", long_snapshot("two"));
  ASSERT_TRUE(wait_posted(2));
  std::vector<ScanEvent> events;
  {
    std::lock_guard lock(mu);
    events = std::move(posted);
  }
  // Handled out of order: the older one finds a newer body recorded and is dropped.
  handle_scan_event(tabs, messages, *pool, std::move(events[1]));
  handle_scan_event(tabs, messages, *pool, std::move(events[0]));
  ASSERT_EQ(tabs.snapshots.size(), 1u);
  EXPECT_EQ(tabs.snapshots[0].second.text, "two");
  EXPECT_EQ(tabs.snapshot_keys[0], page_key_hash("https://a.example/", "<p>", "two", 0));

  // The tab navigated (new serial) or rests (no web view) before the result came back: dropped.
  on_page_ipc(tabs, messages, *pool, 1, "https://a.example/", long_snapshot("three"));
  ASSERT_TRUE(wait_posted(1));
  // The message was sent under load serial 3. With the tab now at 4, its result belongs to a page
  // that is gone, and the snapshot count stays at one.
  tabs.tabs[1].facts.load_gen = 4;
  {
    std::lock_guard lock(mu);
    handle_scan_event(tabs, messages, *pool, std::move(posted[0]));
    posted.clear();
  }
  EXPECT_EQ(tabs.snapshots.size(), 1u);
  // The same short message is sent twice. Without a web view it has no effect; once the view is
  // back and the page's details are set, it closes the tab with no wait for a worker. The list
  // then holds just that one call, so the snapshots before it added none.
  tabs.tabs[1].facts.has_web_view = false;
  on_page_ipc(tabs, messages, *pool, 1, "https://a.example/", R"({"kind":"close_self"})");
  EXPECT_TRUE(tabs.calls.empty());
  tabs.tabs[1].facts.has_web_view = true;
  messages.extra[1] = PageMessageTab{"https://a.example/", "https://a.example/", true};
  on_page_ipc(tabs, messages, *pool, 1, "https://a.example/", R"({"kind":"close_self"})");  // short: decoded at once
  EXPECT_EQ(tabs.calls, std::vector<std::string>{"close 1"});
}

// The request names a tab and a load serial, here 1 and 3. Both are checked when the request
// arrives, so a mismatch sets no timer, and the tab is looked at again when the timer fires, since
// a second is long enough for it to navigate, rest or close.
TEST(Rescan, ASecondLaterThePageIsAskedUnlessTheTabMovedOn) {
  FakeTabs tabs;
  tabs.add(1, "https://a.example/", 3, 20);
  on_rescan_later(tabs, {1, 2});  // another page's serial
  on_rescan_later(tabs, {9, 3});  // no tab
  EXPECT_TRUE(tabs.timers.empty());
  on_rescan_later(tabs, {1, 3});
  ASSERT_EQ(tabs.timers.size(), 1u);
  EXPECT_EQ(tabs.timers[0].first, std::chrono::milliseconds(1000));
  tabs.fire_timers();
  ASSERT_EQ(tabs.scripts.size(), 1u);
  EXPECT_EQ(tabs.scripts[0].second, rescan_script());
  EXPECT_EQ(rescan_script().find("__quorvel"), std::string::npos);

  // Each of these holds the rescan back.
  const std::function<void(FakeTabs&)> moved_on[] = {
      [](FakeTabs& t) { t.tabs[1].facts.load_gen = 4; },
      [](FakeTabs& t) { t.tabs[1].facts.scan_token = 21; },
      [](FakeTabs& t) { t.tabs[1].facts.pending_navigation = true; },
      [](FakeTabs& t) { t.tabs[1].facts.navigation_error = true; },
      [](FakeTabs& t) { t.tabs[1].facts.has_web_view = false; },
      [](FakeTabs& t) { t.tabs[1].facts.not_scored = true; },
      [](FakeTabs& t) { t.rules.no_score.insert("a.example"); },
      [](FakeTabs& t) { t.tabs.erase(1); },
  };
  // Each change is made after the timer is set and before it fires, so it is the second check that
  // must stop the script. The address is written "A.example." while the rule says "a.example":
  // that case holds only if the host is lower-cased and loses its trailing dot before the lookup.
  // The last case removes the tab, so the timer has to find it anew.
  for (const auto& change : moved_on) {
    FakeTabs t;
    t.add(1, "https://A.example./", 3, 20);
    on_rescan_later(t, {1, 3});
    change(t);
    t.fire_timers();
    EXPECT_TRUE(t.scripts.empty());
  }
}

// A successful read replaces both sets, so "old.example" is gone afterwards. Hosts are normalised,
// with "News.Example.." becoming "news.example", but the rule kind is matched exactly: "No_Score"
// and "block" land in neither set. Lookups normalise the host they are given and match it whole,
// so a subdomain is not covered by its parent's rule.
TEST(SiteRules, RowsBecomeTwoNormalisedSets) {
  FakeTabs tabs;
  tabs.rules.no_score.insert("old.example");
  auto& tab = tabs.add(1, "https://a.example/", 1, 5);
  tab.verdict.report = report_for("https://a.example/");
  tabs.active = 1;
  on_site_rules_read(tabs, std::vector<store::SiteRule>{
                               {"News.Example..", "no_score"}, {"Keep.example", "always_show"},
                               {"other.example", "No_Score"}, {"x.example", "block"}});
  EXPECT_EQ(tabs.rules.no_score, std::unordered_set<std::string>{"news.example"});
  EXPECT_EQ(tabs.rules.always_show, std::unordered_set<std::string>{"keep.example"});
  EXPECT_TRUE(host_in_rule_set(tabs.rules.no_score, "NEWS.example."));
  EXPECT_FALSE(host_in_rule_set(tabs.rules.no_score, "sub.news.example"));
  EXPECT_TRUE(tabs.called("site_state"));
  EXPECT_TRUE(tabs.called("tab_state 1"));  // the active tab's verdict refreshed

  testing::internal::CaptureStderr();
  // A failed read is reported on stderr and leaves the sets from the last good read in force,
  // instead of emptying them and losing the user's rules.
  on_site_rules_read(tabs, std::unexpected(base::Error("disk I/O error")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not read site rules: disk I/O error\n");
  EXPECT_EQ(tabs.rules.no_score, std::unordered_set<std::string>{"news.example"});
}

}  // namespace
}  // namespace quorvel::verdict
