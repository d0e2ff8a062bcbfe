// Load-code sequences against the tab's fields.
#include <gtest/gtest.h>

#include <algorithm>

#include "tabs/fake_host.h"

namespace quorvel::tabs {
namespace {

using testing::FakeHost;

struct LoadTest : ::testing::Test {
  FakeHost host;
  TabModel model{host};
  TabId id = 0;

  void SetUp() override {
    host.prefs.block_ai = false;
    id = *model.open_tab(TabPlacement::top(), false, "https://a.test/one", false, NavTransition::Typed);
  }
  Tab& tab() { return *model.tabs[id]; }
  void load(const std::string& url, uint8_t code) { model.handle_page_load(id, url, code); }
  // What the page's "document_ready" message does: the browser has heard from the document.
  void document_read() { tab().document_ready = true; }
  void finish_first_page() {
    load("https://a.test/one", kLoadStarted);
    load("https://a.test/one", kLoadCommitted);
    load("https://a.test/one", kLoadFinished);
  }
};

TEST_F(LoadTest, PlainLoadRecordsOneVisitAndTheLastGoodPage) {
  EXPECT_TRUE(tab().loading);
  load("https://a.test/one", kLoadStarted);
  uint64_t gen = tab().page.load_gen;
  EXPECT_NE(gen, 0u);
  EXPECT_TRUE(tab().navigation_pending);
  load("https://a.test/one", kLoadCommitted);
  EXPECT_TRUE(tab().committed);
  EXPECT_FALSE(tab().navigation_pending);
  load("https://a.test/one", kLoadFinished);
  EXPECT_FALSE(tab().loading);
  EXPECT_TRUE(tab().document_ready);
  EXPECT_EQ(tab().last_good_url, "https://a.test/one");
  EXPECT_FALSE(tab().pending_url);
  ASSERT_EQ(host.visits.size(), 1u);
  EXPECT_EQ(host.visits[0].transition, NavTransition::Typed);
  EXPECT_EQ(tab().pending_transition, NavTransition::None);
  EXPECT_EQ(host.of_type("loaded").size(), 1u);
}

TEST_F(LoadTest, OnlyANewTabPageThatFinishesLoadingShowsTheDaysCounts) {
  finish_first_page();
  EXPECT_TRUE(host.today_posts.empty());
  TabId fresh = *model.open_tab(TabPlacement::top(), false, "", false, NavTransition::Typed);
  for (uint8_t code : {kLoadStarted, kLoadCommitted, kLoadFinished}) model.handle_page_load(fresh, "about:blank", code);
  EXPECT_EQ(host.today_posts, std::vector<TabId>{fresh});
}

TEST_F(LoadTest, RedirectTakesANewGenerationAndKeepsTheIconOnTheSameHost) {
  finish_first_page();
  tab().icon = "data:x";
  model.load_url_in_tab(id, "https://a.test/two", NavTransition::Link);
  load("https://a.test/two", kLoadStarted);
  uint64_t first = tab().page.load_gen;
  EXPECT_EQ(tab().icon, "data:x");
  load("https://b.test/landing", kLoadStarted);  // server redirect
  EXPECT_GT(tab().page.load_gen, first);
  EXPECT_FALSE(tab().icon) << "another host: the icon goes";
  EXPECT_EQ(tab().url, "https://b.test/landing");
  load("https://b.test/landing", kLoadCommitted);
  load("https://b.test/landing", kLoadFinished);
  EXPECT_EQ(host.visits.back().url, "https://b.test/landing");
  EXPECT_EQ(host.visits.back().transition, NavTransition::Link);
}

TEST_F(LoadTest, FailureShowsTheErrorStateAndBackRestoresThePreviousPage) {
  finish_first_page();
  int saves = host.session_saves;
  model.set_tab_title(id, "One");
  EXPECT_EQ(tab().title, "One");
  EXPECT_GT(host.session_saves, saves) << "a new title is saved with the session";
  model.load_url_in_tab(id, "https://a.test/broken", NavTransition::Typed);
  load("https://a.test/broken", kLoadStarted);
  load("https://a.test/broken", kLoadFailed);
  EXPECT_EQ(tab().title, "Page couldn\u2019t open");
  EXPECT_EQ(tab().navigation_error, "https://a.test/broken");
  EXPECT_EQ(tab().page.skip_reason, verdict::kSkipUnreadable);
  EXPECT_EQ(host.of_type("skipped").back()["reason"], "unreadable");
  EXPECT_TRUE(tab().sent_can_back) << "a good page came before";
  // The engine's error page reports a title of its own; the tab keeps its failure's.
  model.set_tab_title(id, "Problem loading page");
  EXPECT_EQ(tab().title, "Page couldn\u2019t open");
  // A finish after the failure changes nothing and records nothing.
  std::size_t visits = host.visits.size();
  load("https://a.test/broken", kLoadFinished);
  EXPECT_EQ(host.visits.size(), visits);
  model.go_back(id);
  EXPECT_EQ(tab().url, "https://a.test/one");
  EXPECT_EQ(tab().title, "One");
  EXPECT_FALSE(tab().navigation_error);
  EXPECT_TRUE(host.views[id]->backs == 0) << "restored from the backup without a network load";
}

TEST_F(LoadTest, BackFromTheStartPagePutOverAPageGoesToThatPageAndAReloadDrawsTheStartPageAgain) {
  finish_first_page();
  model.open_url_in_new_tab(OpenDisposition::CurrentTab);
  ASSERT_FALSE(host.views[id]->html.empty());
  load("about:blank", kLoadStarted);
  load("about:blank", kLoadCommitted);
  load("about:blank", kLoadFinished);
  EXPECT_TRUE(tab().sent_can_back) << "the page before is there to go back to";
  // The engine keeps no history entry for a text it was given: F5 gives the text again, Back the page
  // the view's current entry still is (not the one before it).
  host.views[id]->html.clear();
  model.reload_tab(id);
  EXPECT_FALSE(host.views[id]->html.empty());
  EXPECT_EQ(host.views[id]->reloads, 0);
  model.go_back(id);
  EXPECT_EQ(host.views[id]->backs, 0);
  EXPECT_EQ(host.views[id]->reloads, 1) << "the current entry loaded again";
  load("https://a.test/one", kLoadStarted);
  load("https://a.test/one", kLoadCommitted);
  model.go_back(id);
  EXPECT_EQ(host.views[id]->backs, 1) << "once back on a page, Back is the view's own again";
}

TEST_F(LoadTest, FailureOfANonWebAddressUsesTheTabsAddress) {
  finish_first_page();
  model.on_navigation_event(id, "about:blank");
  EXPECT_EQ(tab().navigation_error, "https://a.test/one");
}

// What agents count: a page that commits and finishes is one navigation and one load; a failure is a
// navigation and no load; a download is neither.
TEST_F(LoadTest, AgentCountersOfNavigationsAndFinishedLoads) {
  finish_first_page();
  EXPECT_EQ(tab().navigation_count, 1u);
  EXPECT_EQ(tab().load_count, 1u);
  model.load_url_in_tab(id, "https://a.test/file.zip", NavTransition::Link);
  load("https://a.test/file.zip", kLoadStarted);
  load("https://a.test/file.zip", kLoadDownload);
  EXPECT_EQ(tab().navigation_count, 1u);
  EXPECT_EQ(tab().load_count, 1u);
  model.load_url_in_tab(id, "https://a.test/gone", NavTransition::Link);
  load("https://a.test/gone", kLoadStarted);
  load("https://a.test/gone", kLoadFailed);
  EXPECT_EQ(tab().navigation_count, 2u);
  EXPECT_EQ(tab().load_count, 1u);
}

TEST_F(LoadTest, DownloadPutsThePreviousPageBackOrShowsTheNewTabPage) {
  finish_first_page();
  tab().title = "One";
  model.load_url_in_tab(id, "https://a.test/file.zip", NavTransition::Link);
  load("https://a.test/file.zip", kLoadStarted);
  load("https://a.test/file.zip", kLoadDownload);
  EXPECT_EQ(tab().url, "https://a.test/one");
  EXPECT_TRUE(tab().document_ready);
  EXPECT_EQ(tab().no_page_url, "https://a.test/file.zip");
  load("https://a.test/file.zip", kLoadFailed);  // the failure of the download's navigation is ignored
  EXPECT_FALSE(tab().navigation_error);

  TabId fresh = *model.open_tab(TabPlacement::top(), false, "https://a.test/get.zip", false, NavTransition::Typed);
  model.handle_page_load(fresh, "https://a.test/get.zip", kLoadStarted);
  model.handle_page_load(fresh, "https://a.test/get.zip", kLoadDownload);
  EXPECT_EQ(model.tabs[fresh]->url, "");
  EXPECT_EQ(host.views[fresh]->html, "ntp");
}

// A link whose response is a file may start under the address of the page it leaves (the engine does so
// in a tab a pop-up opened): its download still puts that page back, verdict and all; a download of an
// earlier navigation, once another page has started, changes nothing.
TEST_F(LoadTest, ADownloadStartedUnderTheLeftPagesAddressPutsThatPageBack) {
  finish_first_page();
  tab().page.report = std::make_shared<analysis::ProvenanceReport>();
  load("https://a.test/one", kLoadStarted);
  EXPECT_FALSE(tab().page.report) << "the start reset the page";
  load("https://a.test/file.zip", kLoadDownload);
  EXPECT_EQ(tab().url, "https://a.test/one");
  EXPECT_FALSE(tab().loading);
  EXPECT_TRUE(tab().page.report) << "the page keeps its verdict";

  load("https://a.test/two", kLoadStarted);
  load("https://a.test/file.zip", kLoadDownload);
  EXPECT_EQ(tab().url, "https://a.test/two");
  EXPECT_TRUE(tab().loading) << "the other page's load goes on";
}

TEST_F(LoadTest, AboutBlankFinishWithAPendingAddressBecomesAFailedNavigation) {
  load("https://a.test/one", kLoadStarted);
  load("about:blank", kLoadFinished);
  EXPECT_EQ(tab().navigation_error, "https://a.test/one");
  EXPECT_TRUE(host.visits.empty());
}

TEST_F(LoadTest, LateFinishOfTheOldPageIsIgnored) {
  finish_first_page();
  std::size_t visits = host.visits.size();
  model.load_url_in_tab(id, "https://a.test/next", NavTransition::Typed);
  // The old page's finish arrives after the request and before the new start, carrying the new address.
  load("https://a.test/next", kLoadFinished);
  EXPECT_EQ(host.visits.size(), visits);
  EXPECT_EQ(tab().last_good_url, "https://a.test/one");
  EXPECT_TRUE(tab().pending_url);
  load("https://a.test/next", kLoadStarted);
  load("https://a.test/next", kLoadFinished);
  EXPECT_EQ(host.visits.size(), visits + 1);
  EXPECT_EQ(tab().last_good_url, "https://a.test/next");
}

// Nobody sees a headless page, and a held one would take no input: it is shown while the gate checks.
TEST_F(LoadTest, AHeadlessPageIsShownWhileItsGateChecks) {
  host.prefs.block_ai = true;
  host.is_headless = true;
  load("https://a.test/one", kLoadStarted);
  EXPECT_EQ(tab().page.gate_state, verdict::kGateChecking);
  EXPECT_TRUE(host.views[id]->visible);
  EXPECT_FALSE(host.views[id]->held);
}

TEST_F(LoadTest, GateChecksWhileBlockingAndOpensAfterTheRecheck) {
  host.prefs.block_ai = true;
  load("https://a.test/one", kLoadStarted);
  EXPECT_EQ(tab().page.gate_state, verdict::kGateChecking);
  EXPECT_FALSE(host.views[id]->visible) << "held behind the gate";
  uint64_t old_gen = tab().page.load_gen;
  document_read();
  host.advance(model, std::chrono::milliseconds(1499));
  EXPECT_EQ(tab().page.gate_state, verdict::kGateChecking);
  host.advance(model, std::chrono::milliseconds(1));
  EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen);
  EXPECT_TRUE(host.views[id]->visible);
  // A stale recheck does nothing.
  load("https://a.test/one", kLoadStarted);
  model.gate_recheck(id, old_gen);
  EXPECT_EQ(tab().page.gate_state, verdict::kGateChecking);
  // Search-results and sign-in pages are never held.
  load("https://www.google.com/search?q=x", kLoadStarted);
  EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen);
  load("https://accounts.google.com/signin", kLoadStarted);
  EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen);
  EXPECT_EQ(tab().page.skip_reason, verdict::kSkipSensitive);
}

