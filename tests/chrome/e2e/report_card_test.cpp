// The read pane's report in the real chrome page: a "report" message of the tab on screen draws the verdict
// card with its three judgements, the engine rows, the evidence and the read chip (page texts as text, never
// markup); switches and navigations show the tab's own state; gate messages show their cards with the way
// back; a verdict that matters opens a collapsed pane unless the person closed it by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::chrome {
namespace {

using webview::test::Events;
using webview::test::ViewTest;
using webview::test::wait_until;

class ReportCard : public ViewTest {
 protected:
  webview::WebView open() {
    auto view = open_loaded(render_chrome_html(false, "en"), events_,
                            [this](const webview::IpcRequest& r) { posted_.push_back(r.body); });
    EXPECT_EQ(eval(view, "typeof window.Quorvel.report + ' ' + typeof window.Quorvel.readpane"), "\"object object\"");
    return view;
  }
  void receive(webview::WebView& view, const base::json& m) {
    eval(view, "window.quorvel.receive(" + base::dump_compact(m) + "); 1");
  }
  // The strip: tabs 1 to 4, `active` on screen; tab 4 is a new tab.
  void tabs(webview::WebView& view, int active, bool loading = false) {
    base::json list = base::json::array();
    for (int id = 1; id <= 4; ++id)
      list.push_back({{"id", id},
                      {"url", id == 4 ? "" : "https://site" + std::to_string(id) + ".example/"},
                      {"title", ""},
                      {"loading", loading},
                      {"verdict", nullptr},
                      {"score", nullptr}});
    receive(view, {{"type", "tabs"}, {"tabs", list}, {"active", active}, {"groups", base::json::array()}});
  }
  std::string card(webview::WebView& view) {
    auto text = eval(view, "document.querySelector('#meterBlock .verdict-title').textContent + ' | ' + "
                           "document.querySelector('#readChip .chip-text').textContent + ' | ' + "
                           "document.getElementById('readMini').textContent");
    return base::json::parse(text).get<std::string>();
  }
  bool posted(const std::string& body) {
    return wait_until([&] { return std::find(posted_.begin(), posted_.end(), body) != posted_.end(); });
  }
  Events events_;
  std::vector<std::string> posted_;
};

base::json report(const std::string& verdict, int score, bool spoof_warn = false, int tab = 3,
                  const std::string& url = "https://shop.example/") {
  base::json signals = base::json::array();
  signals.push_back({{"id", "x"}, {"label", "<img src=x onerror=alert(1)>"}, {"evidence", "seen on the page"}, {"weight", 40},
                     {"category", "ai_builder_fingerprint"}});
  signals.push_back({{"id", "y"}, {"label", "Counter sign"}, {"evidence", ""}, {"weight", -5}, {"category", "counter_signal"}});
  base::json spoof_signals = base::json::array();
  spoof_signals.push_back({{"id", "brand_mismatch"}, {"label", "Presents itself as PayPal"},
                           {"evidence", "shop.example is not one of PayPal's domains"}, {"weight", 25}, {"category", "spoof"}});
  base::json spoof = spoof_warn ? base::json{{"warn", true}, {"level", "high"}, {"brand", "PayPal"}, {"score", 95},
                                             {"label", "Likely impersonation"}, {"signals", spoof_signals}}
                                : base::json{{"warn", false}, {"level", "none"}, {"score", 0}, {"label", "No impersonation signs"},
                                             {"signals", base::json::array()}};
  return {{"type", "report"},
          {"tab", tab},
          {"sign_in", false},
          {"private", true},
          {"report", {{"url", url}, {"score", score}, {"signals", signals}, {"spoof", spoof},
                      {"slop", {{"level", "some"}, {"score", 41}, {"label", "Some mass-produced signs"}, {"signals", base::json::array()}}}}},
          {"ormik", {{"state", "off"}}},
          {"claude", {{"state", "skipped"}, {"reason", "Local only is on: nothing leaves this computer"}}},
          {"openai", {{"state", "no_key"}}},
          {"local", {{"state", "ready"}, {"result", {{"probability", 0.82}, {"verdict", "likely_ai"}, {"model", "m"}}}}},
          {"fuse", {{"score", score}, {"verdict", verdict}, {"verdict_label", "Likely AI-built"}, {"platform", "Lovable"}}}};
}

TEST_F(ReportCard, DrawsTheVerdictJudgementsEnginesEvidenceAndChip) {
  auto view = open();
  tabs(view, 3);
  receive(view, report("likely_ai", 86));
  const std::pair<std::string, std::string> cases[] = {
      {"document.querySelector('#meterBlock .verdict-title').textContent", "\"Likely AI-built\""},
      {"document.querySelector('#meterBlock .verdict-text').textContent", "\"AI-built score 86 of 100 · Built with Lovable · Private tab\""},
      {"document.querySelector('#meterBlock .meter-fill').style.width", "\"86%\""},
      {"document.querySelector('#readChip .chip-text').textContent", "\"AI-built 86\""},
      {"document.getElementById('verdictCard').dataset.verdict", "\"likely_ai\""},
      {"Array.from(document.querySelectorAll('#judgements .judgement')).map(r => r.dataset.judgement + '=' + "
       "r.dataset.level + ':' + r.querySelector('dd').textContent).join('|')",
       "\"ai=high:Likely AI-built, score 86 · Built with Lovable|spoof=none:No signs of impersonation|"
       "slop=some:Some mass-produced signs, score 41\""},
      {"Array.from(document.querySelectorAll('#enginesBlock .engine')).map(r => r.dataset.engine + ':' + "
       "r.querySelector('.engine-state').textContent).join('|')",
       "\"page:AI-built score 86 of 100|local:Likely AI-built, 82%|"
       "claude:Local only is on: nothing leaves this computer|openai:Needs your key\""},
      {"document.querySelectorAll('#signals li.signal').length", "2"},
      {"document.querySelector('#signals img') === null", "true"},
      {"document.querySelector('#signals .signal-label').textContent", "\"<img src=x onerror=alert(1)>\""},
      {"document.querySelectorAll('#signals .signal-weight')[1].textContent", "\"-5\""},
      // Label, weight and detail are laid out apart: the detail on a row of its own under the label.
      {"(() => { const li = document.querySelector('#signals li.signal'); const l = li.querySelector('.signal-label')"
       ".getBoundingClientRect(), d = li.querySelector('.signal-detail').getBoundingClientRect(); "
       "return d.top >= l.bottom; })()", "true"},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(eval(view, script), want) << script;
  // A malformed message changes nothing.
  receive(view, {{"type", "report"}, {"tab", 3}});
  EXPECT_EQ(eval(view, "document.querySelector('#readChip .chip-text').textContent"), "\"AI-built 86\"");

  // An impersonation: the card names the brand and level, its evidence is listed, chip and card warn.
  receive(view, report("unlikely_ai", 14, true));
  const std::pair<std::string, std::string> spoof_cases[] = {
      {"document.querySelector('#judgements [data-judgement=spoof]').dataset.level", "\"high\""},
      {"document.querySelector('#judgements [data-judgement=spoof] dd').textContent", "\"Likely impersonation: PayPal, score 95\""},
      {"document.getElementById('verdictCard').dataset.concern", "\"spoof\""},
      {"document.querySelector('#readChip .chip-text').textContent", "\"Impersonation\""},
      {"Array.from(document.querySelectorAll('#signals .signal-group')).map(g => g.textContent).join('|')",
       "\"AI-built|Impersonation\""},
      {"document.querySelectorAll('#signals li.signal').length", "3"},
  };
  for (const auto& [script, want] : spoof_cases) EXPECT_EQ(eval(view, script), want) << script;

  // The page's own declaration of AI-generated content is drawn as its group; it comes first in the
  // browser's count of findings (declared content, impersonation, evidence).
  base::json declared = report("unlikely_ai", 14, true);
  declared["report"]["ai_content"] = {
      {"level", "high"}, {"score", 100}, {"warn", false}, {"label", "Declared AI-generated content"},
      {"signals", base::json::array({{{"id", "declared_ai_content"}, {"label", "Publisher declares AI-generated content"},
                                      {"evidence", "ai-generated=true"}, {"weight", 100}, {"category", "copy"}}})}};
  receive(view, declared);
  const std::pair<std::string, std::string> declared_cases[] = {
      {"Array.from(document.querySelectorAll('#signals .signal-group')).map(g => g.textContent).join('|')",
       "\"AI-built|Declared AI content|Impersonation\""},
      {"document.querySelectorAll('#signals li.signal').length", "4"},
      {"Array.from(document.querySelectorAll('#signals li.signal')).map(s => s.dataset.finding + ':' + "
       "s.querySelector('.signal-label').textContent).join('|')",
       "\"2:<img src=x onerror=alert(1)>|3:Counter sign|0:Publisher declares AI-generated content|"
       "1:Presents itself as PayPal\""},
  };
  for (const auto& [script, want] : declared_cases) EXPECT_EQ(eval(view, script), want) << script;
}

// The chip and the card tell the gravest finding, each naming its score: a mass-produced page with a low
// AI-built score reads as mass-produced in the slop colour, never as a green "Score"; a site the person marked
// says so on both, the automatic score kept.
TEST_F(ReportCard, TheChipAndCardTellTheGravestFindingAndThePersonsMark) {
  auto view = open();
  tabs(view, 3);
  base::json m = report("unlikely_ai", 39);
  m["private"] = false;
  m["report"]["slop"] = {{"level", "high"}, {"score", 78}, {"label", "Likely mass-produced"}, {"signals", base::json::array()}};
  receive(view, m);
  const std::string drawn =
      "[document.querySelector('#meterBlock .verdict-title').textContent, document.querySelector('#meterBlock .verdict-text').textContent,"
      " document.querySelector('#readChip .chip-text').textContent, readChip.dataset.concern, verdictCard.dataset.concern]"
      ".join(' | ')";
  const std::string colour = "getComputedStyle(readChip).backgroundColor";
  EXPECT_EQ(eval(view, drawn),
            "\"Likely mass-produced | Mass-produced score 78 of 100 | Mass-produced 78 | slop | slop\"");
  EXPECT_EQ(eval(view, colour), "\"rgb(179, 71, 11)\"");
  // "AI-built: No" on a page the analysis calls AI-built: the person's word heads card and chip, the
  // automatic score stays, and the chip drops the warning's colour.
  m = report("likely_ai", 100);
  m["private"] = false;
  m["corrections"] = {{"ai_built", false}};
  receive(view, m);
  EXPECT_EQ(eval(view, drawn), "\"Not AI-built (you marked this site) | Automatic score 100 of 100 · Marked by you | Marked by you | "
                               "marked | unlikely_ai\"");
  EXPECT_NE(eval(view, colour), "\"rgb(198, 40, 40)\"") << "no longer in the AI-built warning's colour";
  // "AI-built: Yes" on a page with a low score: marked, in the AI-built colour.
  m = report("unlikely_ai", 12);
  m["private"] = false;
  m["corrections"] = {{"ai_built", true}};
  receive(view, m);
  EXPECT_EQ(eval(view, "[document.querySelector('#meterBlock .verdict-title').textContent, "
                       "document.querySelector('#readChip .chip-text').textContent, readChip.dataset.concern].join(' | ')"),
            "\"AI-built (you marked this site) | Marked by you | likely_ai\"");
}

// The person's Yes or No on each of the three judgements, on a page whose automatic reading says the
// opposite: the card's headline and its line give their word with the automatic score, the judgement's own
// row says the same in place of what the analysis found, and is drawn plainly for a No. The chip says the
// mark where the marked head decides the reading; where a No took away a graver reading than the AI-built
// one, the chip (as the tab's badge) tells the AI-built finding left, under its own name.
TEST_F(ReportCard, EachJudgementMarkedYesOrNoIsDrawnAsThePersonsWord) {
  struct Mark {
    const char* head;
    bool label;
    const char* row;    // the judgement row's name
    const char* title;  // the card's headline
    int automatic;      // the head's automatic score on this page
    const char* chip;   // the read chip's text
  };
  const Mark marks[] = {
      {"ai_built", false, "ai", "Not AI-built (you marked this site)", 100, "Marked by you"},
      {"ai_built", true, "ai", "AI-built (you marked this site)", 12, "Marked by you"},
      {"spoof", false, "spoof", "No impersonation signs", 95, "AI-built 12"},
      {"spoof", true, "spoof", "Likely impersonation", 0, "Marked by you"},
      {"slop", false, "slop", "No slop signs", 83, "AI-built 12"},
      {"slop", true, "slop", "Likely mass-produced", 10, "Marked by you"},
  };
  auto view = open();
  tabs(view, 3);
  for (const Mark& k : marks) {
    SCOPED_TRACE(std::string(k.head) + (k.label ? " yes" : " no"));
    const std::string head = k.head;
    base::json m = head == "ai_built" && !k.label ? report("likely_ai", 100) : report("unlikely_ai", 12, head == "spoof" && !k.label);
    m["private"] = false;
    m["fuse"]["platform"] = nullptr;  // no builder named: the line is the mark's alone
    if (head == "slop")
      m["report"]["slop"] = k.label ? base::json{{"level", "none"}, {"score", 10}, {"label", "No slop signs"}, {"signals", base::json::array()}}
                                    : base::json{{"level", "high"}, {"score", 83}, {"label", "Likely mass-produced"}, {"signals", base::json::array()}};
    m["corrections"] = {{head, k.label}};
    receive(view, m);
    const std::string automatic = "Automatic score " + std::to_string(k.automatic) + " of 100";
    EXPECT_EQ(eval(view, "[document.querySelector('#meterBlock .verdict-title').textContent,"
                         " document.querySelector('#meterBlock .verdict-text').textContent,"
                         " document.querySelector('#readChip .chip-text').textContent].join(' | ')"),
              base::json(std::string(k.title) + " | " + automatic + " \u00b7 Marked by you | " + k.chip).dump());
    const std::string row = "document.querySelector('#judgements [data-judgement=\"" + std::string(k.row) + "\"]')";
    EXPECT_EQ(eval(view, row + ".querySelector('dd').textContent"),
              base::json(std::string(k.title) + " \u00b7 " + automatic + " \u00b7 Marked by you").dump());
    EXPECT_EQ(eval(view, row + ".dataset.level"), k.label ? "\"high\"" : "\"none\"") << "a No is not drawn in bold";
  }
}

// Explain on a card long enough that the local model's row is below the fold: the row is brought into view
// when it says the answer is being written, and again when the answer (longer than the row was) arrives.
TEST_F(ReportCard, AnAskedExplanationIsScrolledIntoView) {
  auto view = open();
  // Tall enough for the row and its answer, as the read pane is beside a page.
  ASSERT_TRUE(view.set_bounds({webview::LogicalPoint{0, 0}, webview::LogicalSize{320, 560}}));
  ASSERT_TRUE(wait_until([&] { return eval(view, "innerHeight") == "560"; }));
  tabs(view, 3);
  base::json m = report("likely_ai", 86);
  for (int i = 0; i < 12; ++i)
    m["report"]["signals"].push_back({{"id", "s" + std::to_string(i)}, {"label", "Builder sign " + std::to_string(i)},
                                      {"evidence", "a long line of evidence seen on the page, number " + std::to_string(i)},
                                      {"weight", 5}, {"category", "ai_builder_fingerprint"}});
  m["local"] = {{"state", "off"}};
  receive(view, m);
  // The box the local row scrolls in; whether the row's start (its answer's first lines) is in sight
  // inside it and the window; back to its top.
  const std::string scroller =
      "const row = Quorvel.report.engineRow('local'); let p = row.parentElement;"
      " while (p && !(p.scrollHeight > p.clientHeight && /auto|scroll/.test(getComputedStyle(p).overflowY))) p = p.parentElement;"
      " p = p || document.scrollingElement;";
  const std::string row_in_view =
      "(() => { " + scroller + " const r = row.getBoundingClientRect(), box = p.getBoundingClientRect();"
      " return r.top >= Math.max(box.top, 0) - 1 && Math.min(r.bottom, r.top + 60) <= Math.min(box.bottom, innerHeight) + 1; })()";
  const std::string to_top = "(() => { " + scroller + " p.scrollTop = 0; return 1; })()";
  ASSERT_EQ(eval(view, row_in_view), "false") << "the card is not long enough to hide the row";
  eval(view, "Quorvel.report.engineRow('local').querySelector('button[data-action=explain]').click(); 1");
  ASSERT_TRUE(posted(R"({"cmd":"explain","engine":"local"})"));
  m["local"] = {{"state", "pending"}};
  receive(view, m);
  EXPECT_TRUE(wait_until([&] { return eval(view, row_in_view) == "true"; })) << "while the answer is written";
  eval(view, to_top);
  ASSERT_EQ(eval(view, row_in_view), "false");
  base::json evidence = base::json::array();
  for (int i = 0; i < 6; ++i) evidence.push_back("The page's markup names a builder, reason " + std::to_string(i));
  m["local"] = {{"state", "ready"}, {"result", {{"probability", 0.82}, {"verdict", "likely_ai"}, {"model", "m"}, {"evidence", evidence}}}};
  receive(view, m);
  EXPECT_TRUE(wait_until([&] { return eval(view, row_in_view) == "true"; })) << "once the answer is there";
  // A report drawn later without asking leaves the scroll where the person put it.
  eval(view, to_top);
  receive(view, m);
  EXPECT_EQ(eval(view, row_in_view), "false");
}

// Under the judgements: Rescan, and Yes or No on each judgement for the site, pressed as the report says and
// pressed again to take it back; a private tab's report offers no corrections, a page without one neither.
TEST_F(ReportCard, RescanAndCorrectionsPostTheirCommands) {
  auto view = open();
  tabs(view, 3);
  base::json m = report("likely_ai", 86);
  m["private"] = false;
  m["corrections"] = {{"slop", false}};
  receive(view, m);
  const std::string pressed =
      "[...document.querySelectorAll('#correctVerdict .correct-row')].map(r => r.id.slice(8) + ':' + "
      "[...r.querySelectorAll('button')].map(b => b.textContent + '=' + b.getAttribute('aria-pressed')).join(',')).join(' ')";
  EXPECT_EQ(eval(view, "[reportActions.hidden, correctVerdict.hidden, rescanBtn.textContent].join()"), "\"false,false,Rescan\"");
  EXPECT_EQ(eval(view, pressed), "\"ai_built:Yes=false,No=false spoof:Yes=false,No=false slop:Yes=false,No=true\"");
  struct Press {
    const char* button;
    const char* posted;
  };
  const Press presses[] = {
      {"#correct-ai_built button[data-label=true]", R"({"cmd":"correct","head":"ai_built","label":true})"},
      {"#correct-ai_built button[data-label=true]", R"({"cmd":"correct","head":"ai_built","label":null})"},
      {"#correct-slop button[data-label=false]", R"({"cmd":"correct","head":"slop","label":null})"},
      {"#correct-spoof button[data-label=false]", R"({"cmd":"correct","head":"spoof","label":false})"},
      {"#rescanBtn", R"({"cmd":"rescan"})"},
  };
  for (const auto& p : presses) {
    posted_.clear();
    eval(view, std::string("document.querySelector('") + p.button + "').click(); 1");
    EXPECT_TRUE(posted(p.posted)) << p.button;
  }
  EXPECT_EQ(eval(view, pressed), "\"ai_built:Yes=false,No=false spoof:Yes=false,No=true slop:Yes=false,No=false\"");
  receive(view, report("likely_ai", 86));  // a private tab's
  EXPECT_EQ(eval(view, "[reportActions.hidden, correctVerdict.hidden].join()"), "\"false,true\"");
  receive(view, {{"type", "skipped"}, {"tab", 3}, {"url", "https://shop.example/"}, {"reason", "by_you"}});
  EXPECT_EQ(eval(view, "reportActions.hidden"), "true");
}

// Whatever the order of loads, reports and switches, the card, chip and address line show the tab on screen.
TEST_F(ReportCard, TheCardAlwaysBelongsToTheTabOnScreen) {
  auto view = open();
  tabs(view, 1);
  receive(view, report("likely_ai", 100, false, 1, "https://site1.example/"));
  EXPECT_EQ(card(view), "Likely AI-built | AI-built 100 | https://site1.example/");

  struct Step {
    const char* name;
    std::function<void()> act;
    const char* want;
  };
  const Step steps[] = {
      {"a report for a background tab is not drawn",
       [&] { receive(view, report("unlikely_ai", 3, false, 2, "https://site2.example/")); },
       "Likely AI-built | AI-built 100 | https://site1.example/"},
      {"switching to a tab without its report yet", [&] { tabs(view, 2); },
       "Not judged yet | Not judged | https://site2.example/"},
      {"its own report arrives", [&] { receive(view, report("unlikely_ai", 3, false, 2, "https://site2.example/")); },
       "Likely AI-built | AI-built 3 | https://site2.example/"},
      {"a new tab shows the new-tab card", [&] { tabs(view, 4); }, "No page yet | No score yet | "},
      {"a late report of the tab left behind", [&] { receive(view, report("likely_ai", 100, false, 1, "https://site1.example/")); },
       "No page yet | No score yet | "},
      {"back to a loading tab", [&] { tabs(view, 1, true); }, "Checking this page… | Checking… | https://site1.example/"},
      {"the tab's report", [&] { receive(view, report("likely_ai", 100, false, 1, "https://site1.example/")); },
       "Likely AI-built | AI-built 100 | https://site1.example/"},
      {"a new navigation of the tab on screen",
       [&] { receive(view, {{"type", "loading"}, {"tab", 1}, {"url", "https://other.example/"}}); },
       "Checking this page… | Checking… | https://other.example/"},
      {"a page that is not judged",
       [&] { receive(view, {{"type", "skipped"}, {"tab", 1}, {"url", "https://other.example/"}, {"reason", "by_you"}}); },
       "Not judged | Not judged | https://other.example/"},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(card(view), step.want) << step.name;
  }
  EXPECT_EQ(eval(view, "document.getElementById('enginesBlock').hidden"), "true") << "no engine rows without a report";
}

// A held page says why, offers the way back with the focus on it, and "See anyway".
TEST_F(ReportCard, TheGateSaysWhyAndOffersAWayBack) {
  auto view = open();
  tabs(view, 1);
  receive(view, {{"type", "gate"}, {"tab", 1}, {"state", "checking"}});
  EXPECT_EQ(eval(view, "[gateChecking.hidden, gateBlocked.hidden].join()"), "\"false,true\"");
  receive(view, {{"type", "gate"}, {"tab", 2}, {"state", "blocked"}, {"kind", "ai"}});
  EXPECT_EQ(eval(view, "gateBlocked.hidden"), "true") << "another tab's gate is not drawn";

  base::json spoof{{"type", "gate"}, {"tab", 1}, {"state", "blocked"}, {"kind", "spoof"}, {"url", "https://paypal-login.example/"},
                   {"spoof", {{"brand", "PayPal"}, {"label", "Likely impersonation"}, {"score", 95},
                              {"reasons", {"Sends form data to a Telegram bot", "Presents itself as PayPal",
                                           "PayPal name inside an unrelated address", "a fourth is never shown"}}}}};
  receive(view, spoof);
  const std::pair<std::string, std::string> cases[] = {
      {"[gateChecking.hidden, gateBlocked.hidden].join()", "\"true,false\""},
      {"gateBlocked.querySelector('.gate-title').textContent", "\"This page may be impersonating PayPal\""},
      {"gateBlocked.querySelector('.gate-line').textContent", "\"Likely impersonation, score 95\""},
      {"gateBlocked.querySelectorAll('.gate-reasons li').length", "3"},
      {"document.activeElement.textContent", "\"Close tab\""},  // no history to go back to yet
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(eval(view, script), want) << script;

  // With history the safe choice is Back; its button follows the tab's "nav" message.
  receive(view, {{"type", "nav"}, {"tab", 1}, {"can_back", true}, {"can_forward", false}});
  EXPECT_EQ(eval(view, "document.activeElement.textContent"), "\"Go back\"");
  eval(view, "document.activeElement.click(); 1");
  EXPECT_TRUE(posted(R"({"cmd":"back"})"));
  eval(view, "gateBlocked.querySelector('.gate-see').click(); 1");
  EXPECT_TRUE(posted(R"({"cmd":"allow_once"})"));

  receive(view, {{"type", "gate"}, {"tab", 1}, {"state", "blocked"}, {"kind", "ai"},
                 {"fuse", {{"score", 91}, {"verdict", "likely_ai"}, {"verdict_label", "Likely AI-built"}, {"platform", "Lovable"}}}});
  EXPECT_EQ(eval(view, "gateBlocked.querySelector('.gate-title').textContent + ' | ' + "
                       "gateBlocked.querySelector('.gate-line').textContent"),
            "\"Likely AI-built | AI-built score 91 of 100 · Built with Lovable\"");
  receive(view, {{"type", "gate"}, {"tab", 1}, {"state", "open"}});
  EXPECT_EQ(eval(view, "[gateChecking.hidden, gateBlocked.hidden].join()"), "\"true,true\"");
}

// The rail's AI filter switch shows the block_ai setting and changes it.
TEST_F(ReportCard, TheFilterSwitchFollowsAndChangesTheSetting) {
  auto view = open();
  receive(view, {{"type", "settings"}, {"settings", {{"block_ai", false}}}});
  EXPECT_EQ(eval(view, "blockToggle.getAttribute('aria-checked')"), "\"false\"");
  eval(view, "blockToggle.click(); 1");
  EXPECT_EQ(eval(view, "blockToggle.getAttribute('aria-checked')"), "\"true\"");
  EXPECT_TRUE(posted(R"({"cmd":"settings","block_ai":true})"));
}

TEST_F(ReportCard, AVerdictThatMattersOpensTheReadPaneUnlessClosedByHand) {
  auto view = open();
  tabs(view, 3);
  eval(view, "Quorvel.sidebar.setCollapsed(true); 1");
  receive(view, report("unlikely_ai", 10));
  EXPECT_EQ(eval(view, "Quorvel.sidebar.isCollapsed()"), "true");
  receive(view, report("likely_ai", 90, false, 2));  // a tab in the background
  EXPECT_EQ(eval(view, "Quorvel.sidebar.isCollapsed()"), "true");
  receive(view, report("possibly_ai", 50, true));  // an impersonation warning matters too
  EXPECT_EQ(eval(view, "Quorvel.sidebar.isCollapsed()"), "false");
  eval(view, "Quorvel.sidebar.setCollapsed(true, true); 1");  // by hand
  receive(view, report("likely_ai", 90));
  EXPECT_EQ(eval(view, "Quorvel.sidebar.isCollapsed()"), "true");
  eval(view, "Quorvel.sidebar.setCollapsed(false, true); Quorvel.sidebar.setCollapsed(true); 1");
  receive(view, report("likely_ai", 90));
  EXPECT_EQ(eval(view, "Quorvel.sidebar.isCollapsed()"), "false");
}

}  // namespace
}  // namespace quorvel::chrome
