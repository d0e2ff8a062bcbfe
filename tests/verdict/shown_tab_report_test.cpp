// The report the chrome is given always belongs to the tab on screen, whatever the order of loads, verdicts
// and switches; and a tab object's badge shows the same verdict as the card, impersonation first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tabs/tab_json.h"
#include "verdict/scenario/scenario.h"

namespace quorvel::verdict::scenario {
namespace {

analysis::ProvenanceReport builder_report() {
  analysis::ProvenanceReport r = plain_report();
  r.score = 100;
  r.verdict = analysis::Verdict::likely_ai;
  r.platform = "Lovable";
  r.signals.push_back(finding("Lovable badge", 60, analysis::EvidenceCategory::builder_fingerprint, "Lovable"));
  return r;
}

analysis::ProvenanceReport phishing_report() {
  analysis::ProvenanceReport r = plain_report();
  r.score = 14;
  r.spoof.warn = true;
  r.spoof.level = 2;
  r.spoof.brand = "PayPal";
  r.spoof.label = analysis::kLikelySpoofLabel;
  r.spoof.score = 95;
  r.spoof.signals.push_back(finding("Presents itself as PayPal", 25, analysis::EvidenceCategory::impersonation));
  return r;
}

// The page address of every "report" message posted since the last look, each marked with whether it
// names the active tab.
std::vector<std::string> reports(Scenario& s) {
  std::vector<std::string> out;
  for (const auto& m : s.of_type("report")) {
    bool active = s.tabs.active_tab && m["tab"].get<TabId>() == *s.tabs.active_tab;
    out.push_back(std::string(active ? "active " : "background ") + m["report"]["url"].get<std::string>());
  }
  s.host.clear_chrome();
  return out;
}

TEST(ShownTabReport, EveryReportPostedIsTheActiveTabsOwn) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(Scenario&, TabId, TabId, TabId)> run;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a verdict for a background tab is kept, not shown",
       [](Scenario& s, TabId builder, TabId, TabId phish) {
         s.tabs.activate_tab(builder);
         s.host.clear_chrome();
         s.analyse(phish, phishing_report());
         return reports(s);
       },
       {}},
      {"switching shows the tab's own report",
       [](Scenario& s, TabId builder, TabId plain, TabId phish) {
         s.tabs.activate_tab(phish);
         auto a = reports(s);
         s.tabs.activate_tab(plain);
         auto b = reports(s);
         s.tabs.activate_tab(builder);
         auto c = reports(s);
         a.insert(a.end(), b.begin(), b.end());
         a.insert(a.end(), c.begin(), c.end());
         return a;
       },
       {"active https://paypal-login.test/", "active https://plain.test/", "active https://builder.test/"}},
      {"a new tab has no report to show",
       [](Scenario& s, TabId, TabId, TabId) {
         s.host.clear_chrome();
         TabId fresh = *s.tabs.open_tab(tabs::TabPlacement::top(), false, std::nullopt, false, tabs::NavTransition::None);
         s.tabs.activate_tab(fresh);
         return reports(s);
       },
       {}},
      {"a report arriving for the shown tab is shown at once",
       [](Scenario& s, TabId, TabId plain, TabId) {
         s.tabs.activate_tab(plain);
         s.host.clear_chrome();
         s.analyse(plain, plain_report(120));
         return reports(s);
       },
       {"active https://plain.test/"}},
  };
  for (const auto& c : cases) {
    Scenario s;
    TabId builder = s.open_page("https://builder.test/");
    s.analyse(builder, builder_report());
    TabId plain = s.open_page("https://plain.test/");
    s.analyse(plain, plain_report());
    TabId phish = s.open_background_page("https://paypal-login.test/");
    if (std::string(c.name).find("background") == std::string::npos) s.analyse(phish, phishing_report());
    s.host.clear_chrome();
    EXPECT_EQ(c.run(s, builder, plain, phish), c.want) << c.name;
  }
}

TEST(ShownTabReport, TheBadgeShowsTheCardsVerdictWithImpersonationFirst) {
  Scenario s;
  TabId tab = s.open_page("https://plain.test/");
  s.analyse(tab, plain_report());
  base::json before = tabs::tab_json(*s.tabs.tab_entry(tab), false);
  EXPECT_EQ(before["verdict"], "unlikely_ai");
  EXPECT_EQ(before["spoof_warn"], false);

  // A local model's answer moves the card's verdict; the badge moves with it.
  analysis::ClaudeResult local;
  local.model = "llama3";
  local.probability = 0.97;
  local.verdict = "likely_ai";
  s.local_answer(tab, local);
  auto card = s.last("report");
  ASSERT_TRUE(card);
  base::json after = tabs::tab_json(*s.tabs.tab_entry(tab), false);
  EXPECT_EQ(after["verdict"], (*card)["fuse"]["verdict"]);
  EXPECT_EQ(after["score"], (*card)["fuse"]["score"]);
  EXPECT_NE(after["score"], before["score"]);

  TabId phish = s.open_page("https://paypal-login.test/");
  s.analyse(phish, phishing_report());
  EXPECT_EQ(tabs::tab_json(*s.tabs.tab_entry(phish), false)["spoof_warn"], true);
}

}  // namespace
}  // namespace quorvel::verdict::scenario