// A verdict on its way is not overtaken by the fallback: while the page's snapshot is analysed, or the page
// said it is sending one, the gate waits another period, a bounded number of times, so an analysis that
// never ends still opens it.
TEST_F(LoadTest, TheFallbackWaitsForASnapshotOnItsWayButNotForever) {
  host.prefs.block_ai = true;
  const struct {
    const char* name;
    void (*on_its_way)(PageState&);
    void (*arrived)(PageState&);
  } cases[] = {
      {"being analysed", [](PageState& p) { p.pending_snapshot_key = 7; },
       [](PageState& p) { p.pending_snapshot_key.reset(); }},
      {"announced by the page", [](PageState& p) { p.snapshot_expected = true; },
       [](PageState& p) { p.snapshot_expected = false; }},
  };
  int page = 0;
  for (const auto& c : cases) {
    load("https://a.test/" + std::to_string(++page), kLoadStarted);
    ASSERT_EQ(tab().page.gate_state, verdict::kGateChecking) << c.name;
    document_read();
    c.on_its_way(tab().page);
    host.advance(model, std::chrono::milliseconds(1500));
    EXPECT_EQ(tab().page.gate_state, verdict::kGateChecking) << c.name;
    c.arrived(tab().page);
    host.advance(model, std::chrono::milliseconds(1500));
    EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen) << c.name << ": no verdict came, the next period opens";

    load("https://a.test/" + std::to_string(++page), kLoadStarted);
    ASSERT_EQ(tab().page.gate_state, verdict::kGateChecking) << c.name;
    document_read();
    c.on_its_way(tab().page);
    for (int period = 0; period < TabModel::kMaxGateFallbackWaits; ++period) {
      host.advance(model, std::chrono::milliseconds(1500));
      EXPECT_EQ(tab().page.gate_state, verdict::kGateChecking) << c.name << " " << period;
    }
    host.advance(model, std::chrono::milliseconds(1500));
    EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen) << c.name << ": an analysis that never ends";
    EXPECT_TRUE(host.views[id]->visible) << c.name;
  }

  // A document still being read has not said yet whether it asks for a password: it is waited for as long
  // as a sign-in page, and once it is read, no longer than any page.
  load("https://a.test/" + std::to_string(++page), kLoadStarted);
  for (int period = 0; period < TabModel::kMaxSignInGateWaits; ++period) {
    host.advance(model, std::chrono::milliseconds(1500));
    ASSERT_EQ(tab().page.gate_state, verdict::kGateChecking) << "still reading, " << period;
  }
  host.advance(model, std::chrono::milliseconds(1500));
  EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen) << "a document that is never read";
  load("https://a.test/" + std::to_string(++page), kLoadStarted);
  host.advance(model, std::chrono::milliseconds(1500));
  document_read();
  host.advance(model, std::chrono::milliseconds(1500));
  EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen) << "read, without a snapshot on its way";

  // The announcement belongs to its document: the next load does not wait for it, and the snapshot it
  // announced, once taken, is waited for as one being analysed.
  load("https://a.test/next", kLoadStarted);
  tab().page.snapshot_expected = true;
  load("https://a.test/other", kLoadStarted);
  EXPECT_FALSE(tab().page.snapshot_expected);
  document_read();
  host.advance(model, std::chrono::milliseconds(1500));
  EXPECT_EQ(tab().page.gate_state, verdict::kGateOpen);
  tab().page.snapshot_expected = true;
  load("https://a.test/other", kLoadCommitted);
  model.on_page_snapshot(id, PageSnapshot{"https://a.test/other", "<html>", "text", false, {}}, 9);
  EXPECT_FALSE(tab().page.snapshot_expected);
  EXPECT_EQ(tab().page.pending_snapshot_key, 9u);
}

