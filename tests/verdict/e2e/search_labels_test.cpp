// The labelling half of the search-results script in real WebKitGTK views: results pages written by hand
// and shown at the engines' own addresses (no network), marked by a small stand-in of the extracting half
// (fixtures/search_extract_standin.js), labelled through the page global as the core does.
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "verdict/page_scripts.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::verdict {
namespace {

using base::json;
using webview::test::Events;
using webview::test::wait_until;

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/verdict/e2e/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The run's namespace in place of the page-global prefix, as the page-script assembler does.
std::string namespaced(std::string script, const std::string& ns = "__qz7") {
  for (auto at = script.find("__quorvel"); at != std::string::npos; at = script.find("__quorvel", at + ns.size()))
    script.replace(at, 9, ns);
  return script;
}

std::string bing_result(const std::string& host, const std::string& title, const std::string& cls = "b_algo") {
  return "<li class='" + cls + "'><h2><a href='https://" + host + "/page'>" + title + "</a></h2><p>snippet</p></li>";
}

struct SearchLabels : webview::test::ViewTest {
  std::vector<std::string> posts;
  Events ev;
  std::optional<webview::WebView> view;

  void open(const std::string& address, const std::string& body, const std::string& style = "") {
    webview::WebViewBuilder b;
    b.set_load_event_handler(ev.handler())
        .set_ipc_handler([this](const webview::IpcRequest& r) { posts.push_back(r.body); })
        .add_user_script({namespaced(search_results_script(read_fixture("search_extract_standin.js"))), true, ""});
    view.emplace(build(b));
    ASSERT_TRUE(view->load_alternate_html("<!doctype html><html><head><style>" + style + "</style></head><body>" + body +
                                              "</body></html>",
                                          address));
    ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
    ASSERT_EQ(js("typeof window.__qz7Serp"), "\"object\"");
    ASSERT_EQ(js("typeof window.__quorvelSerp"), "\"undefined\"");
  }
  std::string js(const std::string& script) { return eval(*view, script); }
  void apply(const json& labels) {
    js("window.__qz7Serp.apply(" + labels.dump() + ", true); 1");
  }
  static json hide(const std::string& label = "Likely AI-built", json score = 90) {
    return {{"hide", true}, {"flag", false}, {"score", score}, {"verdict_label", label}, {"platform", nullptr}};
  }
};

TEST_F(SearchLabels, ConsecutiveHiddenResultsShareOnePlaceholderAndShowRevealsAll) {
  open("https://www.bing.com/search?q=widgets",
       "<ol id='b_results'>" + bing_result("a.example", "A one") + bing_result("b.example", "B") +
           bing_result("a.example", "A two") + bing_result("c.example", "C") + "</ol>");
  apply({{"a.example", hide()}, {"b.example", hide("Possibly vibe coded", 55)}});
  EXPECT_EQ(js("document.querySelectorAll('li.quorvel-hidden').length"), "3");
  EXPECT_EQ(js("document.querySelectorAll('li[data-quorvel-ph]').length"), "1");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] b').textContent"), "\"3 results\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph]').getAttribute('data-quorvel-ph')"), "\"3 results\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] .quorvel-reason').textContent"), "\"a.example, b.example\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] button').getAttribute('aria-label')"),
            "\"Show 3 hidden results: a.example, b.example\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph]').nextElementSibling.querySelector('a').textContent"),
            "\"A one\"");
  js("document.querySelector('[data-quorvel-ph] button').click(); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph]').length"), "0");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-shown]').length"), "3");
  ASSERT_TRUE(wait_until([&] { return posts.size() >= 2; }));
  webview::test::settle(std::chrono::milliseconds(200));
  EXPECT_EQ(posts, (std::vector<std::string>{R"({"kind":"serp_show","host":"a.example"})",
                                             R"({"kind":"serp_show","host":"b.example"})"}));
  // Shown results stay shown whatever later labels say.
  apply({{"a.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
}

TEST_F(SearchLabels, OneHiddenResultNamesItsHostAndReasonAsText) {
  open("https://www.bing.com/search?q=widgets",
       "<ol id='b_results'>" + bing_result("x.example", "&lt;i&gt;T") + bing_result("y.example", "Y") + "</ol>");
  apply({{"x.example", {{"hide", true}, {"flag", false}, {"score", 77},
                        {"verdict_label", "<img src=x onerror=alert(1)>"}, {"platform", "Lovable"}}}});
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] b').textContent"), "\"x.example\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] .quorvel-reason').textContent"),
            "\"<img src=x onerror=alert(1)> · score 77 · Lovable\"");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph] img').length"), "0");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] button').getAttribute('aria-label')"),
            "\"Show hidden result: <i>T (x.example)\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] .quorvel-mark').getAttribute('aria-hidden')"), "\"true\"");
}

