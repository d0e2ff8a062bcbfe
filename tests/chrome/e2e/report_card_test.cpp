// The read pane's report in the real chrome page: a "report" message draws the verdict card, the evidence
// and the read chip (page texts as text, never markup); gate messages show their cards; a verdict that
// matters opens a collapsed pane unless the person closed it by hand.
#include <gtest/gtest.h>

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
    webview::WebViewBuilder b;
    b.set_load_event_handler(events_.handler()).set_html(render_chrome_html(false, "en"));
    auto view = build(b);
    EXPECT_TRUE(wait_until([&] { return events_.has(2); })) << events_.text();
    EXPECT_EQ(eval(view, "typeof window.Quorvel.report + ' ' + typeof window.Quorvel.readpane"), "\"object object\"");
    return view;
  }
  void receive(webview::WebView& view, const base::json& m) {
    eval(view, "window.quorvel.receive(" + base::dump_compact(m) + "); 1");
  }
  Events events_;
};

base::json report(const std::string& verdict, int score, bool spoof_warn = false) {
  base::json signals = base::json::array();
  signals.push_back({{"id", "x"}, {"label", "<img src=x onerror=alert(1)>"}, {"evidence", "seen on the page"}, {"weight", 40},
                     {"category", "ai_builder_fingerprint"}});
  signals.push_back({{"id", "y"}, {"label", "Counter sign"}, {"evidence", ""}, {"weight", -5}, {"category", "counter_signal"}});
  return {{"type", "report"},
          {"tab", 3},
          {"sign_in", false},
          {"private", true},
          {"report", {{"url", "https://shop.example/"}, {"signals", signals}, {"spoof", {{"warn", spoof_warn}}}}},
          {"fuse", {{"score", score}, {"verdict", verdict}, {"verdict_label", "Likely AI-built"}, {"platform", "Lovable"}}}};
}

TEST_F(ReportCard, DrawsTheVerdictEvidenceAndChip) {
  auto view = open();
  receive(view, report("likely_ai", 86));
  const std::pair<std::string, std::string> cases[] = {
      {"document.querySelector('#meterBlock .verdict-title').textContent", "\"Likely AI-built\""},
      {"document.querySelector('#meterBlock .verdict-text').textContent", "\"Score 86 of 100 · Built with Lovable · Private tab\""},
      {"document.querySelector('#meterBlock .meter-fill').style.width", "\"86%\""},
      {"document.getElementById('readChip').textContent", "\"Score 86\""},
      {"document.getElementById('verdictCard').dataset.verdict", "\"likely_ai\""},
      {"document.querySelectorAll('#signals li').length", "2"},
      {"document.querySelector('#signals img') === null", "true"},
      {"document.querySelector('#signals .signal-label').textContent", "\"<img src=x onerror=alert(1)>\""},
      {"document.querySelectorAll('#signals .signal-weight')[1].textContent", "\"-5\""},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(eval(view, script), want) << script;
  // A malformed message changes nothing.
  receive(view, {{"type", "report"}, {"tab", 3}});
  EXPECT_EQ(eval(view, "document.getElementById('readChip').textContent"), "\"Score 86\"");
}

TEST_F(ReportCard, GateCardsFollowTheGateState) {
  auto view = open();
  receive(view, {{"type", "gate"}, {"tab", 1}, {"state", "checking"}});
  EXPECT_EQ(eval(view, "[gateChecking.hidden, gateBlocked.hidden].join()"), "\"false,true\"");
  receive(view, {{"type", "gate"}, {"state", "blocked"}, {"kind", "ai"}});
  EXPECT_EQ(eval(view, "[gateChecking.hidden, gateBlocked.hidden].join()"), "\"true,false\"");
  receive(view, {{"type", "gate"}, {"tab", 1}, {"state", "open"}});
  EXPECT_EQ(eval(view, "[gateChecking.hidden, gateBlocked.hidden].join()"), "\"true,true\"");
}

TEST_F(ReportCard, AVerdictThatMattersOpensTheReadPaneUnlessClosedByHand) {
  auto view = open();
  eval(view, "Quorvel.sidebar.setCollapsed(true); 1");
  receive(view, report("unlikely_ai", 10));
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
