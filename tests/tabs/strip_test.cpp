// The strip: the tab limit, ids, where new tabs go, which tab is shown after a close, the closed stack,
// groups and their colours, and the tab object the chrome draws.
#include <gtest/gtest.h>

#include <functional>

#include "tabs/fake_host.h"
#include "tabs/tab_json.h"

namespace quorvel::tabs {
namespace {

using testing::FakeHost;

// Tests here go through open_tab, so tabs come with a page view and are awake. A resting tab is
// made by resetting its webview by hand.
struct StripTest : ::testing::Test {
  FakeHost host;
  TabModel model{host};

  // New tabs go to the top, so a strip reads in the reverse order of opening. By default they open
  // in the background and do not become active. The result is dereferenced at once, so the model
  // must be below its tab limit.
  TabId open(std::string url = "https://a.test/", bool background = true) {
    return *model.open_tab(TabPlacement::top(), false, url, background, NavTransition::Typed);
  }
};

// Both halves give no tab and a toast, with a different text for each reason. 199 + 1 tabs fill
// the strip to 200, and the next is refused.
TEST_F(StripTest, TheTwoHundredFirstTabIsRefusedAndAFailedBuildUsesAnId) {
  for (int i = 0; i < 199; ++i) open();
  ASSERT_TRUE(model.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None));
  EXPECT_EQ(model.tabs.size(), 200u);
  host.messages.clear();
  EXPECT_FALSE(model.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None));
  EXPECT_EQ(model.tabs.size(), 200u);
  ASSERT_EQ(host.of_type("toast").size(), 1u);
  EXPECT_EQ(host.of_type("toast")[0]["text"], "Too many tabs open");

  FakeHost other_host;
  TabModel other{other_host};
  TabId a = *other.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None);
  // The failed build takes id a + 1 and does not give it back, so the next tab gets a + 2. The
  // flag works for one build, as the open after it succeeds.
  other_host.fail_next_build = true;
  EXPECT_FALSE(other.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None));
  EXPECT_EQ(other_host.of_type("toast").back()["text"], "Couldn't open a new tab.");
  TabId b = *other.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None);
  EXPECT_EQ(b, a + 2);  // ids are process-wide: no other model opened a tab in between
}

TEST_F(StripTest, NextActiveAfterClosingTheActiveTab) {
  // Strip: t1 t2 t3 t4 (opened at the top, so reversed below).
  TabId t4 = open(), t3 = open(), t2 = open(), t1 = open();
  ASSERT_EQ(model.regular_ids, (std::vector<TabId>{t1, t2, t3, t4}));
  // The opener wins when awake.
  model.tabs[t3]->opener = t1;
  // t1 is not next to t3, whose awake neighbours are t2 and t4, so showing it can only come from
  // the opener.
  model.activate_tab(t3);
  model.close_tab(t3);
  EXPECT_EQ(model.active_tab, t1);
  // Otherwise the nearest awake tab to the right, skipping resting ones.
  model.tabs[t2]->webview.reset();
  // The strip is now t1 t2 t4. With t2 resting, closing t1 has to pass over it and land on t4.
  model.activate_tab(t1);  // t1 stays awake
  model.close_tab(t1);
  EXPECT_EQ(model.active_tab, t4);
  EXPECT_EQ(model.tabs[t2]->webview, nullptr) << "closing never wakes a resting tab";
  // Then to the left; and with every other tab resting (a restart), a new tab is opened and the resting
  // tabs stay asleep.
  TabId t5 = open();  // top: t5 t2 t4
  model.activate_tab(t4);
  model.close_tab(t4);
  EXPECT_EQ(model.active_tab, t5);
  TabId t6 = open();  // top: t6 t5 t2
  model.tabs[t6]->webview.reset();
  model.activate_tab(t5);
  model.close_tab(t5);
  ASSERT_TRUE(model.active_tab);
  EXPECT_NE(*model.active_tab, t2);
  EXPECT_NE(*model.active_tab, t6);
  EXPECT_EQ(model.regular_ids.front(), *model.active_tab) << "the new tab opens at the top";
  EXPECT_TRUE(model.tabs[*model.active_tab]->url.empty()) << "a new-tab page";
  EXPECT_EQ(model.tabs[t2]->webview, nullptr) << "the resting tabs stay asleep";
  EXPECT_EQ(model.tabs[t6]->webview, nullptr);
  EXPECT_EQ(model.tabs.size(), 3u);
}