TEST_F(SearchLabels, NoteThenPlaceholderAndMixedCaseReveal) {
  open("https://www.bing.com/search?q=acme",
       "<ol id='b_results'>" + bing_result("acme.example", "Acme") + bing_result("z.example", "Z") + "</ol>");
  apply({{"acme.example", {{"hide", false}, {"flag", true}, {"score", 80}, {"verdict_label", "Likely AI-built"},
                           {"platform", nullptr}}}});
  EXPECT_EQ(js("document.querySelector('[data-quorvel-flag]').tagName"), "\"LI\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-flag]').textContent"),
            "\"Likely AI-built · score 80·Kept visible for your search\"");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
  apply({{"acme.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-flag]').length"), "0");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph]').length"), "1");
  js("window.__qz7Serp.reveal('ACME.Example'); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden, [data-quorvel-ph]').length"), "0");
  apply({{"acme.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
}

TEST_F(SearchLabels, TableRowsGetARowPlaceholderWithTheFirstCellCopied) {
  open("https://lite.duckduckgo.com/lite/?q=widgets",
       "<table><tr><td class='n' valign='top'>1.</td><td><a class='result-link' href='https://r.example/a'>R</a></td></tr>"
       "<tr><td></td><td class='result-snippet'>snippet</td></tr>"
       "<tr><td>&nbsp;</td></tr>"
       "<tr><td>2.</td><td><a class='result-link' href='https://s.example/'>S</a></td></tr></table>");
  apply({{"https://r.example/a#frag", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('tr.quorvel-hidden').length"), "2");  // the result and its extra row
  EXPECT_EQ(js("var p = document.querySelector('tr[data-quorvel-ph]'); p.cells.length + ':' + p.cells[0].textContent "
               "+ ':' + p.cells[0].className + ':' + p.cells[0].getAttribute('valign') + ':' + p.cells[1].colSpan"),
            "\"2:1.:n:top:1\"");
}

TEST_F(SearchLabels, DarkBackgroundGivesTheDarkLook) {
  open("https://www.bing.com/search?q=widgets", "<ol id='b_results'>" + bing_result("d.example", "D") + "</ol>",
       "body{background:#111}");
  apply({{"d.example", hide()}});
  EXPECT_EQ(js("document.querySelector('.quorvel-ph').classList.contains('quorvel-dark')"), "true");
  EXPECT_EQ(js("getComputedStyle(document.querySelector('li.quorvel-hidden')).display"), "\"none\"");
}

TEST_F(SearchLabels, LightBackgroundAndEnginePanelsOnlyWhenAsked) {
  open("https://www.bing.com/search?q=widgets",
       "<div id='b_content'><div id='side'><div><h2>Copilot answer</h2><p>text</p></div></div>"
       "<ol id='b_results'>" + bing_result("d.example", "D") + "</ol>"
       "<ul><li><a href='https://copilot.microsoft.com/'>Ask</a></li></ul></div>");
  apply({{"d.example", hide()}});
  EXPECT_EQ(js("document.querySelector('.quorvel-ph').classList.contains('quorvel-dark')"), "false");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-ai-hidden').length"), "0");
  js("window.__qz7Serp.enginePanels(true); 1");
  EXPECT_EQ(js("document.querySelector('h2').closest('.quorvel-ai-hidden') !== null"), "true");
  EXPECT_EQ(js("document.querySelector('a[href*=copilot]').closest('li').classList.contains('quorvel-ai-hidden')"),
            "true");
  EXPECT_EQ(js("document.querySelector('#b_results').closest('.quorvel-ai-hidden')"), "null");
  js("window.__qz7Serp.enginePanels(false); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-ai-hidden').length"), "0");
}

}  // namespace
}  // namespace quorvel::verdict