// A page shown by the fallback and then blocked by its verdict is hidden again, yet still the user's page:
// it is told it is held, so what it adds later is still judged. A page blocked before its document came
// (a remembered verdict) has no document to tell.
TEST_F(LoadTest, APageBlockedByItsVerdictKeepsScanningWhileHidden) {
  host.prefs.block_ai = true;
  auto held_calls = [&] {
    const auto& scripts = host.views[id]->scripts;
    return std::count_if(scripts.begin(), scripts.end(),
                         [](const std::string& s) { return s.find("Held()") != std::string::npos; });
  };
  load("https://a.test/one", kLoadStarted);
  load("https://a.test/one", kLoadCommitted);
  EXPECT_EQ(held_calls(), 1) << "checking at its commit";
  document_read();
  host.advance(model, std::chrono::milliseconds(1500));
  ASSERT_EQ(tab().page.gate_state, verdict::kGateOpen);

  verdict::post_ai_gate(model, id, base::json::object());
  EXPECT_EQ(held_calls(), 1) << "no verdict of this document yet";
  verdict::post_gate_state(model, id, verdict::kGateOpen);
  tab().page.report = std::make_shared<analysis::ProvenanceReport>();
  verdict::post_ai_gate(model, id, base::json::object());
  EXPECT_EQ(tab().page.gate_state, verdict::kGateBlocked);
  EXPECT_FALSE(host.views[id]->visible);
  EXPECT_EQ(held_calls(), 2);
}

