// The verdict side of the chrome page on its own web view, fed messages as the browser sends them: the
// findings' places in the browser's count and the board requests built from a report, answers matched by
// req (and given up after 15 seconds), the Board pane drawn from each list, the engine rows with the local
// model's states and actions and without the cloud rows, and the learning section.
#include <gtest/gtest.h>

#include <algorithm>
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

// The id is the label itself and the evidence is built from it, so expected texts can be worked
// out by hand: a finding labelled First shows "seen: First". Tests that compare details rely on
// this wording.
base::json signal(const std::string& label, int weight, const std::string& category = "scaffold") {
  return {{"id", label}, {"label", label}, {"evidence", "seen: " + label}, {"weight", weight}, {"category", category}};
}

// Declared AI content (2 findings), impersonation at level "some" (1), the evidence (3), mass production at
// level "none" (1, not counted).
base::json report_message(base::json local = {{"state", "off"}}) {
  // Both declared findings take the first places in the count, so every later place moves up by
  // two. Adding or dropping one here changes the data-finding numbers and the signal number
  // expected in the save test.
  base::json ai_content = {{"level", "high"}, {"score", 100}, {"label", "Declares AI content"},
                           {"signals", {signal("Declared one", 10, "copy"), signal("Declared two", 10, "copy")}}};
  // Level "some" is enough for the finding to be counted and drawn, even with warn false. It takes
  // place 2, between the declared findings and the evidence.
  base::json spoof = {{"warn", false}, {"level", "some"}, {"brand", "PayPal"}, {"score", 40}, {"label", "Some impersonation signs"},
                      {"signals", {signal("Looks like PayPal", 20, "spoof")}}};
  // The finding is sent although the level is "none", so a test sees it left out by the page and
  // not merely absent from the message.
  base::json slop = {{"level", "none"}, {"score", 0}, {"label", "No mass-production signs"}, {"signals", {signal("Not counted", 5, "slop")}}};
  return {{"type", "report"}, {"tab", 3}, {"seq", 17}, {"nav", 5}, {"sign_in", false}, {"private", false},
          {"report", {{"url", "https://shop.example/item?id=9#reviews"}, {"score", 80},
                      {"signals", {signal("First", 30), signal("Second", 20), signal("Third", 0)}},
                      {"ai_content", ai_content}, {"spoof", spoof}, {"slop", slop}}},
          {"ormik", {{"state", "off"}}}, {"claude", {{"state", "no_key"}}}, {"openai", {{"state", "no_key"}}},
          {"local", local}, {"pending", false},
          {"fuse", {{"score", 80}, {"verdict", "likely_ai"}, {"verdict_label", "Likely AI-built"}, {"platform", nullptr}}}};
}

