// The windows inventory and browser_find against loopback stub windows published in a temporary registry.
#include "mcp/inventory.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mcp/control_stub.h"
#include "mcp/find.h"
#include "mcp/targets.h"

namespace quorvel::mcp {
namespace {

using base::json;
using testing::ControlStub;

// Gives n as 48 lower-case hex digits, zero-padded, the form a target's window part needs: 10
// becomes 47 zeros and an a.
std::string window_id(int n) { return fmt::format("{:048x}", n); }

// A stub browser whose answers depend on the window a request names ("_window").
class McpInventory : public ::testing::Test {
 protected:
  McpInventory() : stub(dir.path()) {
    ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.path() / "connections");
    for (const char* op : {"status", "instances", "tabs"}) {
      // The handler keeps its own copy of the operation name, because the loop variable is gone by
      // the time a request arrives. It looks replies up on each request, so a test can describe
      // its windows after the fixture is built.
      stub.set(op, [this, op = std::string(op)](const json& body) {
        const std::string window = body.value("_window", "");
        json result = replies[window][op];
        return test::HttpResponse::json(json{{"ok", true}, {"result", result}}.dump());
      });
    }
  }
  ~McpInventory() override { ::unsetenv("QUORVEL_PROFILE_DIR"); }

  // A window with both capabilities, the given tabs, and the browser's instance list under `host`.
  void add_window(const std::string& window, json tabs, json items = json::array(), std::string host = "h1") {
    stub.publish_window(window);
    // With both capabilities present the inventory goes on to ask for instances and tabs;
    // WindowWithoutCapabilities shows what happens when they are absent. The active tab given here
    // gives way to the "active" flag in the tab list.
    replies[window]["status"] = {{"capabilities", {{"instance_context", 1}, {"browser_context", 1}}},
                                 {"active_tab", 1},
                                 {"instance", 0},
                                 {"instance_name", "Personal"},
                                 {"agent_profile", false}};
    // The host tells browsers apart: windows that report the same one have their instances listed
    // once.
    replies[window]["instances"] = {{"host", host}, {"items", items}};
    replies[window]["tabs"] = {{"schema_version", 1}, {"tabs", tabs}};
  }