TEST_F(LoadTest, ReloadOfAFailedPageLoadsTheFailedAddressAgain) {
  finish_first_page();
  model.load_url_in_tab(id, "https://a.test/bad", NavTransition::Typed);
  load("https://a.test/bad", kLoadStarted);
  load("https://a.test/bad", kLoadFailed);
  model.reload_tab(id);
  EXPECT_EQ(host.views[id]->loads.back(), "https://a.test/bad");
  EXPECT_EQ(tab().pending_transition, NavTransition::Reload);
  host.views[id]->fail_load = true;
  model.load_url_in_tab(id, "https://a.test/never", NavTransition::Typed);
  EXPECT_EQ(tab().navigation_error, "https://a.test/never") << "a load that cannot start fails the navigation";
}

TEST_F(LoadTest, IconsAreKeptForTheirHostOnly) {
  finish_first_page();
  model.set_tab_icon(id, "a.test", "data:image/png;base64,A", false);
  EXPECT_EQ(tab().icon, "data:image/png;base64,A");
  ASSERT_EQ(host.favicons.size(), 1u);
  EXPECT_EQ(host.favicons[0].first, "a.test");
  model.set_tab_icon(id, "a.test", "data:image/png;base64,A", false);
  model.set_tab_icon(id, "a.test", "data:image/png;base64,C", true);
  EXPECT_EQ(host.favicons.size(), 1u) << "unchanged and cached icons are not stored again";
  model.set_tab_icon(id, "other.test", "data:image/png;base64,B", false);
  EXPECT_EQ(tab().icon, "data:image/png;base64,C") << "an icon of a host the tab left is ignored";
  TabId p = *model.open_tab(TabPlacement::top(), true, "https://a.test/p", false, NavTransition::Typed);
  model.set_tab_icon(p, "a.test", "data:image/png;base64,P", false);
  EXPECT_EQ(host.favicons.size(), 1u) << "private tabs store nothing";
}

