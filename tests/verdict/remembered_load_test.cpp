// What a page's load start does with the verdict the browser already holds for it: a strong one holds
// the page back at once and stops its load before anything of it runs; a plain one leaves the page to its
// scan and shows its card meanwhile.
#include <gtest/gtest.h>

#include "verdict/gate_seam.h"
#include "verdict/remembered_verdict.h"
#include "verdict/scenario/scenario.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict::scenario {
namespace {

// Builds a verdict as the browser's memory would hold it. A row that leaves the label out does not
// expect to see it on a card, so "Remembered label" turning up there would mean the wrong verdict
// was shown.
SiteVerdict remembered(VerdictLevel level, uint8_t score, EvidenceKind evidence, std::string kind,
                       std::string label = "Remembered label") {
  SiteVerdict v;
  v.level = level;
  v.score = score;
  v.evidence = evidence;
  v.kind = std::move(kind);
  v.label = std::move(label);
  return v;
}

// One remembered state and what the load start should make of it. The arrange step runs before the
// tab is opened, and evidence is read only in rows whose gate is blocked.
struct LoadStartCase {
  const char* name;
  std::string url;
  std::function<void(Scenario&)> arrange;
  uint8_t gate;             // the gate right after the load started
  bool stopped;             // the load was stopped
  const char* card_label;   // the remembered card's label, or null for no card
  const char* evidence;     // the blocked gate's "evidence", when blocked
};

// What holds a page is the user's own mark, or a host verdict of likely AI-built that rests on a
// fingerprint. A high score is not enough: 72 on indirect evidence leaves the gate checking. A
// plain verdict opens the gate at once, and with nothing usable in memory the page waits for its
// scan without a card.
TEST(RememberedVerdictAtLoadStart, Table) {
  const std::vector<LoadStartCase> cases = {
      {"marked AI-built by the user", "https://marked.test/a",
       [](Scenario& s) { s.correct("marked.test", "ai_built", true); }, kGateBlocked, true, nullptr,
       "indirect"},
      {"host remembered likely AI-built from its own marks", "https://built.test/next",
       [](Scenario& s) {
         // Host verdicts are keyed by the bare host, so this one covers /next although that page
         // was never visited here. Its evidence is passed through to the gate message as
         // "fingerprint".
         s.host.memory.host_verdicts["built.test"] =
             remembered(VerdictLevel::likely_ai, 88, EvidenceKind::fingerprint, "site");
       },
       kGateBlocked, true, nullptr, "fingerprint"},
      {"likely AI-built on indirect evidence only: left to the scan", "https://hunch.test/",
       [](Scenario& s) {
         s.host.memory.host_verdicts["hunch.test"] =
             remembered(VerdictLevel::likely_ai, 72, EvidenceKind::indirect, "site", "Likely AI-built");
       },
       kGateChecking, false, "Likely AI-built", nullptr},
      {"host remembered plain: not held at all", "https://plain.test/",
       [](Scenario& s) {
         s.host.memory.host_verdicts["plain.test"] =
             remembered(VerdictLevel::unlikely_ai, 8, EvidenceKind::indirect, "site", "No strong AI signs");
       },
       kGateOpen, false, "No strong AI signs", nullptr},
      {"this address remembered plain", "https://page.example.com/story?id=1",
       [](Scenario& s) {
         // Address verdicts are keyed by the full address, query included.
         s.host.memory.url_verdicts["https://page.example.com/story?id=1"] =
             remembered(VerdictLevel::unlikely_ai, 5, EvidenceKind::indirect, "visited", "No strong AI signs");
       },
       kGateOpen, false, "No strong AI signs", nullptr},
      {"an address remembered as anything but plain counts for nothing", "https://page.example.com/other",
       [](Scenario& s) {
         // The same level and evidence would hold the page if stored for the host. Stored for an
         // address it neither holds the page nor shows a card, so the outcome equals that of
         // nothing remembered.
         s.host.memory.url_verdicts["https://page.example.com/other"] =
             remembered(VerdictLevel::likely_ai, 90, EvidenceKind::fingerprint, "visited");
       },
       kGateChecking, false, nullptr, nullptr},
      {"marked not AI-built by the user", "https://trusted.test/",
       [](Scenario& s) {
         // The user's mark wins over the stored verdict, even one of 95 on a fingerprint, and the
         // card carries the mark's label instead of the remembered one.
         s.correct("trusted.test", "ai_built", false);
         s.host.memory.host_verdicts["trusted.test"] =
             remembered(VerdictLevel::likely_ai, 95, EvidenceKind::fingerprint, "site");
       },
       kGateOpen, false, "Not AI-built (you marked this site)", nullptr},
      {"with the filter off a strong verdict is only shown", "https://built.test/",
       [](Scenario& s) {
         s.host.prefs.block_ai = false;
         s.host.memory.host_verdicts["built.test"] =
             remembered(VerdictLevel::likely_ai, 88, EvidenceKind::fingerprint, "site", "Likely AI-built");
       },
       kGateOpen, false, "Likely AI-built", nullptr},
      {"a host with a no-score rule is never held", "https://ruled.test/",
       [](Scenario& s) {
         // The rule keeps the page from being held but does not hide what is remembered, so the
         // card still appears.
         s.set_site_rule("ruled.test", "no_score");
         s.host.memory.host_verdicts["ruled.test"] =
             remembered(VerdictLevel::likely_ai, 88, EvidenceKind::fingerprint, "site", "Likely AI-built");
       },
       kGateOpen, false, "Likely AI-built", nullptr},
      {"nothing remembered", "https://new.test/", [](Scenario&) {}, kGateChecking, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scenario for each row, so that memory, marks and preferences set by one row do not
    // reach the next.
    Scenario s;
    c.arrange(s);
    TabId tab = s.open_page("about:blank");
    // Drops the messages sent while the blank tab opened, so that the lookups below find only
    // those of this load.
    s.host.clear_chrome();
    s.tabs.load_url_in_tab(tab, c.url, tabs::NavTransition::Typed);
    // Asked by the view as the load starts, before the start is handled: a load that is then stopped
    // must have been said to be one that could be held (its response waited for the start).
    bool may_hold = s.tabs.load_may_be_held(tab, "about:blank");
    // The start is reported under the old address, about:blank, while the tab is on its way to the
    // one asked for. The verdict has to be looked up by the address asked for, which the url
    // checks on the card and the gate confirm.
    s.tabs.handle_page_load(tab, "about:blank", tabs::kLoadStarted);
    EXPECT_EQ(s.gate(tab), c.gate);
    EXPECT_EQ(s.view(tab).stops, c.stopped ? 1 : 0);
    // Checked in one direction only: a stopped load must have been told to wait, while a load that
    // waits may still go on.
    if (c.stopped) {
      EXPECT_TRUE(may_hold);
    }
    auto card = s.last("remembered");
    if (c.card_label == nullptr) {
      // The message is built only when the check fails, which is exactly when there is a card to
      // dump.
      EXPECT_FALSE(card) << card->dump();
    } else {
      ASSERT_TRUE(card);
      EXPECT_EQ(card->at("url"), c.url);
      EXPECT_EQ(card->at("verdict").at("verdict_label"), c.card_label);
    }
    if (c.gate == kGateBlocked) {
      auto gate = s.last("gate");
      ASSERT_TRUE(gate);
      EXPECT_EQ(gate->at("state"), "blocked");
      EXPECT_EQ(gate->at("url"), c.url);
      // The one source is "cache" because the verdict came from memory; no scan of this page has
      // run.
      EXPECT_EQ(gate->at("fuse").at("sources"), base::json::array({"cache"}));
      EXPECT_EQ(gate->at("fuse").at("evidence"), c.evidence);
      EXPECT_FALSE(s.tabs.tab_entry(tab)->loading) << "a stopped load ends here";
      // Nothing opens the gate later: it waits for the user.
      s.advance(std::chrono::milliseconds(5000));
      EXPECT_EQ(s.gate(tab), kGateBlocked);
    }
  }
}

// Which loads the view lets go on without waiting for their start to be handled.
TEST(RememberedVerdictAtLoadStart, OnlyALoadThatCouldBeHeldMakesItsResponseWait) {
  struct Case {
    const char* name;
    std::string url;
    std::function<void(Scenario&)> arrange;
    bool may_hold;
  };
  // A known AI service can be held with nothing in memory. The pairs with the filter off show that
  // such a load, or one to a remembered host, then has no reason to wait.
  const std::vector<Case> cases = {
      {"nothing remembered", "https://new.test/", [](Scenario&) {}, false},
      {"a known AI service", "https://chatgpt.com/", [](Scenario&) {}, true},
      {"a known AI service with the filter off", "https://chatgpt.com/",
       [](Scenario& s) { s.host.prefs.block_ai = false; }, false},
      {"a remembered host", "https://built.test/next",
       [](Scenario& s) {
         s.host.memory.host_verdicts["built.test"] =
             remembered(VerdictLevel::likely_ai, 88, EvidenceKind::fingerprint, "site");
       },
       true},
      {"a remembered host with the filter off", "https://built.test/next",
       [](Scenario& s) {
         s.host.prefs.block_ai = false;
         s.host.memory.host_verdicts["built.test"] =
             remembered(VerdictLevel::likely_ai, 88, EvidenceKind::fingerprint, "site");
       },
       false},
      {"a host the user marked", "https://marked.test/a", [](Scenario& s) { s.correct("marked.test", "ai_built", true); },
       true},
      {"not a web page", "about:blank", [](Scenario&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.arrange(s);
    TabId tab = s.open_page("about:blank");
    // The start is deliberately not handled here, since the question is asked before that.
    s.tabs.load_url_in_tab(tab, c.url, tabs::NavTransition::Typed);
    // The start's own address, and the placeholder that stands for the address asked for.
    EXPECT_EQ(s.tabs.load_may_be_held(tab, c.url), c.may_hold);
    EXPECT_EQ(s.tabs.load_may_be_held(tab, "about:blank"), c.may_hold);
  }
  Scenario s;
  // Tab 9999 was never opened. The same address answers false for a known tab in the first row, so
  // the true comes from the unknown tab: without it there is no telling what the load is, and
  // waiting is the answer that cannot let a held page through.
  EXPECT_TRUE(s.tabs.load_may_be_held(9999, "https://new.test/")) << "a view whose tab is not known yet waits";
}

TEST(RememberedVerdictAtLoadStart, SeeingAHeldPageAnywayLoadsItExempt) {
  Scenario s;
  s.correct("marked.test", "ai_built", true);
  TabId tab = s.open_page("about:blank");
  s.tabs.load_url_in_tab(tab, "https://marked.test/a", tabs::NavTransition::Typed);
  s.tabs.handle_page_load(tab, "about:blank", tabs::kLoadStarted);
  ASSERT_EQ(s.gate(tab), kGateBlocked);
  // Counted beforehand, so that the check below sees exactly one further load.
  std::size_t loads = s.view(tab).loads.size();

  // The exemption has to be given before the page is loaded again. The user's mark is still in
  // place, and the new start would otherwise meet the same verdict and be held once more.
  allow_once(s.verdicts, tab);
  ASSERT_TRUE(s.tabs.resume_held_load(tab));
  ASSERT_EQ(s.view(tab).loads.size(), loads + 1);
  EXPECT_EQ(s.view(tab).loads.back(), "https://marked.test/a");
  s.tabs.handle_page_load(tab, "https://marked.test/a", tabs::kLoadStarted);
  EXPECT_EQ(s.gate(tab), kGateOpen);
  // The count covers the whole life of the view: the 1 is the first load's stop, and the second
  // load added none.
  EXPECT_EQ(s.view(tab).stops, 1);
  EXPECT_FALSE(s.tabs.resume_held_load(tab)) << "only a held page is loaded again";
}

TEST(RememberedVerdictAtLoadStart, ACardLastsUntilTheReportAndComesBackWithItsTab) {
  Scenario s;
  s.host.memory.host_verdicts["plain.test"] =
      remembered(VerdictLevel::unlikely_ai, 8, EvidenceKind::indirect, "site", "No strong AI signs");
  TabId tab = s.open_page("https://plain.test/");
  // Opening a second tab puts the first one in the background, so that activating it below is a
  // real return.
  TabId other = s.open_page("https://elsewhere.test/");
  s.host.clear_chrome();
  s.tabs.activate_tab(tab);
  ASSERT_TRUE(s.last("remembered")) << "the tab on screen again brings its card";
  // From here the tab has a report of its own, which takes the place of the remembered card.
  s.analyse(tab, plain_report());
  s.tabs.activate_tab(other);
  // Cleared after switching away, so that what is found next was sent by the return to the tab and
  // not left over from the earlier one.
  s.host.clear_chrome();
  s.tabs.activate_tab(tab);
  EXPECT_FALSE(s.last("remembered")) << "its report speaks for it now";
  EXPECT_TRUE(s.last("report"));
}

}  // namespace
}  // namespace quorvel::verdict::scenario