  // Without a target the registry folder is walked; with one, discovery starts from the window it
  // names. A failed listing fails the test and gives null instead of reading a result that is not
  // there.
  json inventory(std::optional<std::string> target = std::nullopt) {
    auto r = list_browser_windows(target);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  test::TempDir dir;
  ControlStub stub;
  std::map<std::string, json> replies;
};

// An ordinary tab that may be shown: the private and restricted flags are present and false. Tests
// that want a private or malformed tab write the record by hand.
json tab(int n, std::string url, std::string title, bool active = false) {
  return {{"tab", n}, {"url", url}, {"title", title}, {"active", active}, {"private", false}, {"restricted", false},
          {"sleeping", false}, {"pinned", false}, {"loading", false}, {"document_ready", true}, {"error_document", false}};
}

TEST_F(McpInventory, EmptyRegistryIsCompleteAndEmpty) {
  json inv = inventory();
  EXPECT_EQ(inv["complete"], true);
  EXPECT_EQ(inv["windows"], json::array());
  EXPECT_EQ(inv["instances"], json::array());
  EXPECT_EQ(inv["errors"], json::array());
  EXPECT_EQ(inv["scope"], "configured_profile");
  EXPECT_TRUE(inv["message"].get<std::string>().starts_with("Read-only metadata; no tabs were selected"));
}

TEST_F(McpInventory, SixtyFiveRegistryFilesGiveOneLimitIssue) {
  // These files are no connection records, yet they use up the limit of 64 entries. They cause no
  // issue of their own, so the limit is the one error.
  for (int i = 0; i < 65; ++i) std::ofstream(dir.path() / "connections" / fmt::format("note-{}.txt", i)) << "x";
  json inv = inventory();
  ASSERT_EQ(inv["errors"].size(), 1u) << inv["errors"];
  EXPECT_EQ(inv["errors"][0]["code"], "INVENTORY_LIMIT");
  EXPECT_EQ(inv["errors"][0]["hint"], "Registry discovery reached its 64-entry limit; this inventory is incomplete.");
  EXPECT_EQ(inv["complete"], false);
  // 64 entries are walked: the same folder with one file fewer is complete.
  std::filesystem::remove(dir.path() / "connections" / "note-0.txt");
  EXPECT_EQ(inventory()["complete"], true);
}

TEST_F(McpInventory, WindowsTabsAndRedaction) {
  // Six tab records go in and four come out. Tabs 1 and 2 stay accessible, 3 is cut down because
  // it is private and 4 because of its sign-in address, although its restricted flag is false.
  // Numbers 0 and 2.5 are not tab numbers, so those records are dropped.
  add_window(window_id(1), json::array({tab(1, "https://news.test/a", "News"), tab(2, "https://docs.test/", "Docs", true),
                                        json{{"tab", 3}, {"private", true}, {"url", "https://secret.test/"}, {"title", "S"}},
                                        tab(4, "https://accounts.google.com/signin", "Sign in"), tab(0, "https://x.test/", "zero"),
                                        json{{"tab", 2.5}}}));
  // A registry entry that is not a connection record, and a file whose stem is no window id.
  std::ofstream(dir.path() / "connections" / (window_id(2) + ".json")) << "not json";
  std::ofstream(dir.path() / "connections" / "readme.md") << "x";
  json inv = inventory();
  ASSERT_EQ(inv["windows"].size(), 1u) << inv;
  const json& w = inv["windows"][0];
  EXPECT_EQ(w["window"], window_id(1));
  EXPECT_EQ(w["tab"], 2);  // the active accessible tab
  EXPECT_EQ(w["title"], "Docs");
  EXPECT_EQ(w["has_accessible_tab"], true);
  EXPECT_EQ(w["tabs_complete"], true);
  EXPECT_EQ(w["instance_name"], "Personal");
  auto target = parse_browser_target(w["browser"].get<std::string>());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->window, window_id(1));
  EXPECT_EQ(target->tab, 2u);
  ASSERT_EQ(w["tabs"].size(), 4u) << w["tabs"];
  // Comparing the whole object proves that the address, title and target are left out, not merely
  // blanked.
  EXPECT_EQ(w["tabs"][2], (json{{"active", false}, {"restricted", true}, {"tab", 3}}));
  EXPECT_EQ(w["tabs"][3], (json{{"active", false}, {"restricted", true}, {"tab", 4}}));
  EXPECT_EQ(w["tabs"][0]["url"], "https://news.test/a");
  EXPECT_NE(w["tabs"][0]["browser"], w["tabs"][1]["browser"]);
  // The broken record of window 2 is the one issue; readme.md is passed over in silence.
  ASSERT_EQ(inv["errors"].size(), 1u) << inv["errors"];
  EXPECT_EQ(inv["errors"][0]["window"], window_id(2));
  EXPECT_TRUE(inv["errors"][0]["error"].get<std::string>().starts_with("This browser window is closed or unavailable."));
  // Two calls hand out different targets for the same tab.
  EXPECT_NE(inventory()["windows"][0]["browser"], w["browser"]);
}

TEST_F(McpInventory, WindowWithoutCapabilities) {
  stub.publish_window(window_id(1));
  // With no "capabilities" in its status, the window is listed but not asked for tabs or
  // instances. Its active tab 6 is still named, without a title, and has_accessible_tab stays
  // false.
  replies[window_id(1)]["status"] = {{"active_tab", 6}};
  json inv = inventory();
  ASSERT_EQ(inv["windows"].size(), 1u);
  const json& w = inv["windows"][0];
  EXPECT_EQ(w["tabs"], json::array());
  EXPECT_EQ(w["tabs_complete"], false);
  EXPECT_EQ(w["tabs_error"], "Safe tab discovery is unavailable; update the native browser.");
  EXPECT_EQ(w["has_accessible_tab"], false);
  EXPECT_FALSE(w.contains("title"));
  EXPECT_EQ(w["tab"], 6);
  ASSERT_EQ(inv["errors"].size(), 1u);
  EXPECT_EQ(inv["errors"][0], (json{{"error", "Read-only named-instance discovery needs an updated Quorvel app."},
                                   {"window", window_id(1)}}));
  // Only discovery operations were sent.
  EXPECT_EQ(stub.ops(), (std::vector<std::string>{"status"}));
}

TEST_F(McpInventory, InstancesOncePerBrowserAndEnabledWindowsFollowed) {
  // Each instance tests one way the list can steer discovery. Work leads to window 3. Off has a
  // window too but is stopped, so window 5 is not followed. Personal is the answering window's own
  // instance, number 0, so its missing window is no issue. Old has no window either and becomes
  // the one issue.
  const json items = json::array({json{{"id", 0}, {"name", "Personal"}, {"control_state", "enabled"}},
                                  json{{"id", 1}, {"name", "Work"}, {"controlled", true}, {"window", window_id(3)}},
                                  json{{"id", 2}, {"name", "Old"}, {"control_state", "enabled"}},
                                  json{{"id", 4}, {"name", "Off"}, {"control_state", "stopped"}, {"window", window_id(5)}}});
  // Three registered windows of one browser (host "h1"); the Work instance's window 3 is also reached
  // through the instance list when only window 1 is named.
  add_window(window_id(1), json::array({tab(1, "https://a.test/", "A")}), items);
  add_window(window_id(2), json::array({tab(1, "https://b.test/", "B")}), items);
  add_window(window_id(3), json::array({tab(7, "https://w.test/", "W")}), items);
  json inv = inventory(window_id(1) + ":1:" + std::string(48, 'e'));
  EXPECT_EQ(inv["scope"], "explicit_target_host");
  ASSERT_EQ(inv["instances"].size(), 4u) << inv["instances"];
  // Work came with "controlled" true and no control_state, which is turned into "enabled"; its
  // missing "selected" is given as null.
  EXPECT_EQ(inv["instances"][1], (json{{"control_state", "enabled"}, {"host", "h1"}, {"id", 1}, {"name", "Work"},
                                      {"selected", nullptr}}));
  EXPECT_EQ(inv["instances"][3]["control_state"], "stopped");
  std::vector<std::string> windows;
  for (const json& w : inv["windows"]) windows.push_back(w["window"]);
  // Window 2 is registered as well, but nothing in the list leads from window 1 to it.
  EXPECT_EQ(windows, (std::vector<std::string>{window_id(1), window_id(3)}));
  // "Old" is enabled without a window and is not the window's own instance (0).
  ASSERT_EQ(inv["errors"].size(), 1u) << inv["errors"];
  EXPECT_EQ(inv["errors"][0]["code"], "LEGACY_INSTANCE_INVENTORY");

  // From the registry: windows 1, 2 and 3 of one browser list its instances once.
  json all = inventory();
  // The three windows each report the same four instances under host h1, so without merging there
  // would be twelve. Window 3, both registered and named by Work, is likewise listed once.
  EXPECT_EQ(all["instances"].size(), 4u);
  EXPECT_EQ(all["windows"].size(), 3u);
}

// A well-formed target for a window that is gone still gives an inventory, with the problem as an
// issue in it. A malformed one names no window to look at, so the whole call fails.
TEST_F(McpInventory, ExplicitTargetOfAClosedWindowOrMalformed) {
  json inv = inventory(window_id(9) + ":1:" + std::string(48, 'e'));
  ASSERT_EQ(inv["errors"].size(), 1u);
  EXPECT_EQ(inv["errors"][0]["window"], window_id(9));
  EXPECT_EQ(inv["scope"], "explicit_target_host");
  auto bad = list_browser_windows(std::string("nope"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid browser target. Copy the connection prompt from Quorvel again.");
}

TEST_F(McpInventory, StaleRecordsCostOneFailedConnectEach) {
  // Records whose ports are closed: every window gives one issue and the walk goes on.
  for (int i = 1; i <= 3; ++i) {
    std::ofstream(dir.path() / "connections" / (window_id(i) + ".json"))
        << json{{"url", "http://127.0.0.1:9"}, {"token", testing::kStubToken}, {"id", window_id(i)}}.dump();
  }
  json inv = inventory();
  EXPECT_EQ(inv["errors"].size(), 3u);
  EXPECT_EQ(inv["windows"].size(), 0u);
  // A window that could not be read may hold tabs that are not listed, so the inventory must not
  // claim to be complete.
  EXPECT_EQ(inv["complete"], false);
}

// browser_find over inventories written out by hand.
json win(std::string name, json tabs, bool complete = true) {
  return {{"instance_name", name}, {"instance", 0}, {"tabs_complete", complete}, {"tabs", tabs}};
}
// A restricted tab has no address or title, as in the real inventory. The target is made from
// title and number, so a result shows which tab it came from.
json ftab(int n, std::string url, std::string title, bool restricted = false) {
  json t = {{"tab", n}, {"restricted", restricted}, {"browser", fmt::format("target-{}-{}", title, n)}};
  if (!restricted) {
    t["url"] = url;
    t["title"] = title;
  }
  return t;
}

TEST(McpFind, OutcomeTable) {
  const json instances = json::array({json{{"name", "Work"}, {"control_state", "enabled"}},
                                      json{{"name", "Home"}, {"control_state", "enabled"}},
                                      json{{"name", "work "}, {"control_state", "enabled"}},
                                      json{{"name", "Stopped"}, {"control_state", "stopped"}}});
  // Tab 6 sits on a subdomain of the host that tabs 2 and 5 share, so a search by host has a near
  // miss to leave out.
  const json inventory = {
      {"complete", true},
      {"instances", instances},
      {"windows", json::array({win("Work", json::array({ftab(1, "https://Shop.test:8443/cart#top", "Cart Page"),
                                                        ftab(2, "https://news.test/", "Daily News"),
                                                        ftab(3, "", "", true)})),
                               win("Home", json::array({ftab(5, "http://news.test/", "Home news"),
                                                        ftab(6, "https://sub.news.test/", "Sub"),
                                                        json{{"tab", 7}, {"url", "https://x.test/"}, {"browser", "t7"}}})),
                               win("Stopped", json::array())})}};
  struct Case {
    json args;
    std::string code;
    std::vector<int> tabs;  // candidate (or match) tab numbers
  };
  // An address with a scheme is compared whole, apart from the case of its host and the part after
  // #: shop.TEST finds tab 1, but adding ?x=1 does not. Without a scheme the text must be a bare
  // host, so a path, port or user name makes it invalid. Titles match on a part: NEWS fits "Daily
  // News" and "Home news", and naming the instance leaves one. Protected tab 3 is admitted when
  // its instance is named and otherwise looks like no match.
  const std::vector<Case> cases = {
      {json::object(), "QUERY_REQUIRED", {}},
      {{{"title", "   "}}, "QUERY_REQUIRED", {}},
      // Texts are trimmed of Unicode white space, so a no-break space is no query and no part of one.
      {{{"url", "\u00a0\u3000"}}, "QUERY_REQUIRED", {}},
      {{{"title", "\u00a0daily\u00a0"}}, "MATCH", {2}},
      {{{"tab", 2}}, "MATCH", {2}},
      {{{"url", "https://shop.TEST:8443/cart#other"}}, "MATCH", {1}},
      {{{"url", "https://shop.test:8443/cart?x=1"}}, "NO_MATCH_IN_SCOPE", {}},
      {{{"url", "NEWS.test"}}, "AMBIGUOUS", {2, 5}},
      {{{"url", "news.test/path"}}, "INVALID_QUERY", {}},
      {{{"url", "news.test:80"}}, "INVALID_QUERY", {}},
      {{{"url", "user@news.test"}}, "INVALID_QUERY", {}},
      {{{"url", "ftp://news.test/"}}, "INVALID_QUERY", {}},
      {{{"title", "daily"}}, "MATCH", {2}},
      {{{"title", "NEWS"}}, "AMBIGUOUS", {2, 5}},
      {{{"instance_name", "home"}, {"title", "news"}}, "MATCH", {5}},
      {{{"instance_name", "work"}, {"tab", 3}}, "PROTECTED_TAB", {}},
      {{{"tab", 3}}, "NO_MATCH_IN_SCOPE", {}},
      {{{"tab", 7}}, "NO_MATCH_IN_SCOPE", {}},  // no "restricted" member
      {{{"instance_name", "stopped"}}, "CONTROL_REQUIRED", {}},
  };
  for (const Case& c : cases) {
    json record = find_in_inventory(inventory, c.args);
    EXPECT_EQ(record["code"], c.code) << c.args << " " << record;
    EXPECT_EQ(record["read_only"], true);
    std::vector<int> tabs;
    if (record.contains("match")) tabs.push_back(record["match"]["tab"]);
    for (const json& cand : record.value("candidates", json::array()))
      if (cand.contains("tab")) tabs.push_back(cand["tab"]);
    EXPECT_EQ(tabs, c.tabs) << c.args << " " << record;
  }
  // "Work" matches two instance names case-insensitively; "work " differs by its trailing space.
  json work = find_in_inventory(inventory, {{"instance_name", " Work "}, {"tab", 1}});
  EXPECT_EQ(work["code"], "MATCH");
  EXPECT_EQ(work["match"], (json{{"browser", "target-Cart Page-1"}, {"instance", 0}, {"instance_name", "Work"},
                                 {"tab", 1}, {"title", "Cart Page"}, {"url", "https://Shop.test:8443/cart#top"}}));
  EXPECT_FALSE(work.contains("candidates"));
  // The stopped instance's name rules even when another instance in scope has the one matching tab.
  json mixed = inventory;
  mixed["instances"].push_back({{"name", "WORK"}, {"control_state", "disabled"}});
  EXPECT_EQ(find_in_inventory(mixed, {{"instance_name", "work"}, {"tab", 1}})["code"], "CONTROL_REQUIRED");

  json incomplete = inventory;
  incomplete["complete"] = false;
  // Tab 2 is still the single match, but a window or tab left out could hold another, so it is
  // offered as a candidate and not declared the answer.
  json r = find_in_inventory(incomplete, {{"tab", 2}});
  EXPECT_EQ(r["code"], "DISCOVERY_INCOMPLETE");
  EXPECT_EQ(r["candidates"].size(), 1u);
  json partial = inventory;
  // Index 1 is Home. A search limited to Work does not depend on it and still gives a match, while
  // a search over all windows does, even though "complete" stays true.
  partial["windows"][1]["tabs_complete"] = false;
  EXPECT_EQ(find_in_inventory(partial, {{"instance_name", "work"}, {"tab", 2}})["code"], "MATCH");
  EXPECT_EQ(find_in_inventory(partial, {{"tab", 2}})["code"], "DISCOVERY_INCOMPLETE");
  json empty = {{"complete", true}, {"windows", json::array()}, {"instances", json::array()}};
  EXPECT_EQ(find_in_inventory(empty, {{"title", "x"}})["code"], "NO_MATCH_IN_SCOPE");
}

TEST_F(McpInventory, FindReadsTheInventory) {
  add_window(window_id(1), json::array({tab(1, "https://a.test/", "Alpha")}));
  add_window(window_id(2), json::array({tab(1, "https://a.test/", "Alpha again")}));
  auto unique = find_browser_tab({{"title", "again"}});
  ASSERT_TRUE(unique);
  json record = json::parse((*unique)[0]["text"].get<std::string>());
  EXPECT_EQ(record["code"], "MATCH");
  EXPECT_TRUE(parse_browser_target(record["match"]["browser"].get<std::string>()));
  json both = json::parse((*find_browser_tab({{"url", "https://a.test/"}}))[0]["text"].get<std::string>());
  // Tab 1 at the same address in two windows: equal numbers and addresses do not merge them.
  EXPECT_EQ(both["code"], "AMBIGUOUS");
  EXPECT_EQ(both["candidates"].size(), 2u);
  // A malformed target fails the call itself; there is no record with a code to read.
  EXPECT_EQ(find_browser_tab({{"browser", "x"}}).error(),
            "Invalid browser target. Copy the connection prompt from Quorvel again.");
}

}  // namespace
}  // namespace quorvel::mcp
