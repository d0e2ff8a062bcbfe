// Which gate a judged page gets, through the real tab model: the first matching gate wins, and only the
// page's own analysis and a local model of the user's choice may hold a page back.
#include <gtest/gtest.h>

#include "verdict/scenario/scenario.h"
#include "verdict/settings_refresh.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict::scenario {
namespace {

// A report the analysis would hold back on its own: a named builder's fingerprint.
analysis::ProvenanceReport builder_report(uint8_t score = 90) {
  analysis::ProvenanceReport r = plain_report();
  r.score = score;
  r.verdict = analysis::Verdict::likely_ai;
  r.platform = "Lovable";
  r.signals.push_back(finding("Lovable badge", 60, analysis::EvidenceCategory::builder_fingerprint, "Lovable"));
  return r;
}

analysis::ProvenanceReport report_scoring(uint8_t score) {
  analysis::ProvenanceReport r = plain_report();
  r.score = score;
  return r;
}

analysis::ClaudeResult local_result(std::string model, double site, std::optional<double> content) {
  analysis::ClaudeResult r;
  r.model = std::move(model);
  r.probability = site;
  r.verdict = site >= 0.7 ? "likely_ai" : "unlikely_ai";
  if (content) r.ai_content = analysis::AiContentPart{*content, {"Repetitive filler paragraphs"}};
  return r;
}

base::json blocked_gate(Scenario& s, TabId tab) {
  EXPECT_EQ(s.gate(tab), kGateBlocked);
  auto gate = s.last("gate");
  return gate ? *gate : base::json();
}

TEST(GateChoice, ImpersonationWinsWithAtMostThreeReasonsOfWeightTenOrMore) {
  Scenario s;
  TabId tab = s.open_page("https://bank-login.test/");
  analysis::ProvenanceReport r = builder_report();
  r.spoof.warn = true;
  r.spoof.brand = "Example Bank";
  r.spoof.label = analysis::kLikelySpoofLabel;
  r.spoof.score = 88;
  for (auto [label, weight] : {std::pair{"a", 12}, {"b", 9}, {"c", 30}, {"d", 10}, {"e", 15}})
    r.spoof.signals.push_back(finding(label, weight, analysis::EvidenceCategory::impersonation));
  s.analyse(tab, r);
  base::json gate = blocked_gate(s, tab);
  EXPECT_EQ(gate["kind"], "spoof");
  EXPECT_EQ(gate["url"], "https://bank-login.test/");
  EXPECT_EQ(gate["spoof"], (base::json{{"brand", "Example Bank"},
                                       {"label", "Likely impersonation"},
                                       {"score", 88},
                                       {"reasons", {"a", "c", "d"}}}));
  EXPECT_EQ(s.tabs.tab_entry(tab)->page.verdict_message, gate) << "kept to be shown again";

  // The user said this host is no impersonation: the AI gate behind it takes over.
  s.correct("bank-login.test", "spoof", false);
  release_tab_gate(s.verdicts, tab);
  EXPECT_EQ(blocked_gate(s, tab)["kind"], "ai");
}

TEST(GateChoice, KnownAiServiceIsHeldBackEvenOnItsSignInPage) {
  Scenario s;
  TabId tab = s.open_page("https://claude.ai/login");
  base::json gate = blocked_gate(s, tab);
  EXPECT_EQ(gate["fuse"], (base::json{{"score", 100},
                                      {"verdict", "likely_ai"},
                                      {"verdict_label", "Known AI service"},
                                      {"sources", {"local domain rule"}},
                                      {"evidence", "service"},
                                      {"platform", nullptr},
                                      {"reasons", {"Claude is on the local AI-service list"}}}));
  s.analyse(tab, plain_report(), /*sign_in=*/true);
  EXPECT_EQ(blocked_gate(s, tab)["fuse"]["verdict_label"], "Known AI service");

  // An ordinary site's sign-in page is never held as AI-built, whatever its score.
  TabId other = s.open_page("https://shop.test/login");
  s.analyse(other, builder_report(), /*sign_in=*/true);
  EXPECT_EQ(s.gate(other), kGateOpen);

  // A no_score rule or an "not AI-built" correction lifts the known-service gate.
  s.correct("claude.ai", "ai_built", false);
  TabId again = s.open_page("https://claude.ai/");
  EXPECT_NE(s.gate(again), kGateBlocked);
}

TEST(GateChoice, YouMarkedKeepsTheAutomaticScore) {
  Scenario s;
  s.correct("marked.test", "ai_built", true);
  TabId tab = s.open_page("https://marked.test/");
  s.analyse(tab, report_scoring(12));
  base::json fuse = blocked_gate(s, tab)["fuse"];
  EXPECT_EQ(fuse["score"], 12);
  EXPECT_EQ(fuse["verdict"], "likely_ai");
  EXPECT_EQ(fuse["verdict_label"], "AI-built (you marked this site)");
  EXPECT_EQ(fuse["evidence"], "correction");
  EXPECT_EQ(fuse["sources"], (base::json{"your correction"}));
  EXPECT_TRUE(fuse["platform"].is_null());
  EXPECT_EQ(fuse["likely_from"], 70);
  EXPECT_EQ(fuse["reasons"], (base::json{"You marked this host as AI-built. The automatic score is unchanged."}));
  EXPECT_EQ(s.last("report")->at("corrections"), (base::json{{"ai_built", true}}));

  // Denied: never held as AI-built, however high the score.
  s.correct("denied.test", "ai_built", false);
  TabId denied = s.open_page("https://denied.test/");
  s.analyse(denied, builder_report(99));
  EXPECT_EQ(s.gate(denied), kGateOpen);
  EXPECT_EQ(s.last("report")->at("corrections"), (base::json{{"ai_built", false}}));
}

TEST(GateChoice, DeclaredContentGetsAHundredWithoutAnyModel) {
  Scenario s;
  TabId tab = s.open_page("https://declared.test/");
  analysis::ProvenanceReport r = plain_report(10);
  r.ai_content.level = 2;
  r.ai_content.signals = {finding("Generated with AI notice", 40), finding("AI-generated image credit", 20)};
  s.analyse(tab, r);
  base::json fuse = blocked_gate(s, tab)["fuse"];
  EXPECT_EQ(fuse, (base::json{{"score", 100},
                              {"verdict", "likely_ai"},
                              {"verdict_label", "Likely AI-written content"},
                              {"sources", {"local content check"}},
                              {"evidence", "content"},
                              {"platform", nullptr},
                              {"reasons", {"Generated with AI notice", "AI-generated image credit"}}}));
  ASSERT_FALSE(s.verdicts.remembered.empty());
  const SiteVerdict& kept = s.verdicts.remembered.back().verdict;
  EXPECT_EQ(kept.kind, "content");
  EXPECT_EQ(kept.score, 100);
  EXPECT_TRUE(kept.declared_content);
}

TEST(GateChoice, ModelContentVerdictNeedsFiftyWordsAndAModelOfTheUsersOwn) {
  struct Case {
    uint32_t words;
    std::string model;
    double content;
    app::AiFilterLevel level;
    bool gated;
  } cases[] = {
      {49, "llama3:8b", 0.9, app::AiFilterLevel::Likely, false},
      {50, "llama3:8b", 0.9, app::AiFilterLevel::Likely, true},
      {50, "llama3:8b", 0.849, app::AiFilterLevel::Likely, false},
      {50, "llama3:8b", 0.85, app::AiFilterLevel::Likely, true},
      {50, "llama3:8b", 0.6, app::AiFilterLevel::Possible, true},
      {50, "llama3:8b", 0.599, app::AiFilterLevel::Possible, false},
      {50, "llama3:8b", 0.99, app::AiFilterLevel::Evidence, false},
      {400, "quorvel-qwen:0.8b", 0.99, app::AiFilterLevel::Possible, false},
      {400, "quorvel-lfm:350m", 0.99, app::AiFilterLevel::Possible, false},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.host.prefs.ai_filter_level = c.level;
    TabId tab = s.open_page("https://words.test/");
    s.analyse(tab, plain_report(c.words));
    s.local_answer(tab, local_result(c.model, 0.1, c.content));
    SCOPED_TRACE(c.model + " " + std::to_string(c.words) + " " + std::to_string(c.content));
    EXPECT_EQ(s.gate(tab) == kGateBlocked, c.gated);
    if (c.gated) {
      EXPECT_EQ(s.last("gate")->at("fuse")["score"], static_cast<int>(std::lround(c.content * 100)));
    }
  }
}

TEST(GateChoice, ABuiltInModelIsShownAndFusedButNeverGates) {
  Scenario s;
  TabId tab = s.open_page("https://builtin.test/");
  s.analyse(tab, report_scoring(60));
  s.local_answer(tab, local_result("quorvel-qwen:0.8b", 1.0, std::nullopt));
  EXPECT_EQ(s.gate(tab), kGateOpen);
  base::json report = *s.last("report");
  EXPECT_EQ(report["local"]["state"], "ready");
  EXPECT_EQ(report["fuse"]["sources"], (base::json{"heuristics", "local_model"}));
  EXPECT_GE(report["fuse"]["score"].get<int>(), 70) << "the full verdict counts it";
  EXPECT_EQ(s.verdicts.remembered.back().verdict.score, 60) << "the memory does not";

  // The same answer from a model of the user's own holds the page back.
  s.local_answer(tab, local_result("llama3:8b", 1.0, std::nullopt));
  EXPECT_EQ(s.gate(tab), kGateBlocked);
}

TEST(GateChoice, AReadyOrmikAnswerIsShownAndFusedButNeverGates) {
  Scenario s;
  TabId tab = s.open_page("https://ormik.test/");
  s.analyse(tab, report_scoring(60));
  s.tabs.tab_entry(tab)->page.site_check = OrmikReady{analysis::OrmikResult{1.0, "Lovable", 0.9, 0.25, 0.5, "ormik-2"}};
  refresh_tab_verdict(s.verdicts, tab);
  base::json report = *s.last("report");
  EXPECT_EQ(report["ormik"]["state"], "ready");
  EXPECT_EQ(report["ormik"]["result"], (base::json{{"ai_built", 1.0}, {"builder", "Lovable"}, {"builder_confidence", 0.9},
                                                   {"copy_ai", 0.25}, {"design_generic", 0.5}, {"model", "ormik-2"}}));
  EXPECT_EQ(report["fuse"]["sources"], (base::json{"heuristics", "ormik"}));
  EXPECT_EQ(report["fuse"]["score"], 84);  // (60 + 1.5 x 100) / 2.5
  EXPECT_EQ(s.gate(tab), kGateOpen);
}

TEST(GateChoice, FilterLevelsAtTheirEdges) {
  struct Case {
    app::AiFilterLevel level;
    analysis::ProvenanceReport report;
    bool gated;
  } cases[] = {
      {app::AiFilterLevel::Possible, report_scoring(40), true},
      {app::AiFilterLevel::Possible, report_scoring(39), false},
      {app::AiFilterLevel::Likely, report_scoring(70), true},   // likely_ai on indirect evidence
      {app::AiFilterLevel::Likely, report_scoring(69), false},
      {app::AiFilterLevel::Evidence, report_scoring(95), false},
      {app::AiFilterLevel::Evidence, builder_report(), true},  // a fingerprint gates at every level
  };
  int i = 0;
  for (auto& c : cases) {
    Scenario s;
    s.host.prefs.ai_filter_level = c.level;
    TabId tab = s.open_page("https://level.test/");
    s.analyse(tab, c.report);
    EXPECT_EQ(s.gate(tab) == kGateBlocked, c.gated) << i;
    ++i;
  }
}

TEST(GateChoice, APrivateTabIsGatedButNotRemembered) {
  Scenario s;
  TabId tab = s.open_page("https://private.test/", /*is_private=*/true);
  s.analyse(tab, builder_report());
  EXPECT_EQ(blocked_gate(s, tab)["kind"], "ai");
  EXPECT_TRUE(s.verdicts.remembered.empty());
  EXPECT_EQ(s.last("report")->at("private"), true);
}

TEST(GateChoice, ExemptHostsGetNoGateOfAnyKind) {
  Scenario s;
  TabId tab = s.open_page("https://always.test/");
  s.set_site_rule("always.test", "always_show");
  analysis::ProvenanceReport r = builder_report();
  r.spoof.warn = true;
  s.analyse(tab, r);
  EXPECT_EQ(s.gate(tab), kGateOpen);
}

TEST(GateChoice, SeeAnywayExemptsTheHostForTheInstance) {
  Scenario s;
  TabId tab = s.open_page("https://held.test/a");
  ASSERT_TRUE(s.view(tab).held);
  s.analyse(tab, builder_report());
  ASSERT_EQ(s.gate(tab), kGateBlocked);
  EXPECT_FALSE(s.view(tab).held) << "a page judged AI-built is hidden, not held";
  EXPECT_FALSE(s.view(tab).visible);
  allow_once(s.verdicts, tab);
  EXPECT_EQ(s.gate(tab), kGateOpen);
  EXPECT_TRUE(s.view(tab).visible);
  EXPECT_EQ(s.verdicts.filter_configured.back(), tab);
  // Judged again, and another page of the host: neither is held.
  refresh_tab_verdict(s.verdicts, tab);
  EXPECT_EQ(s.gate(tab), kGateOpen);
  TabId next = s.open_page("https://held.test/b");
  EXPECT_EQ(s.gate(next), kGateOpen);
  s.analyse(next, builder_report());
  EXPECT_EQ(s.gate(next), kGateOpen);
}

TEST(GateChoice, TurningTheFilterOffOpensEveryGateItHeld) {
  Scenario s;
  TabId judged = s.open_page("https://judged.test/");
  s.analyse(judged, builder_report());
  TabId service = s.open_page("https://perplexity.ai/");
  ASSERT_EQ(s.gate(judged), kGateBlocked);
  ASSERT_EQ(s.gate(service), kGateBlocked);
  s.host.prefs.block_ai = false;
  judge_tabs_after_settings(s.verdicts, s.tabs.ordered_tab_ids(), s.host.prefs);
  EXPECT_EQ(s.gate(judged), kGateOpen);
  EXPECT_EQ(s.gate(service), kGateOpen);
  EXPECT_TRUE(s.view(service).visible);
}

TEST(GateStates, TheSameStatePostsNothingAndMovesNoFocus) {
  Scenario s;
  TabId tab = s.open_page("https://same.test/");
  s.analyse(tab, builder_report());
  ASSERT_EQ(s.gate(tab), kGateBlocked);
  s.host.clear_chrome();
  int chrome_focus = s.host.chrome_focuses, page_focus = s.view(tab).focuses;
  post_gate_state(s.tabs, tab, kGateBlocked);
  EXPECT_TRUE(s.host.messages.empty());
  EXPECT_EQ(s.host.chrome_focuses, chrome_focus);
  EXPECT_EQ(s.view(tab).focuses, page_focus);

  // A new blocked gate replaces the message and is posted again.
  s.analyse(tab, builder_report(95));
  ASSERT_EQ(s.of_type("gate").size(), 1u);
  EXPECT_EQ(s.last("gate")->at("fuse")["score"], 95);
  EXPECT_EQ(s.host.chrome_focuses, chrome_focus);
}

TEST(GateStates, FocusGoesToTheGateAndBackUnlessAnAssistantWorksBehindTheUser) {
  Scenario s;
  int before = s.host.chrome_focuses;
  TabId tab = s.open_page("https://focus.test/");
  EXPECT_EQ(s.host.chrome_focuses, before + 1) << "checking takes the keyboard to the chrome";
  s.analyse(tab, plain_report());
  EXPECT_EQ(s.view(tab).focuses, 1) << "open gives it back to the page";

  s.host.agent = true;
  s.host.frontmost = false;
  TabId quiet = s.open_page("https://quiet.test/");
  s.analyse(quiet, builder_report());
  EXPECT_EQ(s.gate(quiet), kGateBlocked);
  EXPECT_EQ(s.host.chrome_focuses, before + 1);
  EXPECT_FALSE(s.view(quiet).visible);
  EXPECT_EQ(s.view(quiet).focuses, 0);
}

TEST(GateStates, AHeldPageLeavesTheKeyboardInTheAddressFieldTheUserWentBackTo) {
  Scenario s;
  TabId tab = s.open_page("https://held.test/");
  ASSERT_EQ(s.gate(tab), kGateChecking);
  s.tabs.address_engaged();
  s.analyse(tab, plain_report());
  ASSERT_EQ(s.gate(tab), kGateOpen);
  EXPECT_EQ(s.view(tab).focuses, 0) << "the page took the keyboard from the address field";

  // The field counts only while the page is held, and only for that navigation: typing an address and
  // pressing Enter, even during a held load, gives the next page the keyboard.
  s.tabs.address_engaged();
  s.start_load(tab, "https://other.test/");
  ASSERT_EQ(s.gate(tab), kGateChecking);
  s.analyse(tab, plain_report());
  EXPECT_EQ(s.view(tab).focuses, 1);
  s.start_load(tab, "https://third.test/");
  s.tabs.address_engaged();
  s.start_load(tab, "https://fourth.test/");
  ASSERT_EQ(s.gate(tab), kGateChecking);
  s.analyse(tab, plain_report());
  EXPECT_EQ(s.view(tab).focuses, 2);
}

TEST(GateStates, ABackgroundTabKeepsItsBlockedGateUntilShown) {
  Scenario s;
  TabId front = s.open_page("https://front.test/");
  TabId back = s.open_background_page("https://back.test/");
  s.host.clear_chrome();
  s.analyse(back, builder_report());
  EXPECT_EQ(s.gate(back), kGateBlocked);
  EXPECT_TRUE(s.of_type("gate").empty());
  EXPECT_TRUE(s.of_type("report").empty());
  ASSERT_TRUE(s.tabs.tab_entry(back)->page.verdict_message);
  s.tabs.activate_tab(back);
  auto shown = s.last("gate");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["kind"], "ai");
  (void)front;
}