// Each test gets a fresh page with tab 3 active. Tests feed it messages through receive, read the
// page with eval or text, and look at what it sent back with posted and count.
class VerdictPanes : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // A fatal assertion inside the base SetUp only leaves that function, so the check is needed to
    // stop here before a view is opened on a half-made fixture.
    if (HasFatalFailure()) return;
    view_.emplace(open_loaded(render_chrome_html(false, "en"), events_, [this](const webview::IpcRequest& r) {
      // Parsing without exceptions keeps a malformed body from throwing inside the view's
      // callback. It is stored as a discarded value, which posted and count pass over because it
      // is not an object.
      posted_.push_back(base::json::parse(r.body, nullptr, false));
    }));
    // If the page did not load, the test ends here and not in a string of misleading failures from
    // scripts run on it.
    ASSERT_FALSE(HasFailure());
    // The strip makes tab 3 the active one before any report arrives, matching the tab number that
    // report_message uses.
    receive({{"type", "tabs"}, {"tabs", {{{"id", 3}, {"url", "https://shop.example/item"}, {"title", "Item"}, {"loading", false}}}},
             {"active", 3}, {"groups", base::json::array()}});
  }
  void TearDown() override {
    // The view's callback holds this fixture and writes to posted_, which is declared after view_
    // and so would be destroyed before it. Resetting the view here ends it while posted_ still
    // lives, and before the base takes down its own part.
    view_.reset();
    ViewTest::TearDown();
  }
  // The message is pasted into the script as a JSON literal. The closing 1 gives the script a
  // plain value to return, whatever receive itself returns.
  void receive(const base::json& m) { eval("window.quorvel.receive(" + base::dump_compact(m) + "); 1"); }
  // This overload hides the base's eval, hence the qualified call. It may only be used while view_
  // holds a view, from SetUp to TearDown. Results come back as JSON text, so a number is compared
  // as "6" and a missing element as "null".
  std::string eval(const std::string& script) { return ViewTest::eval(*view_, script); }
  // Unwraps a JSON string so that expected values need no extra quotes and escapes; any other
  // result is given as its JSON text. A result that cannot be parsed does not throw, but shows up
  // as a failed comparison.
  std::string text(const std::string& script) {
    auto v = base::json::parse(eval(script), nullptr, false);
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  // The last command posted named `cmd`, waiting for one after the first `after` of them.
  base::json posted(const std::string& cmd, std::size_t after = 0) {
    // Stays null if no matching command comes in time, since the outcome of the wait is not
    // checked here. Callers find out through is_object, or through the comparison that follows.
    base::json found;
    wait_until([&] {
      // The counter starts again at each poll because the whole list is walked anew.
      std::size_t n = 0;
      // The counter moves only on commands with the right name, as the tests before it cut the
      // condition short. With after = 1 and two saves posted, the first is seen at 0 and skipped,
      // the second at 1 and taken. Later matches overwrite earlier ones, so the last one wins.
      for (const auto& p : posted_)
        if (p.is_object() && p.value("cmd", "") == cmd && n++ >= after) found = p;
      return !found.is_null();
    });
    return found;
  }
  // Counts what has arrived so far, without waiting. To show that a command was not sent, call it
  // after something that has already waited, as the local row test does by first waiting for the
  // second explain.
  std::size_t count(const std::string& cmd) {
    return std::count_if(posted_.begin(), posted_.end(), [&](const base::json& p) { return p.is_object() && p.value("cmd", "") == cmd; });
  }
  Events events_;
  // Optional because the view can only be opened in SetUp, after the base is ready, and has to be
  // closed in TearDown before the fixture's members go.
  std::optional<webview::WebView> view_;
  std::vector<base::json> posted_;
};

TEST_F(VerdictPanes, FindingsAreNamedByTheirPlaceInTheBrowsersCountAndSavesCarryTheRead) {
  receive(report_message());
  // Declared content comes first in the count (0, 1), drawn in a group of its own after the evidence; then
  // impersonation (2), the evidence (3 to 5); mass production at level none is not counted and not drawn.
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#signals li.signal')).map(li => li.querySelector('.signal-label')"
                 ".textContent + '=' + li.dataset.finding).join('|')"),
            "First=3|Second=4|Third=5|Declared one=0|Declared two=1|Looks like PayPal=2");
  // One button for each drawn finding: three of evidence, two declared, one of impersonation. A
  // button for the uncounted one would make it seven.
  EXPECT_EQ(eval("document.querySelectorAll('#signals li.signal .signal-save').length"), "6");

  // Index 1 is the position on screen, where Second stands. Its number in the count is 4: two
  // declared, one impersonation and First come before it. The two differ on purpose, so sending
  // the screen position would fail below.
  eval("document.querySelectorAll('#signals li.signal')[1].querySelector('.signal-save').click(); 1");
  auto save = posted("board.save");
  // The lines below read fields of the command, so a save that never came has to end the test
  // here.
  ASSERT_TRUE(save.is_object());
  std::string req = save.value("req", "");
  // The req has a random part and is checked on its own. With it removed, the rest can be compared
  // as a whole, which also catches any field too many.
  save.erase("req");
  EXPECT_EQ(save, (base::json{{"cmd", "board.save"}, {"tab", 3}, {"seq", 17}, {"nav", 5},
                              {"url", "https://shop.example/item"}, {"kind", "finding"}, {"signal", 4}}));
  EXPECT_TRUE(req.starts_with("board-") && req.ends_with("-1")) << req;

  eval("document.querySelector('#boardSave .board-save-page').click(); 1");
  // The finding's save is still in the list, so one match is skipped to get the page's own.
  auto page = posted("board.save", 1);
  EXPECT_EQ(page.value("kind", ""), "page");
  EXPECT_FALSE(page.contains("signal"));
  std::string page_req = page.value("req", "");
  // Cutting at the last hyphen leaves the part shared by both requests; only the number after it
  // goes up, from 1 to 2.
  EXPECT_EQ(page_req.substr(0, page_req.rfind('-')), req.substr(0, req.rfind('-'))) << "one random part per page load";
  EXPECT_TRUE(page_req.ends_with("-2")) << page_req;

  // Answers go to the button that asked: a refusal by the finding's, success by the page's.
  receive({{"type", "board"}, {"req", req}, {"error", "This page changed or cannot be saved. Reopen its read and try again."}});
  // No button waits for this req, so its error has to be dropped. The last check of the test
  // counts the visible errors and expects only the finding's.
  receive({{"type", "board"}, {"req", "board-other-1"}, {"error", "Not for us"}});
  // An answer with items and no error is a success, even when the list is empty: the button goes
  // by the missing error, not by finding its page in the list.
  receive({{"type", "board"}, {"req", page_req}, {"items", base::json::array()}});
  const std::string finding = "document.querySelectorAll('#signals li.signal')[1]";
  EXPECT_EQ(text(finding + ".querySelector('.board-save-error').hidden + '|' + " + finding +
                 ".querySelector('.board-save-error').textContent + '|' + " + finding + ".querySelector('.signal-save').dataset.state"),
            "false|This page changed or cannot be saved. Reopen its read and try again.|error");
  EXPECT_EQ(text("document.querySelector('#boardSave .board-save-page').dataset.state + '|' + "
                 "document.querySelector('#boardSave .board-save-page').textContent + '|' + "
                 "document.querySelector('#boardSave .board-save-error').hidden"),
            "saved|Saved to the board|true");
  EXPECT_EQ(eval("document.querySelectorAll('.board-save-error:not([hidden])').length"), "1") << "the other answer showed nowhere";
}

