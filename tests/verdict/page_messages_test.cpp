/*
 * Sends decoded page reports through handle_page_message and engine states through
 * apply_local_engine_state, and checks what the fake hosts recorded. A Handler holds one open tab;
 * a case first changes the tab's facts, its address record or the settings, then sends a report
 * and reads the calls, scripts, snapshots or commits that came of it. Records pile up from one
 * send to the next, so the table tests build a new Handler for each row. The engine tests use
 * LocalEngine the same way: its applied list holds state changes and refreshes together, which
 * also shows their order.
 */
#include "verdict/page_messages.h"

#include <gtest/gtest.h>

#include "fake_page_messages.h"
#include "verdict/local_engine_state.h"
#include "chrome/script_namespace.h"
#include "verdict/page_key.h"

namespace quorvel::verdict {
namespace {

using test::FakePageMessages;
using test::FakeTabs;
using Calls = std::vector<std::string>;

constexpr std::string_view kPage = "https://a.example/post";

// tabs stands before host because members are built in declaration order and host is built from
// tabs.
struct Handler {
  FakeTabs tabs;
  FakePageMessages host{tabs};
  Handler() {
    tabs.add(1, std::string(kPage));
    // The tables vary this baseline: with spoof_warn off a sign-in snapshot is skipped, and with
    // youtube_ai_labels off an allowed channel would not be committed.
    host.s.spoof_warn = false;
    host.s.youtube_ai_labels = true;
  }
  test::FakeTab& tab() { return tabs.tabs[1]; }
  // Without a key the handler works one out from the snapshot itself. Tab 9 is never added, so
  // sending with id 9 stands for a tab that is gone.
  void send(PageReport m, std::optional<uint64_t> key = std::nullopt, TabId id = 1) {
    handle_page_message(tabs, host, id, std::move(m), key);
  }
};

PageSnapshot snapshot(std::string url = std::string(kPage), bool sign_in = false) {
  return PageSnapshot{std::move(url), "<p>hi</p>", "hi", sign_in, {}};
}

TEST(PageMessages, DocumentReadyOnlyForTheAddressTheTabAndItsViewShowByteForByte) {
  const struct {
    const char* name;
    std::string url;
    std::function<void(Handler&)> setup;
    bool taken;
  } cases[] = {
      {"same address", std::string(kPage), {}, true},
      {"only the fragment differs", std::string(kPage) + "#top", {}, false},
      {"the host's case differs", "https://A.example/post", {}, false},
      {"the view moved on, the tab's record still matches", std::string(kPage),
       [](Handler& h) { h.host.extra[1] = PageMessageTab{"https://a.example/next", std::string(kPage), false}; }, false},
      {"the view's address cannot be read", std::string(kPage),
       [](Handler& h) { h.host.extra[1] = PageMessageTab{std::nullopt, std::string(kPage), false}; }, false},
      {"an error page", std::string(kPage), [](Handler& h) { h.tab().facts.navigation_error = true; }, false},
      {"no web view", std::string(kPage), [](Handler& h) { h.tab().facts.has_web_view = false; }, false},
  };
  for (const auto& c : cases) {
    Handler h;
    if (c.setup) c.setup(h);
    h.send(DocumentReady{c.url});
    if (!c.taken) {
      EXPECT_TRUE(h.tabs.calls.empty()) << c.name;
      EXPECT_TRUE(h.tabs.chrome.empty()) << c.name;
      continue;
    }
    // Comparing the whole list also fixes the order: document_ready comes before if_current, and
    // the two state calls follow.
    EXPECT_EQ(h.tabs.calls, (Calls{"document_ready 1", "if_current 1", "nav_state 1", "tab_state 1"})) << c.name;
    ASSERT_EQ(h.tabs.chrome.size(), 1u);
    EXPECT_EQ(h.tabs.chrome[0], (base::json{{"type", "document.ready"}, {"tab", 1}, {"url", kPage}, {"loading", false}}));
  }
  Handler gone;
  gone.send(DocumentReady{std::string(kPage)}, std::nullopt, 9);
  EXPECT_TRUE(gone.tabs.calls.empty());
}

// A checking gate calls for a scan unless the page has announced its own snapshot, a snapshot key
// is already pending, or the tab has a skip reason. An agent session calls for one too, but not in
// a private tab; the last row has both, and there the gate alone is enough.
TEST(PageMessages, DocumentReadyForcesAScanOnlyWhenTheCoreWaitsForOne) {
  const struct {
    const char* name;
    std::function<void(Handler&)> setup;
    bool scans;
    bool snapshot_follows = false;
  } cases[] = {
      {"an ordinary tab", {}, false},
      {"behind a checking gate", [](Handler& h) { h.tab().facts.gate = GateState::checking; }, true},
      {"checking, the page sends its snapshot itself", [](Handler& h) { h.tab().facts.gate = GateState::checking; },
       false, true},
      {"checking, a snapshot already taken",
       [](Handler& h) {
         h.tab().facts.gate = GateState::checking;
         h.tab().facts.pending_snapshot_key = 5;
       },
       false},
      {"checking, but skipped",
       [](Handler& h) {
         h.tab().facts.gate = GateState::checking;
         h.tab().facts.skip_reason = kSkipPassword;
       },
       false},
      {"an agent session", [](Handler& h) { h.host.agent = true; }, true},
      {"an agent session, a private tab",
       [](Handler& h) {
         h.host.agent = true;
         h.tab().facts.is_private = true;
       },
       false},
      {"a private tab behind a checking gate",
       [](Handler& h) {
         h.host.agent = true;
         h.tab().facts.is_private = true;
         h.tab().facts.gate = GateState::checking;
       },
       true},
  };
  for (const auto& c : cases) {
    Handler h;
    if (c.setup) c.setup(h);
    h.send(DocumentReady{std::string(kPage), c.snapshot_follows});
    EXPECT_EQ(h.tabs.calls.front(), c.snapshot_follows ? "document_ready 1 snapshot follows" : "document_ready 1") << c.name;
    if (!c.scans) {
      EXPECT_TRUE(h.tabs.scripts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(h.tabs.scripts.size(), 1u) << c.name;
    // Both sides pass through with_script_namespace, so equality would hold even if it changed
    // nothing; the search for the literal prefix shows that it was replaced.
    EXPECT_EQ(h.tabs.scripts[0].second, chrome::with_script_namespace("window.__quorvelScan && window.__quorvelScan(true)"));
    EXPECT_EQ(h.tabs.scripts[0].second.find("__quorvel"), std::string::npos) << "the run's namespace, not the prefix";
  }
  EXPECT_EQ(start_page_scan_script("__q1"), "window.__q1Scan && window.__q1Scan(true)");
}

// A snapshot that does not match a settled page is dropped without a call. Of the two skips, the
// no_score rule is tried before the sign-in check, which applies only while spoof warnings are
// off. In "skip 1 2" the first number is the tab and the second the reason: 2 for the rule, 1 for
// a sign-in page.
TEST(PageMessages, SnapshotsOfThePageShownGoToAnalysisRulesFirst) {
  const struct {
    const char* name;
    PageSnapshot message;
    std::function<void(Handler&)> setup;
    std::string outcome;  // "scan", a skip reason, or "" for dropped
  } cases[] = {
      {"the page shown", snapshot(), {}, "scan"},
      {"a late snapshot of the previous page", snapshot("https://a.example/previous"), {}, ""},
      {"only the fragment differs", snapshot(std::string(kPage) + "#c"), {}, ""},
      {"a navigation waits to commit", snapshot(), [](Handler& h) { h.tab().facts.pending_navigation = true; }, ""},
      {"an error page", snapshot(), [](Handler& h) { h.tab().facts.navigation_error = true; }, ""},
      {"a no_score site", snapshot(), [](Handler& h) { h.tabs.rules.no_score.insert("a.example"); }, "skip 1 2"},
      {"a no_score site asking for a password: the rule comes first", snapshot(std::string(kPage), true),
       [](Handler& h) { h.tabs.rules.no_score.insert("a.example"); }, "skip 1 2"},
      {"the rule is read from the verdict's address", snapshot(),
       [](Handler& h) {
         // The view still shows kPage, so the snapshot is taken, but the rule looks at the second
         // address. Its host "B.example." matches b.example once case and the trailing dot are set
         // aside.
         h.tabs.rules.no_score.insert("b.example");
         h.host.extra[1] = PageMessageTab{std::string(kPage), "https://B.example./x", false};
       },
       "skip 1 2"},
      {"a sign-in page, spoof warnings off", snapshot(std::string(kPage), true), {}, "skip 1 1"},
      {"a sign-in page, spoof warnings on", snapshot(std::string(kPage), true),
       [](Handler& h) { h.host.s.spoof_warn = true; }, "scan"},
  };
  for (const auto& c : cases) {
    Handler h;
    if (c.setup) c.setup(h);
    h.send(c.message);
    if (c.outcome == "scan") {
      EXPECT_TRUE(h.tabs.calls.empty()) << c.name;
      ASSERT_EQ(h.tabs.snapshots.size(), 1u) << c.name;
      // No key was sent, so the expected one is computed from the same four parts of the message.
      EXPECT_EQ(h.tabs.snapshot_keys[0], page_key_hash(c.message.url, c.message.html, c.message.text, c.message.sign_in));
    } else {
      EXPECT_TRUE(h.tabs.snapshots.empty()) << c.name;
      EXPECT_EQ(h.tabs.calls, c.outcome.empty() ? Calls{} : Calls{c.outcome}) << c.name;
    }
  }
  Handler keyed;
  keyed.send(snapshot(), 77);
  ASSERT_EQ(keyed.tabs.snapshot_keys, std::vector<uint64_t>{77});
}

// Three sends leave one call: the second meets a pending navigation and the third a tab that is
// not open.
TEST(PageMessages, SkippedSnapshotsMarkThePasswordReasonOnASettledPage) {
  Handler h;
  h.send(SnapshotSkipped{});
  h.tab().facts.pending_navigation = true;
  h.send(SnapshotSkipped{});
  h.send(SnapshotSkipped{}, std::nullopt, 9);
  EXPECT_EQ(h.tabs.calls, Calls{"skip 1 1"});
}

// channels_after doubles as a code: 0 means no commit, 1 and 500 are list sizes after a commit,
// and 1000 means a commit that leaves the list at its earlier size.
TEST(PageMessages, AllowedChannelsAreCommittedEvenWhenNothingIsAdded) {
  std::vector<std::string> full;
  // The entries run from @c0 to @c499, 500 different ones and none of them @harbour, so when
  // @harbour is missing afterwards the limit kept it out.
  for (int i = 0; i < 500; ++i) full.push_back("@c" + std::to_string(i));
  const struct {
    const char* name;
    std::string channel;
    std::function<void(Handler&)> setup;
    std::size_t channels_after;  // 0: not committed
  } cases[] = {
      {"a new channel", "@harbour", {}, 1},
      {"an invalid channel is committed unchanged", "Not A Channel", {}, 0 + 1000},
      {"already listed", "@harbour", [](Handler& h) { h.host.s.youtube_ai_allowed_channels = {"@harbour"}; }, 0},
      {"labels off", "@harbour", [](Handler& h) { h.host.s.youtube_ai_labels = false; }, 0},
      {"a private tab", "@harbour", [](Handler& h) { h.tab().facts.is_private = true; }, 0},
      {"with 500 listed the new one is left out, the settings still committed", "@harbour",
       [&](Handler& h) { h.host.s.youtube_ai_allowed_channels = full; }, 500},
      {"499 listed: the 500th goes in", "@harbour",
       [&](Handler& h) {
         h.host.s.youtube_ai_allowed_channels = full;
         h.host.s.youtube_ai_allowed_channels.pop_back();
       },
       500},
  };
  for (const auto& c : cases) {
    Handler h;
    if (c.setup) c.setup(h);
    // Copied after the setup and before the send, since the handler changes the live settings.
    auto before = h.host.s.youtube_ai_allowed_channels;
    h.send(YoutubeAiAllow{c.channel});
    if (c.channels_after == 0) {
      EXPECT_TRUE(h.host.commits.empty()) << c.name;
      EXPECT_EQ(h.host.s.youtube_ai_allowed_channels, before) << c.name;
      continue;
    }
    ASSERT_EQ(h.host.commits.size(), 1u) << c.name;
    EXPECT_EQ(h.host.commits[0].youtube_ai_allowed_channels, before) << "the old settings: " << c.name;
    auto& now = h.host.s.youtube_ai_allowed_channels;
    std::size_t expected = c.channels_after == 1000 ? before.size() : c.channels_after;
    EXPECT_EQ(now.size(), expected) << c.name;
    bool added = std::ranges::find(now, c.channel) != now.end();
    // Size cannot tell the two 500 rows apart: from 499 the list grows to 500 with @harbour in it,
    // from 500 it stays at 500 without it.
    EXPECT_EQ(added, c.channels_after == 1 || (c.channels_after == 500 && before.size() == 499)) << c.name;
  }
  // A tab that is no longer open counts as not private.
  Handler closed;
  closed.send(YoutubeAiAllow{"@harbour"}, std::nullopt, 9);
  EXPECT_EQ(closed.host.s.youtube_ai_allowed_channels, std::vector<std::string>{"@harbour"});
}

TEST(PageMessages, OnlyAnOpenedTabClosesItselfAndOnlyTheNewTabPageFocusesTheAddress) {
  Handler h;
  h.tabs.add(2, "https://b.example/");
  h.host.extra[2] = PageMessageTab{"https://b.example/", "https://b.example/", true};
  h.tabs.add(3, "about:blank");
  h.send(CloseSelf{});  // opened by the user: stays
  h.send(CloseSelf{}, std::nullopt, 2);
  h.send(CloseSelf{}, std::nullopt, 9);
  h.send(PageShortcut{chrome::ShortcutAction::FocusAddress, 0});  // from a web page
  // NewTab is refused even from the blank tab whose FocusAddress is taken next.
  h.send(PageShortcut{chrome::ShortcutAction::NewTab, 0}, std::nullopt, 3);
  h.send(PageShortcut{chrome::ShortcutAction::FocusAddress, 0}, std::nullopt, 3);
  // What was typed into the field travels on only from the new-tab page itself (a tab without an address).
  h.tabs.add(4, "");
  h.send(PageShortcut{chrome::ShortcutAction::FocusAddress, 0, "exam"}, std::nullopt, 4);
  h.send(PageShortcut{chrome::ShortcutAction::FocusAddress, 0, "exam"}, std::nullopt, 3);
  // Eight sends leave four calls. The last one carried "exam" too, but from about:blank the text
  // is dropped and the shortcut still goes through.
  EXPECT_EQ(h.tabs.calls, (Calls{"close 2", "shortcut 3 focus_address", "shortcut 4 focus_address exam",
                                 "shortcut 3 focus_address"}));
}

// Each record names the kind, the tab and one telling value: "serp 1 2" is two results from tab 1,
// and "local_media 1 1" is one image from tab 1.
TEST(PageMessages, TheOtherKindsGoWholeToTheirOwners) {
  Handler h;
  h.send(Highlight{std::string(kPage), "quote", "save"});
  h.send(Serp{SerpMessage{"serp", {SerpResult{}, SerpResult{}}}});
  h.send(SerpShow{"b.example"});
  h.send(LocalMedia{std::string(kPage), {localai::ImageCandidate{}}, 1, 2});
  h.send(Favicon{"data:image/png;base64,AA=="});
  EXPECT_EQ(h.tabs.calls, (Calls{"highlight 1 save", "serp 1 2", "serp_show 1 b.example", "local_media 1 1",
                                 "favicon 1 data:image/png;base64,AA=="}));
}

// ---- the local model's states ----

struct LocalEngine : LocalEngineHost {
  std::optional<std::string> model = "llama3:8b";
  LocalResultCache cache;
  // A tab without an entry stands for one that is gone or has no report yet.
  std::map<TabId, PageRecordIds> pages;
  std::vector<std::pair<TabId, std::string>> applied;

  std::optional<std::string> local_model() const override { return model; }
  LocalResultCache& local_cache() override { return cache; }
  std::optional<PageRecordIds> page_record(TabId tab) const override {
    // find leaves the map alone and lets an unknown tab be reported as absent; operator[] would
    // add an empty entry and cannot be used in a const method.
    auto it = pages.find(tab);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
  void set_local_engine_state(TabId tab, analysis::EngineState state) override {
    applied.emplace_back(tab, analysis::local_check_json(state).dump());
  }
  void refresh_tab_verdict(TabId tab) override { applied.emplace_back(tab, "refresh"); }
};

// The model named here is the one that answered; it is compared with the host's selected model.
analysis::EngineState ready(std::string model, std::string verdict = "likely_ai") {
  analysis::ClaudeResult r;
  r.model = std::move(model);
  r.verdict = std::move(verdict);
  return analysis::EngineReady{r};
}

TEST(LocalEngineState, StatesReachOnlyTheirPageAndOnlySelectedModelAnswersAreKept) {
  LocalEngine e;
  // Tab 1 shows report 10 with content key 0xaa; a state reaches it when either its seq or its key
  // matches.
  e.pages[1] = {10, 0xaa};
  // Another model than the one now selected: neither cached nor shown.
  apply_local_engine_state(e, 1, 10, 0xaa, ready("mistral:7b"));
  EXPECT_EQ(e.cache.size(), 0u);
  EXPECT_TRUE(e.applied.empty());
  // With no model selected, even an answer from llama3:8b is dropped and nothing is cached.
  e.model.reset();
  apply_local_engine_state(e, 1, 10, 0xaa, ready("llama3:8b"));
  EXPECT_EQ(e.cache.size(), 0u);
  e.model = "llama3:8b";

  // The user left the page: cached under its key, the tab unchanged.
  apply_local_engine_state(e, 1, 9, 0xbb, ready("llama3:8b", "unlikely_ai"));
  ASSERT_NE(e.cache.find(0xbb), nullptr);
  EXPECT_EQ(e.cache.find(0xbb)->verdict, "unlikely_ai");
  EXPECT_TRUE(e.applied.empty());
  // The same content analysed again (same key, new seq): applied; so is the same seq.
  apply_local_engine_state(e, 1, 9, 0xaa, ready("llama3:8b"));
  // The key 0xcc is not the page's, but seq 10 is, so the pending state is applied.
  apply_local_engine_state(e, 1, 10, 0xcc, analysis::EnginePending{});
  // Two applied states give four entries, because each is followed by a refresh.
  ASSERT_EQ(e.applied.size(), 4u);
  EXPECT_EQ(e.applied[0].second, analysis::local_check_json(ready("llama3:8b")).dump());
  EXPECT_EQ(e.applied[1].second, "refresh");
  EXPECT_EQ(e.applied[2].second, R"({"state":"pending"})");
  // A tab that is gone or has no report takes nothing; non-ready states are never cached.
  apply_local_engine_state(e, 2, 10, 0xaa, analysis::EngineError{"down"});
  EXPECT_EQ(e.applied.size(), 4u);
  EXPECT_EQ(e.cache.find(0xcc), nullptr);
}

// The cache holds at most 64 keys and drops them all at once: when 65 arrives it is emptied, then
// stores 65, which leaves size 1 and no key 1.
TEST(LocalEngineState, The65thKeyEmptiesTheCacheFirst) {
  LocalResultCache cache;
  analysis::ClaudeResult r;
  for (uint64_t k = 1; k <= 64; ++k) cache.remember(k, r);
  EXPECT_EQ(cache.size(), 64u);
  cache.remember(64, r);  // a key already held is replaced in place
  EXPECT_EQ(cache.size(), 64u);
  cache.remember(65, r);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find(65), nullptr);
  EXPECT_EQ(cache.find(1), nullptr);
}

}  // namespace
}  // namespace quorvel::verdict