// A new tab opened by the new-tab command goes at the top of the strip; closing it shows the tab it was
// opened from, wherever that is in the strip, rather than its neighbour.
TEST_F(StripTest, ClosingANewTabShowsTheTabItWasOpenedFrom) {
  // The new tab stands first, so its right-hand neighbour is strip[0]. Only positions 1 and 2
  // therefore tell the opener from the neighbour: for 2, strip[2] must be shown although strip[0]
  // is nearer.
  for (std::size_t from : {0u, 1u, 2u}) {
    SCOPED_TRACE(from);
    FakeHost h;
    TabModel m{h};
    for (int i = 0; i < 3; ++i) m.open_tab(TabPlacement::top(), false, "https://a.test/", true, NavTransition::Typed);
    const std::vector<TabId> strip = m.regular_ids;
    m.activate_tab(strip[from]);
    m.new_tab_command(false);
    ASSERT_TRUE(m.active_tab);
    TabId fresh = *m.active_tab;
    ASSERT_EQ(m.regular_ids.front(), fresh);
    m.close_tab(fresh);
    EXPECT_EQ(m.active_tab, strip[from]);
  }
}

TEST_F(StripTest, ShowingATabAsksABusyLocalModelCheckAgain) {
  host.prefs.local_auto = true;
  host.prefs.local_model = "qwen3:0.6b";
  TabId busy = open(), failed = open(), other = open();
  // Both tabs have a report and neither has a local result; they differ in how the check ended.
  // EngineSkipped with the busy text asks for another try, an EngineError does not.
  for (TabId id : {busy, failed}) model.tabs[id]->page.report = std::make_shared<analysis::ProvenanceReport>();
  model.tabs[busy]->page.engines[verdict::kLocalModelEngine] =
      analysis::EngineSkipped{"Local inference is busy; retry when the current check finishes."};
  model.tabs[failed]->page.engines[verdict::kLocalModelEngine] = analysis::EngineError{"The local model check failed: x"};
  model.activate_tab(other);
  model.activate_tab(busy);
  model.activate_tab(failed);
  EXPECT_EQ(host.local_checks, std::vector<TabId>{busy}) << "only the check that met a busy model";
  host.prefs.local_auto = false;
  model.activate_tab(busy);
  EXPECT_EQ(host.local_checks.size(), 1u) << "automatic checks off";
}

TEST_F(StripTest, ClosedStackKeepsTwentyFiveAndReopensAtThePosition) {
  // 26 tabs are closed in order of opening, one more than is kept, so h0 drops off the front and
  // h25 is last.
  std::vector<TabId> ids;
  for (int i = 0; i < 26; ++i) ids.push_back(open("https://h" + std::to_string(i) + ".test/"));
  TabId priv = *model.open_tab(TabPlacement::top(), true, "https://p.test/", true, NavTransition::Typed);
  TabId blank = *model.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None);
  model.close_tab(priv);
  model.close_tab(blank);
  EXPECT_TRUE(model.closed_tabs.empty()) << "private tabs and new-tab pages are not remembered";
  for (TabId id : ids) model.close_tab(id);
  ASSERT_EQ(model.closed_tabs.size(), 25u);
  EXPECT_EQ(model.closed_tabs.front().url, "https://h1.test/");
  EXPECT_EQ(model.closed_tabs.back().url, "https://h25.test/");

  model.closed_tabs.clear();
  for (int i = 0; i < 5; ++i) open("https://r" + std::to_string(i) + ".test/");
  // Position 3 is neither the top nor the end of the strip, so coming back there cannot be
  // confused with a default place.
  TabId fourth = model.regular_ids[3];
  std::string url = model.tabs[fourth]->url;
  model.close_tab(fourth);
  ASSERT_EQ(model.closed_tabs.back().position, 3u);
  model.reopen_closed();
  EXPECT_EQ(model.tabs[model.regular_ids[3]]->url, url);
  // Fewer tabs than the position: the end.
  model.close_tab(model.regular_ids[4]);
  while (model.regular_ids.size() > 2) model.close_tab(model.regular_ids[0]);
  // Only the oldest entry is kept. Its position is past the two tabs now left, so the tab is added
  // at the end, making three.
  model.closed_tabs.resize(1);
  model.reopen_closed();
  EXPECT_EQ(model.regular_ids.size(), 3u);
}

