// Site rules: the two host sets, the "site" message, the "site_rule" command's effects on the active tab,
// and rules that live in a real profile database across a restart.
#include <gtest/gtest.h>

#include <map>

#include "store/open.h"
#include "test_support/temp_dir.h"
#include "verdict/site_rules.h"

namespace quorvel::verdict {
namespace {

// The current instance as the site-rule operations see it; rule changes are written to a real SQLite file.
struct FakeSiteTabs : SiteRuleTabs {
  SiteRuleHosts rules;
  std::optional<TabId> active;
  std::map<TabId, SiteTab> tabs;
  std::vector<base::json> chrome;
  std::vector<std::string> calls;
  std::unordered_set<std::string> revealed;
  store::Connection* db = nullptr;
  int corrections_forgotten = 0;

  SiteRuleHosts& site_rule_hosts() override { return rules; }
  std::optional<TabId> active_tab() override { return active; }
  std::optional<SiteTab> site_tab(TabId tab) override {
    auto it = tabs.find(tab);
    return it == tabs.end() ? std::nullopt : std::optional(it->second);
  }
  void post_to_chrome(base::json message) override { chrome.push_back(std::move(message)); }
  void configure_content_filter(TabId tab) override { calls.push_back("filter " + std::to_string(tab)); }
  void release_tab_gate(TabId tab) override { calls.push_back("release " + std::to_string(tab)); }
  void skip_by_you(TabId tab) override {
    calls.push_back("skip " + std::to_string(tab));
    tabs[tab].skipped_by_you = true;
    tabs[tab].has_report = false;
  }
  void end_skip_and_rescan(TabId tab) override {
    calls.push_back("rescan " + std::to_string(tab));
    tabs[tab].skipped_by_you = false;
  }
  void post_tab_state(TabId tab) override { calls.push_back("tab " + std::to_string(tab)); }
  void refresh_tab_verdict(TabId tab) override { calls.push_back("refresh " + std::to_string(tab)); }
  void store_site_rule(std::string host, std::string rule, bool on) override {
    if (db == nullptr) return;
    ASSERT_TRUE(store::set_site_rule(*db, host, rule, on).has_value());
  }
  std::unordered_set<std::string>& revealed_serp_hosts() override { return revealed; }
  void forget_corrections() override { ++corrections_forgotten; }