TEST_F(LoadTest, NavMessageOnlyOnChange) {
  finish_first_page();
  host.messages.clear();
  host.views[id]->can_back = true;
  model.post_navigation_state(id);
  model.post_navigation_state(id);
  EXPECT_EQ(host.of_type("nav").size(), 1u);
}

}  // namespace
}  // namespace quorvel::tabs

namespace quorvel::tabs {
namespace {

TEST_F(LoadTest, SnapshotIntakeTakesNewContentOnceAndRecordsScriptChangedAddresses) {
  finish_first_page();
  host.prefs.content_search = true;
  tab().origin_records = {OriginRecord{"https://a.test", {{"x-powered-by", "Test"}}}};
  PageSnapshot snap{"https://a.test/one", "<html>", "text", false, {}};
  model.on_page_snapshot(id, snap, 42);
  ASSERT_EQ(host.handed.size(), 1u);
  EXPECT_EQ(tab().page.pending_snapshot_key, 42u);
  EXPECT_EQ(tab().page.scan_token, host.handed[0].second);
  EXPECT_EQ(host.handed_headers.size(), 1u);
  EXPECT_EQ(host.page_texts.size(), 1u);
  std::size_t visits = host.visits.size();
  model.on_page_snapshot(id, snap, 42);
  EXPECT_EQ(host.handed.size(), 1u) << "the same content still waits for its scan";

  // The page's own script moved it to another address: one link visit, the tab follows.
  PageSnapshot moved{"https://a.test/pushed", "<html>", "text", false, {}};
  model.on_page_snapshot(id, moved, 43);
  EXPECT_EQ(tab().url, "https://a.test/pushed");
  ASSERT_EQ(host.visits.size(), visits + 1);
  EXPECT_EQ(host.visits.back().transition, NavTransition::Link);
  EXPECT_EQ(host.of_type("scanning").back()["url"], "https://a.test/pushed");

  // No worker free: only a ticket waits, so the same content is taken again next time.
  host.pool_takes = false;
  model.on_page_snapshot(id, PageSnapshot{"https://a.test/pushed", "", "", false, {}}, 44);
  EXPECT_FALSE(tab().page.pending_snapshot_key);
  // A pending navigation or a private tab's text: nothing is stored.
  model.load_url_in_tab(id, "https://a.test/next", NavTransition::Typed);
  load("https://a.test/next", kLoadStarted);
  std::size_t handed = host.handed.size();
  model.on_page_snapshot(id, snap, 45);
  EXPECT_EQ(host.handed.size(), handed);
}

// A page's response headers are kept by origin, the newest first, for at most eight origins.
TEST(OriginRecords, KeptByOriginNewestFirst) {
  std::vector<OriginRecord> list;
  for (int i = 0; i < 9; ++i)
    remember_origin_record(list, {"https://h" + std::to_string(i) + ".test", {{"x-generator", "g"}}});
  ASSERT_EQ(list.size(), kMaxOriginRecords);
  EXPECT_EQ(list.front().origin, "https://h8.test");
  EXPECT_EQ(list.back().origin, "https://h1.test");  // h0 pushed out
  remember_origin_record(list, {"https://h3.test", {{"x-powered-by", "p"}}});
  ASSERT_EQ(list.size(), kMaxOriginRecords);
  EXPECT_EQ(list.front(), (OriginRecord{"https://h3.test", {{"x-powered-by", "p"}}}));
  EXPECT_EQ(std::ranges::count_if(list, [](const OriginRecord& r) { return r.origin == "https://h3.test"; }), 1);
}

}  // namespace
}  // namespace quorvel::tabs