// A report that differs from the one on screen only in some texts keeps the elements of every finding whose
// shape is unchanged and gives them the new texts; a finding whose button has a state of its own (saved) is
// drawn anew, and a report equal to the one on screen changes nothing at all.
TEST_F(VerdictPanes, ANewReportKeepsUnchangedFindingsAndNeverASavedButton) {
  receive(report_message());
  const std::string findings = "Array.from(document.querySelectorAll('#signals li.signal'))";
  // The mark is a plain property on the element object, so an element built anew does not have it.
  // For findings it is the index, and First gets 0, which is why the check below compares with
  // undefined and not for truth.
  eval(findings + ".forEach((li, i) => { li.__drawn = i; });"
       " document.querySelectorAll('#enginesBlock .engine, #judgements .judgement').forEach(r => { r.__drawn = true; }); 1");
  eval(findings + "[1].querySelector('.signal-save').click(); 1");
  auto save = posted("board.save");
  // The save has to be answered before the next report: it is the saved state, set by this answer,
  // that should make Second be drawn anew.
  receive({{"type", "board"}, {"req", save.value("req", "")}, {"items", base::json::array()}});
  ASSERT_EQ(text(findings + "[1].querySelector('.signal-save').dataset.state"), "saved");

  // Three kinds of change in one report: First gets new evidence and is kept, Third gets a new
  // label and is drawn anew, and the fused score rises. Second is sent unchanged, so its
  // rebuilding comes from its button alone, which then offers to save again.
  auto next = report_message();
  next["seq"] = 18;
  next["report"]["signals"][0]["evidence"] = "seen again: First";
  next["report"]["signals"][2]["label"] = "Third, renamed";
  next["fuse"]["score"] = 81;
  receive(next);
  // label = kept | detail | button text | button state | button's name
  EXPECT_EQ(text(findings + ".map(li => { const b = li.querySelector('.signal-save');"
                 " return [li.querySelector('.signal-label').textContent, li.__drawn === undefined ? 'new' : 'kept',"
                 "   li.querySelector('.signal-detail').textContent, b.textContent, b.dataset.state || '', b.getAttribute('aria-label')].join('='); })"
                 ".join('|')"),
            "First=kept=seen again: First=Save finding==Save finding: First|"
            "Second=new=seen: Second=Save finding==Save finding: Second|"
            "Third, renamed=new=seen: Third=Save finding==Save finding: Third, renamed|"
            "Declared one=kept=seen: Declared one=Save finding==Save finding: Declared one|"
            "Declared two=kept=seen: Declared two=Save finding==Save finding: Declared two|"
            "Looks like PayPal=kept=seen: Looks like PayPal=Save finding==Save finding: Looks like PayPal");
  // Only the fused score was raised to 81, while the report's own score is still 80. The card
  // therefore has to take its number from fuse.
  EXPECT_EQ(text("document.querySelector('#verdictCard .verdict-text').textContent"), "AI-built score 81 of 100");
  // The hidden cloud rows count as kept too: hiding leaves the element in place. There is no entry
  // for ormik, whose state is off.
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#enginesBlock .engine, #judgements .judgement'))"
                 ".map(r => (r.dataset.engine || r.dataset.judgement) + ':' + (r.__drawn ? 'kept' : 'new') + (r.hidden ? ':hidden' : '')).join(',')"),
            "ai:kept,spoof:kept,slop:kept,page:kept,local:kept,claude:kept:hidden,openai:kept:hidden");
  EXPECT_EQ(text("document.querySelector('#judgements [data-judgement=ai] .judgement-value').textContent"), "Likely AI-built, score 81")
      << "a row whose text changed keeps its elements and shows the new text";
  // Attributes are left out of what is watched, so this covers elements and texts under the app
  // element, not attributes written again.
  eval("window.__changes = []; window.__watch = new MutationObserver(l => window.__changes.push(...l.map(r => r.type + ' ' + r.target.nodeName)));"
       " window.__watch.observe(document.getElementById('app'), {subtree: true, childList: true, characterData: true}); 1");
  receive(next);
  // Observer callbacks run later, as microtasks, so records may still be queued when this script
  // runs. Taking them by hand and adding them to those already delivered makes sure that an early
  // look does not pass for silence.
  EXPECT_EQ(text("window.__changes.concat(window.__watch.takeRecords().map(r => r.type)).join(',')"), "")
      << "the same report again writes no element and no text";
}