TEST(GateFallback, OpensACheckingPageOnlyForItsOwnNavigation) {
  Scenario s;
  TabId tab = s.open_page("https://slow.test/");
  ASSERT_EQ(s.gate(tab), kGateChecking);
  s.advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(s.gate(tab), kGateChecking);
  s.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(s.gate(tab), kGateOpen);
  EXPECT_TRUE(s.view(tab).visible);

  // A second navigation within the 1.5 seconds: the first timer holds the old number and does nothing.
  s.advance(std::chrono::milliseconds(10));
  s.start_load(tab, "https://slow.test/two");
  s.advance(std::chrono::milliseconds(1000));
  s.start_load(tab, "https://slow.test/three");
  s.finish_load(tab);
  s.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(s.gate(tab), kGateChecking);
  s.advance(std::chrono::milliseconds(900));
  EXPECT_EQ(s.gate(tab), kGateOpen);

  // A verdict in time leaves the fallback nothing to do.
  s.start_load(tab, "https://slow.test/four");
  s.analyse(tab, builder_report());
  s.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(s.gate(tab), kGateBlocked);
}

TEST(UnreadableMark, APageWithoutAnalysisFiveSecondsAfterItsProbeButNoSearchPage) {
  Scenario s;
  TabId tab = s.open_page("https://silent.test/");
  s.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(s.tabs.tab_entry(tab)->page.skip_reason, kSkipUnreadable);
  EXPECT_EQ(s.last("skipped")->at("reason"), "unreadable");
  EXPECT_EQ(s.gate(tab), kGateOpen);

  TabId search = s.open_page("https://www.google.com/search?q=x");
  s.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(s.tabs.tab_entry(search)->page.skip_reason, kNotSkipped);

  TabId judged = s.open_page("https://judged.test/");
  s.analyse(judged, plain_report());
  s.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(s.tabs.tab_entry(judged)->page.skip_reason, kNotSkipped);
}

