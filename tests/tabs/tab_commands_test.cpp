// The chrome's tab and group commands: strict decoding, dropped commands for gone targets, moves that would
// split a group, combining, merging, removing pinned tabs, and posting only when something changed.
#include <gtest/gtest.h>

#include "tabs/fake_host.h"
#include "tabs/tab_commands.h"
#include "url/predicates.h"

namespace quorvel::tabs {
namespace {

using testing::FakeHost;

struct TabCommandsTest : ::testing::Test {
  FakeHost host;
  TabModel model{host};

  TabId open(std::string url = "https://a.test/") {
    TabPlacement end = TabPlacement::at(model.regular_ids.size());
    return *model.open_tab(end, false, url, true, NavTransition::Typed);
  }
  void run(const std::string& text) {
    host.messages.clear();
    host.session_saves = 0;
    dispatch_tab_command(model, text);
  }
  std::size_t lists() const { return host.of_type("tabs").size(); }
};

TEST(TabCommandDecoding, RefusesWhatIsNotExactlyTheField) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"cmd":"tab.close","tab":1})", true, ""},
      {R"({"cmd":"tab.close","tab":-1})", false, "tab"},
      {R"({"cmd":"tab.close","tab":1.5})", false, "tab"},
      {R"({"cmd":"tab.close","tab":"1"})", false, "tab"},
      {R"({"cmd":"tab.close","tab":1,"tab":2})", false, "uplicate"},
      {R"({"cmd":"tab.close"})", false, "missing"},
      {R"({"cmd":"tab.close","tab":18446744073709551615,"extra":true})", true, ""},
      {R"({"cmd":"tab.move","tab":1,"index":0,"group":4294967296})", false, "group"},
      {R"({"cmd":"tab.new"})", true, ""},
      {R"({"cmd":"tab.new","private":"yes"})", false, "private"},
      {R"({"cmd":"group.edit","group":1,"color":"mauve"})", false, "unknown group colour mauve"},
      {R"({"cmd":"group.edit","group":1,"color":null,"name":null})", true, ""},
      {R"({"cmd":"tab.explode","tab":1})", false, "unknown variant `tab.explode`, expected one of `tab.new`"},
  };
  for (const Case& c : cases) {
    auto r = decode_tab_command(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos) << r.error().to_string();
    }
  }
  auto move = decode_tab_command(R"({"cmd":"tab.move","tab":3,"index":9,"group":null})");
  ASSERT_TRUE(move);
  EXPECT_TRUE(move->group_field.present);
  EXPECT_FALSE(move->group_field.id);
  EXPECT_FALSE(decode_tab_command(R"({"cmd":"tab.move","tab":3,"index":9})")->group_field.present);
}

TEST_F(TabCommandsTest, CommandsForGoneTargetsOrThatChangeNothingPostNothing) {
  TabId a = open();
  run(R"({"cmd":"tab.close","tab":)" + std::to_string(a + 100) + "}");
  run(R"({"cmd":"group.collapse","group":7,"collapsed":true})");
  EXPECT_EQ(model.tabs.size(), 1u);
  EXPECT_TRUE(host.messages.empty());
  run(R"({"cmd":"tab.move","tab":)" + std::to_string(a) + R"(,"index":0})");
  run(R"({"cmd":"tab.reopen_closed"})");
  run(R"({"cmd":"tab.combine","tab":)" + std::to_string(a) + R"(,"with":)" + std::to_string(a) + "}");
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.session_saves, 0);
  EXPECT_TRUE(model.tab_entry(a)->user_adopted);
}