// A kept finding shows each new report's weight and evidence, also when a later report goes back to the
// texts of an earlier one; a finding that loses or gains its evidence is drawn anew, and so is an engine row
// whose button was pressed.
TEST_F(VerdictPanes, AKeptFindingShowsEachReportsTextsAndAPressedRowIsDrawnAnew) {
  receive(report_message());
  const std::string findings = "Array.from(document.querySelectorAll('#signals li.signal'))";
  // The marks are set once and not renewed between the cases, so "kept" in the second case means
  // kept since the very first report.
  eval(findings + ".forEach(li => { li.__drawn = true; }); Quorvel.report.engineRow('local').__drawn = true; 1");
  // label = kept | weight | detail
  const std::string shown = findings + ".map(li => { const d = li.querySelector('.signal-detail');"
                                       " return [li.querySelector('.signal-label').textContent, li.__drawn ? 'kept' : 'new',"
                                       "   li.querySelector('.signal-weight').textContent, d ? d.textContent : '-'].join('='); }).join('|')";
  // First changes weight and evidence and must follow both in place. Second loses its evidence,
  // and with it the detail element, which is a change of shape and so a new row.
  auto other = report_message();
  other["seq"] = 18;
  other["report"]["signals"][0]["evidence"] = "elsewhere: First";
  other["report"]["signals"][0]["weight"] = 31;
  other["report"]["signals"][1].erase("evidence");
  struct Case {
    base::json message;
    std::string findings;
  } cases[] = {
      {other, "First=kept=+31=elsewhere: First|Second=new=+20=-|Third=kept=0=seen: Third|"
              "Declared one=kept=+10=seen: Declared one|Declared two=kept=+10=seen: Declared two|"
              "Looks like PayPal=kept=+20=seen: Looks like PayPal"},
      {report_message(), "First=kept=+30=seen: First|Second=new=+20=seen: Second|Third=kept=0=seen: Third|"
                         "Declared one=kept=+10=seen: Declared one|Declared two=kept=+10=seen: Declared two|"
                         "Looks like PayPal=kept=+20=seen: Looks like PayPal"},
  };
  // The order of the cases matters. First goes from +30 to +31 and back to +30, so a page that
  // compared a new report with the texts first drawn, and not with those now on screen, would
  // leave +31 standing.
  for (const auto& c : cases) {
    receive(c.message);
    EXPECT_EQ(text(shown), c.findings) << c.message.dump();
  }

  eval("Quorvel.report.engineRow('local').querySelector('.engine-action').click(); 1");
  // Waiting for the command proves that the press was handled before the next report is sent.
  ASSERT_EQ(posted("explain").value("engine", ""), "local");
  // The local state is the same "off" as before, so nothing in the message itself asks for a new
  // row. The press alone has to cause it, and the new row's button must be usable again.
  receive(report_message());
  EXPECT_EQ(text("(() => { const r = Quorvel.report.engineRow('local');"
                 " return (r.__drawn ? 'kept' : 'new') + '|' + r.querySelector('.engine-action').disabled; })()"),
            "new|false");
}