  std::string calls_text() const {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : ", ") + c;
    return out;
  }
};

store::Connection open_profile(const std::filesystem::path& dir) {
  auto conn = store::open_and_migrate(dir / "profile.sqlite");
  EXPECT_TRUE(conn) << conn.error().to_string();
  return std::move(*conn);
}

base::json rule_of(const base::json& site) { return site.at("rule"); }

TEST(SiteRuleSets, RowsAreNormalisedAndUnknownRulesSkipped) {
  auto rules = site_rule_hosts_from_rows(
      {{"News.Example.", "no_score"}, {"KEEP.example", "always_show"}, {"x.example", "block"}, {"y.example", "No_Score"}});
  EXPECT_EQ(rules.no_score, std::unordered_set<std::string>{"news.example"});
  EXPECT_EQ(rules.always_show, std::unordered_set<std::string>{"keep.example"});

  EXPECT_TRUE(set_site_rule_host(rules, "a.example", "no_score", true));
  EXPECT_FALSE(set_site_rule_host(rules, "a.example", "no_score", true));
  EXPECT_FALSE(set_site_rule_host(rules, "a.example", "hide", true));
  EXPECT_TRUE(set_site_rule_host(rules, "a.example", "no_score", false));
  EXPECT_FALSE(rules.no_score.contains("a.example"));
}

TEST(SiteMessage, CarriesHostOriginPrivacyAndBothRules) {
  SiteRuleHosts rules;
  rules.no_score.insert("shop.example");
  auto m = site_message(4, "https://Shop.Example.:8443/a?b", true, rules);
  EXPECT_EQ(m, (base::json{{"type", "site"},
                           {"tab", 4},
                           {"host", "shop.example"},
                           {"origin", "https://shop.example.:8443"},  // the origin as the address has it
                           {"private", true},
                           {"rule", {{"always_show", false}, {"no_score", true}}}}));
  auto blank = site_message(5, "about:newtab", false, rules);
  EXPECT_TRUE(blank.at("host").is_null());
  EXPECT_TRUE(blank.at("origin").is_null());
  EXPECT_EQ(rule_of(blank), (base::json{{"always_show", false}, {"no_score", false}}));
}

TEST(SiteRuleCommand, ChangesTheActiveTabsHostAndAppliesItToTheTab) {
  FakeSiteTabs t;
  t.tabs[1] = SiteTab{"https://News.Example/a", false, false, true};
  t.active = 1;

  change_site_rule(t, "no_score", true);
  EXPECT_TRUE(t.rules.no_score.contains("news.example"));
  EXPECT_EQ(t.calls_text(), "skip 1, filter 1");
  ASSERT_EQ(t.chrome.size(), 1u);
  EXPECT_EQ(rule_of(t.chrome[0]).at("no_score"), true);

  t.calls.clear();
  change_site_rule(t, "no_score", false);
  EXPECT_FALSE(t.rules.no_score.contains("news.example"));
  EXPECT_EQ(t.calls_text(), "rescan 1, tab 1, filter 1");

  t.calls.clear();
  change_site_rule(t, "always_show", true);
  EXPECT_EQ(t.calls_text(), "release 1, filter 1");
  EXPECT_EQ(rule_of(t.chrome.back()).at("always_show"), true);

  // no_score off for a page that was not skipped by the rule scans nothing.
  t.calls.clear();
  change_site_rule(t, "no_score", false);
  EXPECT_EQ(t.calls_text(), "filter 1");
}

TEST(SiteRuleCommand, PrivateTabsHostlessPagesAndUnknownRulesChangeNothing) {
  FakeSiteTabs t;
  t.tabs[1] = SiteTab{"https://a.example/", true, false, true};
  t.tabs[2] = SiteTab{"about:newtab", false, false, false};
  t.tabs[3] = SiteTab{"https://b.example/", false, false, true};
  t.active = 1;
  change_site_rule(t, "always_show", true);
  t.active = 2;
  change_site_rule(t, "always_show", true);
  t.active = 3;
  testing::internal::CaptureStderr();
  change_site_rule(t, "block", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignored site rule: unknown rule\n");
  EXPECT_TRUE(t.rules.always_show.empty());
  EXPECT_TRUE(t.calls.empty());
  EXPECT_TRUE(t.chrome.empty());
}

TEST(SiteState, OnlyTheActiveTabIsPostedButEveryKnownTabIsFiltered) {
  FakeSiteTabs t;
  t.tabs[1] = SiteTab{"https://a.example/", false, false, false};
  t.tabs[2] = SiteTab{"https://b.example/", false, false, false};
  t.active = 1;
  post_site_state(t, 2);
  post_site_state(t, 9);  // an unknown tab: the filter step only
  EXPECT_TRUE(t.chrome.empty());
  EXPECT_EQ(t.calls_text(), "filter 2, filter 9");
  post_site_state(t, 1);
  ASSERT_EQ(t.chrome.size(), 1u);
  EXPECT_EQ(t.chrome[0].at("host"), "a.example");
}

TEST(SiteRulesStored, ARuleSurvivesARestartAndAFailedReadKeepsTheSets) {
  test::TempDir dir;
  {
    store::Connection conn = open_profile(dir.path());
    FakeSiteTabs t;
    t.db = &conn;
    t.tabs[1] = SiteTab{"https://Keep.Example./x", false, false, true};
    t.active = 1;
    change_site_rule(t, "always_show", true);
    change_site_rule(t, "no_score", true);
    change_site_rule(t, "no_score", false);
    // A row written in another case than the browser writes.
    ASSERT_TRUE(conn.exec("INSERT INTO site_rules VALUES('Old.Example.', 'no_score', 1)").has_value());
  }
  store::Connection reopened = open_profile(dir.path());
  FakeSiteTabs t;
  t.tabs[1] = SiteTab{"https://keep.example/", false, false, true};
  t.active = 1;
  apply_loaded_site_rules(t, store::read_site_rules(reopened));
  EXPECT_EQ(t.rules.always_show, std::unordered_set<std::string>{"keep.example"});
  EXPECT_EQ(t.rules.no_score, std::unordered_set<std::string>{"old.example"});
  EXPECT_EQ(t.calls_text(), "filter 1, refresh 1");
  ASSERT_EQ(t.chrome.size(), 1u);
  EXPECT_EQ(rule_of(t.chrome[0]), (base::json{{"always_show", true}, {"no_score", false}}));

  testing::internal::CaptureStderr();
  apply_loaded_site_rules(t, std::unexpected(base::Error("disk I/O error")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not read site rules: disk I/O error\n");
  EXPECT_TRUE(t.rules.always_show.contains("keep.example"));
}

TEST(ForgetSiteRules, EmptiesRulesRevealedHostsAndCorrectionsAndRepostsTheActiveTab) {
  FakeSiteTabs t;
  t.rules.always_show.insert("a.example");
  t.rules.no_score.insert("b.example");
  t.revealed.insert("c.example");
  t.tabs[1] = SiteTab{"https://a.example/", false, false, true};
  t.active = 1;
  forget_site_rules_and_corrections(t);
  EXPECT_TRUE(t.rules.always_show.empty());
  EXPECT_TRUE(t.rules.no_score.empty());
  EXPECT_TRUE(t.revealed.empty());
  EXPECT_EQ(t.corrections_forgotten, 1);
  EXPECT_EQ(t.calls_text(), "filter 1, refresh 1");
  ASSERT_EQ(t.chrome.size(), 1u);
  EXPECT_EQ(rule_of(t.chrome[0]), (base::json{{"always_show", false}, {"no_score", false}}));
}

}  // namespace
}  // namespace quorvel::verdict