TEST_F(StripTest, PlacementDuplicateAndPin) {
  TabId a = open(), b = open();  // b a
  model.create_group({a}, "G", GroupColor::Unset, false);
  model.duplicate_tab(a);
  // duplicate_tab makes the copy active, which is how the test gets its id. The copy stands right
  // after its source and in the same group, but has no opener.
  TabId dup = *model.active_tab;
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{b, a, dup}));
  EXPECT_EQ(model.tab_group_of(dup), model.tab_group_of(a));
  EXPECT_FALSE(model.tabs[dup]->opener);
  model.pin_tab(b, true);
  EXPECT_EQ(model.pinned_ids, (std::vector<TabId>{b}));
  EXPECT_EQ(model.tabs[b]->pin_url, "https://a.test/");
  model.duplicate_tab(b);
  EXPECT_EQ(model.regular_ids.front(), *model.active_tab) << "a pinned tab's duplicate goes to the top";
  model.pin_tab(b, false);
  EXPECT_EQ(model.regular_ids.front(), b);
  TabId p = *model.open_tab(TabPlacement::top(), true, std::nullopt, true, NavTransition::None);
  model.pin_tab(p, true);
  EXPECT_FALSE(model.tabs[p]->pinned);
}

TEST_F(StripTest, ClosingAPinnedTabRestsItAndTheLastPrivateTabReleasesItsSession) {
  TabId pinned = open();
  model.pin_tab(pinned, true);
  // Closing a pinned tab only lets its page view go. The second close meets it already resting and
  // must still leave it in the model.
  model.close_tab(pinned);
  ASSERT_TRUE(model.tabs.contains(pinned));
  EXPECT_EQ(model.tabs[pinned]->webview, nullptr);
  model.close_tab(pinned);
  EXPECT_TRUE(model.tabs.contains(pinned));

  TabId p1 = *model.open_tab(TabPlacement::top(), true, std::nullopt, true, NavTransition::None);
  TabId p2 = *model.open_tab(TabPlacement::top(), true, std::nullopt, true, NavTransition::None);
  int before = host.private_releases;
  model.close_tab(p1);
  EXPECT_EQ(host.private_releases, before) << "another private tab is still awake";
  model.close_tab(p2);
  EXPECT_EQ(host.private_releases, before + 1);
}

TEST_F(StripTest, GroupsStayContiguousAndTakeAutomaticColours) {
  TabId x = open(), a2 = open(), a1 = open();
  // The state is set by hand to split group 7 around x, which is what normalize_groups mends: a2
  // moves up to a1 and x falls behind them.
  model.regular_ids = {a1, x, a2};
  model.tab_groups = {{a1, 7}, {a2, 7}};
  model.groups = {TabGroup{"A", 7, false, GroupColor::Blue}};
  model.normalize_groups();
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a1, a2, x}));

  FakeHost h2;
  TabModel m{h2};
  std::vector<TabId> ids;
  for (int i = 0; i < 11; ++i) ids.push_back(*m.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None));
  // Looks up by id, because a group's place in the list changes when an earlier one goes. The id
  // must belong to a group still there, as the found entry is dereferenced at once.
  auto colour_of = [&](uint32_t g) {
    return std::find_if(m.groups.begin(), m.groups.end(), [&](const TabGroup& x) { return x.id == g; })->colour;
  };
  // Runs of whitespace in a name become one space and the ends are trimmed; a name of 70 letters
  // is cut to 60. Unset asks the model for the first colour not in use, here blue, red and yellow
  // in turn.
  uint32_t g1 = *m.create_group({ids[0]}, "  two \t\n words ", GroupColor::Unset, false);
  uint32_t g2 = *m.create_group({ids[1]}, std::string(70, 'n'), GroupColor::Unset, false);
  uint32_t g3 = *m.create_group({ids[2]}, "", GroupColor::Unset, false);
  EXPECT_EQ(colour_of(g1), GroupColor::Blue);
  EXPECT_EQ(colour_of(g2), GroupColor::Red);
  EXPECT_EQ(colour_of(g3), GroupColor::Yellow);
  EXPECT_EQ(m.groups[0].name, "two words");
  EXPECT_EQ(m.groups[1].name.size(), 60u);
  m.close_tab(ids[2]);  // yellow's group disappears
  // The only tab of g3 was closed, so that group is gone and yellow is free again; it is taken
  // before colours not used yet.
  uint32_t g4 = *m.create_group({ids[3]}, "", GroupColor::Unset, false);
  EXPECT_EQ(colour_of(g4), GroupColor::Yellow);
  // Three groups are left from above (g1, g2, g4), and five more make eight, which leaves grey as
  // the one colour free for the ninth.
  for (int i = 4; i < 9; ++i) m.create_group({ids[i]}, "", GroupColor::Unset, false);
  ASSERT_EQ(m.groups.size(), 8u);
  uint32_t ninth = *m.create_group({ids[9]}, "", GroupColor::Unset, false);
  EXPECT_EQ(colour_of(ninth), GroupColor::Grey);
  uint32_t tenth = *m.create_group({ids[10]}, "", GroupColor::Unset, false);
  EXPECT_EQ(colour_of(tenth), GroupColor::Blue) << "nine in use, nine groups: position 9 mod 9";
  EXPECT_FALSE(m.create_group({999999}, "", GroupColor::Unset, false));
}