// Evidence keeps the page's white space wherever it would show: line breaks, tabs, spaces side by side or at
// an end; a kept finding whose evidence changes follows its new text.
TEST_F(VerdictPanes, EvidenceKeepsItsWhiteSpaceWhereItShows) {
  // All cases run on one page in this order. The last one returns to plain text after several that
  // need pre-wrap, and so checks that the style is taken off again.
  const struct {
    const char* evidence;
    const char* white_space;
  } cases[] = {
      {"one line of text", "normal"}, {"two  spaces", "pre-wrap"}, {"a\nbreak", "pre-wrap"}, {"a\ttab", "pre-wrap"},
      {" leading", "pre-wrap"},       {"trailing ", "pre-wrap"},   {"back to one line", "normal"},
  };
  const std::string first = "document.querySelector('#signals li.signal .signal-detail')";
  for (const auto& c : cases) {
    // Only the evidence differs from case to case; seq stays 17, so the changed text alone has to
    // bring the update.
    auto m = report_message();
    m["report"]["signals"][0]["evidence"] = c.evidence;
    receive(m);
    // The text is compared as well as the style, because pre-wrap would be of no use if the page
    // had already trimmed or joined the spaces.
    EXPECT_EQ(text(first + ".textContent + '|' + getComputedStyle(" + first + ").whiteSpace"),
              std::string(c.evidence) + "|" + c.white_space);
  }
}

TEST_F(VerdictPanes, ARequestWithoutAnAnswerIsGivenUpAfterFifteenSeconds) {
  receive(report_message());
  // The page's timers are caught here, so the test runs the give-up itself instead of waiting for it.
  eval("window.__timers = []; window.__realTimeout = window.setTimeout;"
       " window.setTimeout = (fn, ms) => { window.__timers.push({fn, ms}); return window.__timers.length; }; 1");
  // The click has to come after setTimeout was replaced, or the give-up timer would go to the real
  // clock and not into the list.
  eval("document.querySelector('#boardSave .board-save-page').click(); 1");
  auto save = posted("board.save");
  // Other timers may have been caught as well, so the one meant is picked by its delay.
  EXPECT_EQ(eval("window.__timers.filter(t => t.ms === 15000).length"), "1");
  // The give-up runs while the replacement is still in place, and the real function is put back
  // straight after it in the same script.
  eval("window.__timers.filter(t => t.ms === 15000)[0].fn(); window.setTimeout = window.__realTimeout; 1");
  EXPECT_EQ(text("document.querySelector('#boardSave .board-save-error').textContent"),
            "Couldn\u2019t update the board. Storage on this computer is unavailable.");
  // A late answer changes the button no more, but its list is still the browser's latest.
  base::json item = {{"id", "p|https://shop.example/item"}, {"kind", "page"}, {"title", "Item"}, {"host", "shop.example"},
                     {"url", "https://shop.example/item"}, {"score", 80}, {"verdict", "likely_ai"}};
  // The req is the one already given up. The answer is split: its verdict on the button is
  // ignored, so the state stays "error", while its list is taken over and the board has one item.
  receive({{"type", "board"}, {"req", save.value("req", "")}, {"items", base::json::array({item})}});
  EXPECT_EQ(text("document.querySelector('#boardSave .board-save-page').dataset.state"), "error");
  EXPECT_EQ(eval("Quorvel.board.items().length"), "1");
}