// A page that draws what the browser cannot read is held while the rest of it is judged: shown when nothing
// read asks for a sign-in, held as not judged (a choice, never a wait without end) when something does, and
// as not judged too when no verdict comes before the fallback. The mark of unreadable pages leaves it so.
TEST(UnreadableArea, IsJudgedOnTheRestAndEndsInAChoice) {
  struct Case {
    const char* name;
    bool sign_in, brand, words, fields;
    bool held;
  };
  const Case cases[] = {
      {"an empty widget on a plain page", false, false, false, false, false},
      {"a password field drawn", true, false, false, false, true},
      {"a card field read", false, false, false, true, true},
      {"a brand named", false, true, false, false, true},
      {"sign-in words", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    TabId tab = s.open_page("https://closed.test/");
    ASSERT_EQ(s.gate(tab), kGateChecking);
    s.tabs.tab_entry(tab)->page.unread_sign_in_words = c.words;
    hold_unreadable_page(s.tabs, tab, true);
    EXPECT_EQ(s.last("gate")->value("unreadable", false), true);
    analysis::ProvenanceReport r = plain_report();
    if (c.brand) r.spoof.brand = "PayPal";
    if (c.fields) r.spoof.card_fields = 1;
    s.analyse(tab, r, c.sign_in);
    EXPECT_EQ(s.gate(tab), c.held ? kGateBlocked : kGateOpen);
    if (c.held) {
      EXPECT_EQ(s.last("gate")->value("kind", ""), "unread");
    }
    EXPECT_FALSE(s.last("skipped").has_value());
  }

  // No verdict in time: the fallback holds as not judged a page whose unread part sits beside a field for a
  // secret or sign-in words, and the unreadable mark after it changes nothing; an unread part alone (an
  // empty widget) is shown as any page is.
  struct Late {
    const char* name;
    bool secret_field, words;
    bool held;
  };
  const Late late[] = {
      {"an empty widget alone", false, false, false},
      {"beside a field for a secret", true, false, true},
      {"beside sign-in words", false, true, true},
  };
  for (const Late& c : late) {
    SCOPED_TRACE(c.name);
    Scenario s;
    TabId tab = s.open_page("https://slow.test/");
    s.tabs.tab_entry(tab)->page.secret_field = c.secret_field;
    s.tabs.tab_entry(tab)->page.unread_sign_in_words = c.words;
    hold_unreadable_page(s.tabs, tab, true);
    s.advance(std::chrono::milliseconds(6000));
    EXPECT_EQ(s.gate(tab), c.held ? kGateBlocked : kGateOpen);
    if (c.held) {
      EXPECT_EQ(s.last("gate")->value("kind", ""), "unread");
      EXPECT_EQ(s.tabs.tab_entry(tab)->page.skip_reason, kNotSkipped);
      EXPECT_FALSE(s.last("skipped").has_value());
      // See anyway shows it.
      allow_once(s.verdicts, tab);
      EXPECT_EQ(s.gate(tab), kGateOpen);
    }
  }

  // A page on screen that later says it has an unread part is taken back to be judged only where that part
  // sits beside a field for a secret or sign-in words; otherwise it stays shown.
  for (const Late& c : late) {
    SCOPED_TRACE(std::string("shown, then ") + c.name);
    Scenario s;
    TabId tab = s.open_page("https://shown.test/");
    s.analyse(tab, plain_report());
    ASSERT_EQ(s.gate(tab), kGateOpen);
    s.tabs.tab_entry(tab)->page.secret_field = c.secret_field;
    s.tabs.tab_entry(tab)->page.unread_sign_in_words = c.words;
    hold_unreadable_page(s.tabs, tab, true);
    EXPECT_EQ(s.gate(tab), c.held ? kGateChecking : kGateOpen);
  }

  Scenario s;

  // A sign-in field the page said it draws, and no verdict in time: not judged, never opened on.
  TabId field = s.open_page("https://field.test/");
  s.tabs.tab_entry(field)->page.sign_in_expected = true;
  s.advance(std::chrono::milliseconds(60000));
  EXPECT_EQ(s.gate(field), kGateBlocked);
  EXPECT_EQ(s.last("gate")->value("kind", ""), "unread");
  // Without it the fallback shows the page, as before.
  TabId plain = s.open_page("https://plain.test/");
  s.advance(std::chrono::milliseconds(6000));
  EXPECT_EQ(s.gate(plain), kGateOpen);
}

// A page's own full screen is refused only to a page judged a possible impersonation, or one whose field for a
// secret was inside or over what it put in full screen; a sign-in form elsewhere on the page (a video site's
// login box beside its player) is no reason.
TEST(PageFullScreen, IsRefusedOnlyForAFieldInItOrAPossibleImpersonation) {
  struct Case {
    const char* name;
    bool sign_in, secret_field, over_field;
    uint8_t spoof_level;
    bool allowed;
  };
  const Case cases[] = {
      {"a plain page", false, false, false, 0, true},
      {"a login box beside the player", true, true, false, 0, true},
      {"a field inside what went full screen", true, true, true, 0, false},
      {"a possible impersonation", false, false, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    TabId tab = s.open_page("https://video.test/watch");
    analysis::ProvenanceReport r = plain_report();
    r.spoof.level = c.spoof_level;
    s.analyse(tab, r, c.sign_in);
    ASSERT_EQ(s.gate(tab), kGateOpen);
    s.tabs.tab_entry(tab)->page.secret_field = c.secret_field;
    s.tabs.tab_entry(tab)->page.fullscreen_over_field = c.over_field;
    EXPECT_EQ(s.tabs.page_fullscreen_site(tab).has_value(), c.allowed);
  }
  // Held behind its gate, no page goes full screen.
  Scenario s;
  TabId tab = s.open_page("https://video.test/held");
  ASSERT_EQ(s.gate(tab), kGateChecking);
  EXPECT_FALSE(s.tabs.page_fullscreen_site(tab).has_value());
}

TEST(SkipReason, NoScoreOnAKnownServiceDropsTheReportAndOpensTheGate) {
  Scenario s;
  TabId tab = s.open_page("https://chatgpt.com/");
  ASSERT_EQ(s.gate(tab), kGateBlocked);
  s.set_site_rule("chatgpt.com", "no_score");
  set_tab_skip_reason(s.tabs, tab, kSkipByYou);
  EXPECT_EQ(s.gate(tab), kGateOpen);
  EXPECT_EQ(s.last("skipped")->at("reason"), "by_you");
  EXPECT_FALSE(s.tabs.tab_entry(tab)->page.report);
}

}  // namespace
}  // namespace quorvel::verdict::scenario