TEST_F(StripTest, TabObjectHasSeventeenKeys) {
  TabId id = *model.open_tab(TabPlacement::top(), false, std::nullopt, true, NavTransition::None);
  Tab& tab = *model.tabs[id];
  tab.webview.reset();
  base::json j = tab_json(tab, false);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"corrections", "discarded", "document_ready", "error_document", "host", "icon",
                                            "id", "loading", "navigation_error", "off_pin", "opener", "pinned", "private",
                                            "score", "slop_level", "slop_score", "spoof_score", "spoof_warn", "title", "url",
                                            "verdict"}));
  EXPECT_EQ(j["discarded"], true);
  EXPECT_EQ(j["spoof_warn"], false);
  for (const char* k : {"host", "icon", "opener", "navigation_error", "verdict", "score", "corrections", "slop_level",
                        "slop_score", "spoof_score"})
    EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_EQ(j["off_pin"], false);

  // The host is given in lower case and without its final dot, so EXAMPLE.com. reads example.com.
  // The address is away from pin_url, which sets off_pin.
  tab.url = "https://EXAMPLE.com./x";
  tab.pinned = true;
  tab.pin_url = "https://other.test/";
  tab.page.skip_reason = verdict::kSkipSensitive;
  j = tab_json(tab, true);
  EXPECT_EQ(j["host"], "example.com");
  EXPECT_EQ(j["off_pin"], true);
  EXPECT_EQ(j["verdict"], "skipped") << "a skip wins over a search-results page";
  tab.page.skip_reason = verdict::kNotSkipped;
  EXPECT_EQ(tab_json(tab, true)["verdict"], "serp");
  // about:blank does not count as having left the pinned address, though it differs from pin_url.
  tab.url = "about:blank";
  EXPECT_EQ(tab_json(tab, false)["off_pin"], false);
}