TEST_F(VerdictPanes, TheBoardPaneListsEachAnswerAndAsksOnShow) {
  // For each pane button the selected flag is followed directly by its tabIndex, then come the
  // hidden flags of the report and the board. "true0,false-1|false|true" means Read is selected
  // and reachable by Tab, Board is not, and only the report shows.
  const std::string switch_state = "['paneRead', 'paneBoard'].map(id => document.getElementById(id).getAttribute('aria-selected') +"
                                   " document.getElementById(id).tabIndex).join(',') + '|' + document.getElementById('reportView').hidden +"
                                   " '|' + document.getElementById('boardView').hidden";
  EXPECT_EQ(text(switch_state), "true0,false-1|false|true");
  EXPECT_EQ(text("document.getElementById('paneBoard').getAttribute('aria-controls') + '|' +"
                 " document.getElementById('boardView').getAttribute('role')"),
            "boardView|tabpanel");
  eval("document.getElementById('paneBoard').click(); 1");
  EXPECT_EQ(text(switch_state), "false-1,true0|true|false");
  // Nothing but the click asked for this list. Until it is answered the pane says it is loading,
  // which must not be mistaken for the text of an empty board.
  auto list = posted("board.list");
  EXPECT_EQ(text("document.querySelector('#boardList .board-empty').textContent"), "Loading the board\u2026");
  receive({{"type", "board"}, {"req", list.value("req", "")}, {"items", base::json::array()}});
  EXPECT_EQ(text("document.querySelector('#boardList .board-empty').textContent"),
            "Nothing saved yet. Save a page or a finding from its read.");
  EXPECT_EQ(eval("document.querySelector('#boardView .board-clear').disabled"), "true");

  // The title holds markup so that the checks below can tell text from parsed HTML: the tags must
  // be readable in the title, and no b element may exist in the list.
  base::json page = {{"id", "p|https://a.example/"}, {"kind", "page"}, {"url", "https://a.example/"}, {"host", "a.example"},
                     {"title", "<b>A</b> page"}, {"score", 91}, {"verdict", "likely_ai"}, {"verdict_label", "Likely AI-built"},
                     {"platform", "Lovable"}, {"top", {{{"label", "Builder markup"}, {"weight", 30}}}}};
  // A finding has both a page title and a label of its own; the row is expected to be headed by
  // the label, Third, not by "B page".
  base::json finding = {{"id", "f|https://b.example/|Third|seen"}, {"kind", "finding"}, {"url", "https://b.example/"},
                        {"host", "b.example"}, {"title", "B page"}, {"score", 12}, {"verdict", "unlikely_ai"},
                        {"label", "Third"}, {"category_label", "Scaffold"}, {"evidence", "seen"}};
  // This message has no req: the browser sends it unasked and the pane takes the list as it comes,
  // with the finding first as sent.
  receive({{"type", "board.changed"}, {"items", {finding, page}}});
  EXPECT_EQ(text("Array.from(document.querySelectorAll('#boardList .board-item')).map(r => r.dataset.kind + ':' +"
                 " r.querySelector('.board-title').textContent + ':' + r.querySelector('.board-score').textContent).join('|')"),
            "finding:Third:12|page:<b>A</b> page:91");
  EXPECT_EQ(text("document.querySelectorAll('#boardList .board-item')[1].querySelector('.board-facts').textContent + '|' +"
                 " document.querySelectorAll('#boardList .board-item')[1].querySelector('.board-top').textContent + '|' +"
                 " document.querySelector('#boardView .board-count').textContent"),
            "Likely AI-built \u00b7 Built with Lovable|Builder markup|2 items");
  EXPECT_EQ(eval("document.querySelector('#boardList b')"), "null") << "titles are text";

  // Open and Remove from the buttons; the list changes only with the browser's answer.
  eval("document.querySelectorAll('#boardList .board-open')[1].click(); document.querySelectorAll('#boardList .board-remove')[0].click(); 1");
  // Index 1 opened the page and index 0 removes the finding, so each button has to act on its own
  // row's item.
  EXPECT_EQ(posted("navigate"), (base::json{{"cmd", "navigate"}, {"url", "https://a.example/"}}));
  auto remove = posted("board.remove");
  EXPECT_EQ(remove.value("id", ""), "f|https://b.example/|Third|seen");
  // Both rows are still there, as removing waits for the browser. The refusal that follows then
  // has nothing to restore and only sets the status line.
  EXPECT_EQ(eval("document.querySelectorAll('#boardList .board-item').length"), "2");
  receive({{"type", "board"}, {"req", remove.value("req", "")}, {"error", "Couldn\u2019t update the board. Storage on this computer is unavailable."}});
  EXPECT_EQ(text("document.querySelector('#boardView .board-status').textContent"),
            "Couldn\u2019t update the board. Storage on this computer is unavailable.");

  // Every show asks again; a panel over the pane hides it and gives it back.
  eval("document.getElementById('paneRead').click(); document.getElementById('paneBoard').click(); 1");
  // The first board.list came from opening the pane earlier, so one is skipped to be sure that
  // this show asked again.
  EXPECT_TRUE(posted("board.list", 1).is_object());
  eval("Quorvel.panels.open('settings'); 1");
  EXPECT_EQ(eval("document.getElementById('boardView').hidden"), "true");
  eval("Quorvel.panels.close(); 1");
  EXPECT_EQ(text(switch_state), "false-1,true0|true|false");
}