// The user takes the instance over from an agent's task only with a command that passed its checks.
TEST_F(TabCommandsTest, OnlyACheckedCommandTakesTheInstanceOver) {
  TabId a = open();
  struct Case {
    std::string text;
    bool takes_over;
  };
  const Case cases[] = {
      {R"({"cmd":"tab.new"})", true},
      {R"({"cmd":"tab.activate","tab":)" + std::to_string(a) + "}", true},
      {R"({"cmd":"tab.close","tab":)" + std::to_string(a + 100) + "}", false},
      {R"({"cmd":"group.collapse","group":7,"collapsed":true})", false},
      {R"({"cmd":"tab.close","tab":"1"})", false},
  };
  for (const Case& c : cases) {
    int taken = 0;
    dispatch_tab_command(model, c.text, [&] { ++taken; });
    EXPECT_EQ(taken, c.takes_over ? 1 : 0) << c.text;
  }
}

TEST_F(TabCommandsTest, AMoveThatWouldSplitAGroupIsRefused) {
  TabId a = open(), b = open(), c = open(), d = open(), e = open();
  uint32_t g = *model.create_group({b, c, d}, "G", GroupColor::Blue, false);
  // b away from c and d with "group" absent: undone.
  run(R"({"cmd":"tab.move","tab":)" + std::to_string(b) + R"(,"index":99})");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, b, c, d, e}));
  EXPECT_EQ(lists(), 0u);
  // The same with "group" null: it leaves the group at its new place.
  run(R"({"cmd":"tab.move","tab":)" + std::to_string(b) + R"(,"index":99,"group":null})");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, c, d, e, b}));
  EXPECT_FALSE(model.tab_group_of(b));
  EXPECT_EQ(lists(), 1u);
  EXPECT_EQ(host.session_saves, 1);
  // A move inside the group is fine.
  run(R"({"cmd":"tab.move","tab":)" + std::to_string(d) + R"(,"index":1})");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, d, c, e, b}));
  EXPECT_EQ(model.tab_group_of(d), g);
  // Into the group by id, from outside.
  run(R"({"cmd":"tab.move","tab":)" + std::to_string(a) + R"(,"index":2,"group":)" + std::to_string(g) + "}");
  EXPECT_EQ(model.tab_group_of(a), g);
  EXPECT_EQ(model.tabs_in_group(g).size(), 3u);
}

TEST_F(TabCommandsTest, CombineGroupAndMerge) {
  TabId a = open("https://www.news.test/"), b = open("https://shop.test/"), c = open(), d = open();
  uint32_t solo = *model.create_group({a}, "Solo", GroupColor::Red, false);
  run(R"({"cmd":"tab.combine","tab":)" + std::to_string(a) + R"(,"with":)" + std::to_string(b) + "}");
  ASSERT_EQ(model.groups.size(), 1u);  // the one-tab group went away
  EXPECT_NE(model.groups[0].id, solo);
  EXPECT_EQ(model.groups[0].name, "shop.test");
  EXPECT_EQ(model.tabs_in_group(model.groups[0].id), (std::vector<TabId>{b, a}));

  run(R"({"cmd":"tab.group","tab":)" + std::to_string(c) + "}");
  ASSERT_EQ(model.groups.size(), 2u);
  uint32_t second = *model.tab_group_of(c);
  model.tab_entry(d)->url = "https://www.example.test/";
  EXPECT_EQ(strip_www(model, d), "example.test");
  EXPECT_EQ(strip_www(model, d + 1000), "New group");

  run(R"({"cmd":"group.merge","group":)" + std::to_string(second) + R"(,"into":)" + std::to_string(second) + "}");
  EXPECT_EQ(lists(), 0u);
  run(R"({"cmd":"group.merge","group":)" + std::to_string(second) + R"(,"into":)" +
      std::to_string(model.groups[0].id) + "}");
  ASSERT_EQ(model.groups.size(), 1u);
  EXPECT_EQ(model.tabs_in_group(model.groups[0].id), (std::vector<TabId>{b, a, c}));
  EXPECT_EQ(host.session_saves, 1);

  uint32_t id = model.groups[0].id;
  run(R"({"cmd":"group.edit","group":)" + std::to_string(id) + R"(,"name":"shop.test"})");
  EXPECT_EQ(lists(), 0u);
  run(R"({"cmd":"group.edit","group":)" + std::to_string(id) + R"(,"name":"  Shop \n things ","color":"cyan"})");
  EXPECT_EQ(model.groups[0].name, "Shop things");
  EXPECT_EQ(model.groups[0].colour, GroupColor::Cyan);
  EXPECT_EQ(lists(), 1u);
}