// The strip's messages are written as text; they must read exactly as the JSON values' dumps they replace,
// for tabs of every kind and texts that need escaping.
TEST_F(StripTest, TheTabMessagesAsTextEqualTheirJsonForm) {
  std::vector<TabId> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(open("https://site" + std::to_string(i) + ".test/p?q=" + std::to_string(i)));
  host.corrections["marked.test"] = {.ai_built = true, .slop = false};
  // The last row opens site7.test but its report is about unmarked.test. These words must
  // therefore not appear on it: corrections are looked up by the report's site.
  host.corrections["site7.test"] = {.spoof = false};
  // One row for each of the eight tabs, matched by index, so there must be at least as many rows
  // as tabs. set changes the tab's fields directly, after the title is given.
  struct Case {
    std::string title;
    std::function<void(Tab&)> set;
  } cases[] = {
      {"plain", [](Tab&) {}},
      {"quote \" backslash \\ tab \t newline \n bell \x07 del \x7f", [](Tab& t) { t.loading = true; }},
      {"Ünïcødé – 日本語 😀 \xe2\x80\xa8", [](Tab& t) { t.navigation_error = "Couldn't \"reach\" it"; }},
      {"broken \xff\xfe utf-8 \xc3", [](Tab& t) { t.page.skip_reason = verdict::kSkipSensitive; }},
      {"", [](Tab& t) {
         t.pinned = true;
         t.pin_url = "https://other.test/";
         t.icon = "data:image/png;base64,AAAA";
         t.document_ready = true;
         t.error_document = true;
       }},
      {"discarded", [](Tab& t) { t.webview.reset(); }},
      // Judged pages carry what the badge's reading rests on: the mass-produced and impersonation scores
      // and the person's words on the site of the report (not of the tab's address).
      {"mass-produced, marked", [](Tab& t) {
         auto report = std::make_shared<analysis::ProvenanceReport>();
         // The host in the report must be put in lower case and lose its final dot before it
         // matches the marked.test entry above.
         report->url = "https://Marked.TEST./page";
         report->slop.level = 2;
         report->slop.score = 78;
         report->spoof.score = 12;
         t.page.report = report;
       }},
      {"impersonating", [](Tab& t) {
         auto report = std::make_shared<analysis::ProvenanceReport>();
         report->url = "https://unmarked.test/";
         report->spoof.warn = true;
         report->spoof.score = 91;
         report->slop.level = 1;
         t.page.report = report;
       }},
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Tab& t = *model.tabs[ids[i]];
    t.title = cases[i].title;
    cases[i].set(t);
  }
  model.tabs[ids[1]]->opener = ids[0];
  model.create_group({ids[2], ids[3]}, "Research \"notes\"", GroupColor::Green, true);
  model.active_tab = ids[4];
  // A tab opened and closed puts an entry on the closed stack, which is why can_reopen is expected
  // to be true.
  model.close_tab(open());

  host.messages.clear();
  host.texts.clear();
  model.post_tab_list();
  ASSERT_EQ(host.texts.size(), 1u);
  base::json list = base::json::array();
  for (TabId id : model.ordered_tab_ids())
    list.push_back(tab_json(*model.tabs[id], false, model.site_corrections(*model.tabs[id])));
  base::json expected{{"type", "tabs"},
                      {"tabs", list},
                      {"groups", model.groups_json()},
                      {"active", *model.active_tab},
                      {"recent", model.recent_tab_ids()},
                      {"can_reopen", true}};
  // The expected side is built from JSON values and dumped, so a difference in key order, escaping
  // or spacing shows as a difference in the text.
  EXPECT_EQ(host.texts[0], base::dump_compact(expected));
  base::json marked = tab_json(*model.tabs[ids[6]], false, model.site_corrections(*model.tabs[ids[6]]));
  EXPECT_EQ(marked["corrections"], (base::json{{"ai_built", true}, {"slop", false}}));
  EXPECT_EQ(marked["slop_level"], "high");
  EXPECT_EQ(marked["slop_score"], 78);
  EXPECT_EQ(marked["spoof_score"], 12);
  base::json spoofing = tab_json(*model.tabs[ids[7]], false, model.site_corrections(*model.tabs[ids[7]]));
  EXPECT_EQ(spoofing["corrections"], base::json::object()) << "the words on the tab's address are not the report's site";
  EXPECT_EQ(spoofing["slop_level"], "some");
  EXPECT_EQ(spoofing["spoof_warn"], true);

  // One tab's message, once something about it changed.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    Tab& t = *model.tabs[ids[i]];
    // The title has to change, since a tab's message is not sent again while it says the same as
    // last time.
    t.title += " (changed)";
    host.texts.clear();
    model.post_tab_state(ids[i]);
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0],
              base::dump_compact(base::json{{"type", "tab"}, {"tab", tab_json(t, false, model.site_corrections(t))}}));
  }
}

TEST_F(StripTest, TabMessagesAreSentOnceAndIconsTravelOnce) {
  std::vector<TabId> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(open());
  // Ten tabs with the same icon give one entry, as icons are keyed by their content. The second
  // list brings no icons message, because that key is already noted as sent.
  for (TabId id : ids) model.tabs[id]->icon = "data:image/png;base64,SAME";
  host.messages.clear();
  model.post_tab_list();
  model.post_tab_list();
  ASSERT_EQ(host.of_type("icons").size(), 1u);
  EXPECT_EQ(host.of_type("icons")[0]["icons"].size(), 1u);
  EXPECT_EQ(host.of_type("tabs").size(), 2u);
  host.messages.clear();
  for (TabId id : ids) model.post_tab_state(id);
  EXPECT_TRUE(host.messages.empty());

  // A reset carries the icons of every tab of the strip, not only those of the call.
  for (int i = 0; i < 511; ++i) model.icons_sent.insert("k" + std::to_string(i));
  // The keys just added and the one really sent make 512. The next new icon brings a message with
  // reset true and two icons, SAME and NEW, though only fresh is passed.
  TabId fresh = open();
  model.tabs[fresh]->icon = "data:image/png;base64,NEW";
  host.messages.clear();
  model.post_tab_icons({fresh});
  auto icons = host.of_type("icons");
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]["reset"], true);
  EXPECT_EQ(icons[0]["icons"].size(), 2u);
  EXPECT_TRUE(icons[0]["icons"].contains(tab_icon_key("data:image/png;base64,SAME")));
}

}  // namespace
}  // namespace quorvel::tabs