// A long board is drawn a chunk at a time: the first rows with the list, the next as the last drawn row
// comes near the visible part, all of them when End asks for the last; Delete keeps the focus in place.
TEST_F(VerdictPanes, ALongBoardIsDrawnAsItIsReached) {
  // The pane has to be open and visible first, since further rows are drawn by scrolling, which
  // needs a real layout.
  eval("Quorvel.sidebar.setCollapsed(false); Quorvel.board.select('board'); 1");
  base::json items = base::json::array();
  for (int i = 0; i < 100; ++i)
    items.push_back({{"id", "p|https://s" + std::to_string(i) + ".example/"}, {"kind", "page"}, {"url", "https://s" + std::to_string(i) + ".example/"},
                     {"host", "s" + std::to_string(i) + ".example"}, {"title", "Page " + std::to_string(i)}, {"score", i}, {"verdict", "unlikely_ai"}});
  receive({{"type", "board.changed"}, {"items", items}});
  const std::string rows = "document.querySelectorAll('#boardList .board-item').length";
  // One chunk is 40 rows. The count above the list still gives all 100 items, drawn or not.
  EXPECT_EQ(eval(rows), "40");
  EXPECT_EQ(text("document.querySelector('#boardView .board-count').textContent"), "100 items");
  // Scrolled to the last drawn row: the next chunk comes.
  eval("document.querySelectorAll('#boardList .board-item')[39].scrollIntoView(); 1");
  // Scrolling is noticed some time after the script returns, hence the wait. Reaching row 39
  // brings exactly one more chunk, 40 + 40 = 80.
  EXPECT_TRUE(wait_until([&] { return eval(rows) == "80"; })) << eval(rows);
  // End from a row draws the rest and moves there.
  eval("(() => { const r = document.querySelector('#boardList .board-item'); r.focus();"
       " r.dispatchEvent(new KeyboardEvent('keydown', {key: 'End', bubbles: true})); })(); 1");
  // No wait here: the rows have to be drawn within the key handler itself, or there would be no
  // last row to focus. The last chunk holds only the remaining 20.
  EXPECT_EQ(eval(rows), "100");
  EXPECT_EQ(text("document.activeElement.dataset.index + '|' + document.activeElement.tabIndex + '|' +"
                 " document.querySelector('#boardList .board-item').tabIndex"),
            "99|0|-1")
      << "the tab stop moved with the focus";
  eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true})); 1");
  auto remove = posted("board.remove");
  EXPECT_EQ(remove.value("id", ""), "p|https://s99.example/");
  // The answer carries the whole list as it is after the removal, so the copy kept here loses its
  // last item, s99, first.
  items.erase(items.size() - 1);
  receive({{"type", "board"}, {"req", remove.value("req", "")}, {"items", items}});
  // No row follows the removed one, so the focus falls back to the new last row, 98, and is not
  // lost with the deleted element.
  EXPECT_EQ(text("document.activeElement.dataset.index + '|' + document.activeElement.querySelector('.board-title').textContent"),
            "98|Page 98")
      << "the focus goes to the row now at the end";
}