// Grouping a tab by its host beside a group of that very name (above it, below it, or its own) puts it in
// that group rather than a second one of the same name; elsewhere, or beside another name, it makes its own.
TEST_F(TabCommandsTest, GroupingBesideAGroupOfTheSameNameJoinsIt) {
  TabId a = open(), b = open(), c = open(), d = open("https://b.test/"), e = open(), f = open();
  uint32_t g = *model.create_group({a, b}, "a.test", GroupColor::Blue, false);
  auto group = [&](TabId t) { run(R"({"cmd":"tab.group","tab":)" + std::to_string(t) + "}"); };
  group(c);  // right below the group
  EXPECT_EQ(model.tab_group_of(c), g);
  EXPECT_EQ(model.groups.size(), 1u);
  EXPECT_EQ(lists(), 1u);
  group(c);  // already in it
  EXPECT_EQ(model.tab_group_of(c), g);
  EXPECT_EQ(model.groups.size(), 1u);
  group(d);  // below the group, but named b.test
  ASSERT_TRUE(model.tab_group_of(d));
  EXPECT_NE(*model.tab_group_of(d), g);
  EXPECT_EQ(model.groups.size(), 2u);
  group(f);  // two tabs away from any group of its name
  ASSERT_TRUE(model.tab_group_of(f));
  uint32_t own = *model.tab_group_of(f);
  EXPECT_EQ(model.groups.size(), 3u);
  group(e);  // right above f's group
  EXPECT_EQ(model.tab_group_of(e), own);
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, b, c, d, f, e}));
}

TEST_F(TabCommandsTest, AnUngroupedTabStandsAfterItsGroupOrWhereItWas) {
  TabId a = open(), b = open(), c = open(), d = open(), e = open();
  ASSERT_EQ(model.regular_ids, (std::vector<TabId>{a, b, c, d, e}));
  uint32_t g = *model.create_group({b, c, d}, "G", GroupColor::Blue, false);
  run(R"({"cmd":"tab.ungroup","tab":)" + std::to_string(b) + "}");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, c, d, b, e})) << "after the rest of its group";
  EXPECT_FALSE(model.tab_group_of(b));
  EXPECT_EQ(model.tab_group_of(c), g);
  // A one-tab group: ungrouping leaves the tab in its place, not at the end of the strip.
  ASSERT_TRUE(model.create_group({a}, "Solo", GroupColor::Red, false));
  run(R"({"cmd":"tab.ungroup","tab":)" + std::to_string(a) + "}");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, c, d, b, e}));
  EXPECT_FALSE(model.tab_group_of(a));
}

TEST_F(TabCommandsTest, RemovingTheActivePinnedTabShowsALiveNeighbour) {
  TabId a = open(), b = open();
  TabId p = open();
  model.pin_tab(p, true);
  model.activate_tab(p);
  model.tab_entry(a)->webview.reset();  // resting
  run(R"({"cmd":"tab.remove_pinned","tab":)" + std::to_string(a) + "}");
  EXPECT_TRUE(model.tab_entry(a));  // not pinned: left alone
  run(R"({"cmd":"tab.remove_pinned","tab":)" + std::to_string(p) + "}");
  EXPECT_FALSE(model.tab_entry(p));
  EXPECT_EQ(model.active_tab, b);  // a rests, b is the first live tab after it
  EXPECT_GE(host.session_saves, 1);
}