TEST_F(VerdictPanes, TheLocalRowShowsEachStateAndTheCloudRowsAreHidden) {
  struct Case {
    const char* name;
    base::json local;
    const char* want;  // state | main line | details | action
  };
  // The ready case mixes usable and unusable values: of the evidence "hero copy", 7 and "" only
  // the first is listed, 0.64 becomes 64% and 0.36 becomes 36%. A builder of "none" gives no line
  // at all. While a check is pending there is no button; after an error it reads "Try again".
  const Case cases[] = {
      {"off", {{"state", "off"}}, "off|Off||Explain"},
      {"pending", {{"state", "pending"}}, "pending|Checking\u2026||"},
      {"skipped with its reason", {{"state", "skipped"}, {"reason", "Private tabs are not checked."}},
       "skipped|Private tabs are not checked.||Explain"},
      {"error", {{"state", "error"}, {"message", "The local model server did not answer."}, {"retry", "rescan"}},
       "error|The local model server did not answer.||Try again"},
      {"ready",
       {{"state", "ready"}, {"result", {{"probability", 0.64}, {"verdict", "possibly_ai"}, {"builder", "<i>Framer</i>"},
                                        {"evidence", {"hero copy", 7, ""}}, {"ai_content", {{"probability", 0.36}, {"evidence", base::json::array()}}},
                                        {"model", "m"}}}},
       "ready|Possibly AI-built, 64%|Builder: <i>Framer</i>;hero copy;AI-written share: 36%|Explain"},
      {"ready without builder or share",
       {{"state", "ready"}, {"result", base::json{{"probability", 0.1}, {"verdict", "unlikely_ai"}, {"builder", "none"}}}},
       "ready|No strong AI signs, 10%||Explain"},
  };
  // Joins state, main line, details and button text, with an empty last part when the row has no
  // button.
  const std::string row =
      "(() => { const r = Quorvel.report.engineRow('local'); const a = r.querySelector('.engine-action');"
      " return r.dataset.state + '|' + r.querySelector('.engine-state').textContent + '|' +"
      " Array.from(r.querySelectorAll('.engine-detail p, .engine-detail li')).map(x => x.textContent).join(';') + '|' +"
      " (a ? a.textContent : ''); })()";
  // The cases follow one another on the same page, so each also checks that nothing of the state
  // before it is left in the row.
  for (const auto& c : cases) {
    receive(report_message(c.local));
    EXPECT_EQ(text(row), c.want) << c.name;
    EXPECT_EQ(text("['claude', 'openai', 'local', 'ormik'].map(n => { const r = Quorvel.report.engineRow(n); return !r || r.hidden; }).join(',')"),
              "true,true,false,true")
        << c.name;
  }
  EXPECT_EQ(eval("document.querySelector('#enginesBlock i')"), "null") << "model texts are text";
  // Explain and Try again post the same command; a failure carries no command of its own to run.
  eval("Quorvel.report.engineRow('local').querySelector('.engine-action').click(); 1");
  EXPECT_EQ(posted("explain"), (base::json{{"cmd", "explain"}, {"engine", "local"}}));
  // The message names "rescan" as its retry, yet the button must still post explain for the local
  // engine. The name of a command in a message is not taken as one to run.
  receive(report_message({{"state", "error"}, {"message", "Failed"}, {"retry", "rescan"}}));
  eval("Quorvel.report.engineRow('local').querySelector('.engine-action').click(); 1");
  EXPECT_EQ(posted("explain", 1), (base::json{{"cmd", "explain"}, {"engine", "local"}}));
  EXPECT_EQ(count("rescan"), 0u);
}

TEST_F(VerdictPanes, TheLearningSectionShowsTheLineAndResetsAfterAsking) {
  // The section is part of the settings panel, so the panel is opened before anything in it is
  // read.
  eval("Quorvel.panels.open('settings'); 1");
  const std::string section = "document.querySelector('[data-section=learning]')";
  const std::string shown = section + ".querySelector('.learning-line').textContent + '|' + " + section +
                            ".querySelector('.learning-count').textContent + '|' + " + section + ".querySelector('.learning-reset').disabled";
  // Before the first learning message there are no numbers to show and nothing to reset, so the
  // button is disabled.
  EXPECT_EQ(text(shown), "Waiting for the browser\u2026||true");
  // The wording depends on two things: a line away from the default names both numbers, 77 and 70,
  // and a line equal to it says so. With learning off, that is said instead, though 70 is the
  // default there too. Reset stays enabled in each case, even with 0 corrections.
  const std::pair<base::json, const char*> cases[] = {
      {{{"type", "learning"}, {"on", true}, {"line", 77}, {"default", 70}, {"max", 85}, {"corrections", 3}, {"needed", 3}},
       "Likely line: 77 (default 70)|Corrections counted: 3 of 3 needed|false"},
      {{{"type", "learning"}, {"on", true}, {"line", 70}, {"default", 70}, {"max", 85}, {"corrections", 2}, {"needed", 3}},
       "Likely line: 70, the default|Corrections counted: 2 of 3 needed|false"},
      {{{"type", "learning"}, {"on", false}, {"line", 70}, {"default", 70}, {"max", 85}, {"corrections", 0}, {"needed", 3}},
       "Likely line: 70 (learning is off)|Corrections counted: 0 of 3 needed|false"},
  };
  for (const auto& [m, want] : cases) {
    receive(m);
    EXPECT_EQ(text(shown), want) << m.dump();
  }
  EXPECT_EQ(eval("!!" + section + ".querySelector('input[data-key=learn_from_corrections]')"), "true");
  eval(section + ".querySelector('.learning-reset').click(); 1");
  // Over the settings the dialog stands in the pop-over layer.
  EXPECT_EQ(text("document.querySelector('#popLayer .modal h2').textContent"), "Reset learning?");
  EXPECT_EQ(count("learning.reset"), 0u) << "nothing before the confirmation";
  eval("document.querySelector('#popLayer .modal .btn.danger').click(); 1");
  // Compared as a whole: the command goes out with no other field.
  EXPECT_EQ(posted("learning.reset"), (base::json{{"cmd", "learning.reset"}}));
}

}  // namespace
}  // namespace quorvel::chrome