// Closing many at once, the pinned tab's own page, and the group commands that act on a whole group.
TEST_F(TabCommandsTest, ClosingManyAndWholeGroupCommands) {
  TabId a = open("https://a.test/"), b = open("https://b.test/");
  TabId p = *model.open_tab(TabPlacement::at(2), true, std::string("https://p.test/"), true, NavTransition::Typed);
  model.activate_tab(p);
  run(R"({"cmd":"tab.close_private"})");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{a, b}));
  EXPECT_NE(model.active_tab, p);

  // The pinned tab taken elsewhere goes back to its page, whether awake or resting.
  model.pin_tab(a, true);
  model.tab_entry(a)->url = "https://elsewhere.test/";
  const std::size_t loads = host.views[a]->loads.size();
  run(R"({"cmd":"tab.reset_pinned","tab":)" + std::to_string(a) + "}");
  ASSERT_EQ(host.views[a]->loads.size(), loads + 1);
  EXPECT_EQ(host.views[a]->loads.back(), "https://a.test/");
  EXPECT_EQ(model.active_tab, a);
  model.activate_tab(b);
  model.tab_entry(a)->webview.reset();
  model.tab_entry(a)->url = "https://elsewhere.test/";
  run(R"({"cmd":"tab.reset_pinned","tab":)" + std::to_string(b) + "}");
  EXPECT_EQ(model.active_tab, b) << "a tab without a pinned page is left alone";
  run(R"({"cmd":"tab.reset_pinned","tab":)" + std::to_string(a) + "}");
  EXPECT_EQ(model.active_tab, a);
  EXPECT_EQ(model.tab_entry(a)->url, "https://a.test/");

  // A collapsed group is opened for its new tab, which stands after its last tab, inside it, private when
  // that tab is private.
  TabId c = open("https://c.test/"), q = *model.open_tab(TabPlacement::at(3), true, std::string("https://q.test/"), true, NavTransition::Typed);
  uint32_t g = *model.create_group({c, q}, "G", GroupColor::Blue, true);
  run(R"({"cmd":"group.new_tab","group":)" + std::to_string(g) + "}");
  EXPECT_FALSE(model.groups[0].collapsed);
  ASSERT_EQ(model.tabs_in_group(g).size(), 3u);
  TabId fresh = model.tabs_in_group(g).back();
  EXPECT_EQ(model.active_tab, fresh);
  EXPECT_TRUE(model.tab_is_private(fresh));
  EXPECT_EQ(host.of_type("focus_address").size(), 1u);

  // Ungrouping a group keeps its tabs where they are; closing one closes its tabs, the shown one last.
  const std::vector<TabId> order = model.regular_ids;
  run(R"({"cmd":"group.ungroup","group":)" + std::to_string(g) + "}");
  EXPECT_TRUE(model.groups.empty());
  EXPECT_EQ(model.regular_ids, order);
  EXPECT_EQ(lists(), 1u);
  uint32_t h = *model.create_group({c, q, fresh}, "H", GroupColor::Red, false);
  run(R"({"cmd":"group.close","group":)" + std::to_string(h) + "}");
  EXPECT_EQ(model.regular_ids, (std::vector<TabId>{b}));
  EXPECT_TRUE(model.groups.empty());

  // Closing all: the others go and the pinned tab stays in the strip, resting (closing never wakes a tab),
  // so a new tab takes the place of the closed ones; likewise with no pinned tab.
  run(R"({"cmd":"tab.close_all"})");
  EXPECT_EQ(model.pinned_ids, (std::vector<TabId>{a}));
  EXPECT_EQ(model.tab_entry(a)->webview, nullptr);
  ASSERT_EQ(model.regular_ids.size(), 1u);
  EXPECT_EQ(model.active_tab, model.regular_ids[0]);
  EXPECT_FALSE(url::is_http_url(model.tab_entry(model.regular_ids[0])->url)) << "the new-tab page";
  model.pin_tab(a, false);
  run(R"({"cmd":"tab.close_all"})");
  ASSERT_EQ(model.regular_ids.size(), 1u);
  EXPECT_NE(model.regular_ids[0], a);
  EXPECT_EQ(model.active_tab, model.regular_ids[0]);
  EXPECT_FALSE(url::is_http_url(model.tab_entry(model.regular_ids[0])->url)) << "the new-tab page";
}

}  // namespace
}  // namespace quorvel::tabs
