// The whole search-results script (extracting half, then labelling half) in real WebKitGTK views: results
// pages written by hand and shown at the engines' own addresses (no network), labelled through the page
// global as the core does.
#include "base/json.h"
#include "page_script_support.h"
#include "verdict/page_scripts.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::verdict {
namespace {

using base::json;
using webview::test::Events;
using webview::test::wait_until;

std::string bing_result(const std::string& host, const std::string& title, const std::string& cls = "b_algo") {
  return "<li class='" + cls + "'><h2><a href='https://" + host + "/page'>" + title + "</a></h2><p>snippet</p></li>";
}

// Holds the single view a test works in and what the page sends back. The view is built by load,
// so js, apply and the DOM checks need load or open to have run first. A second load in the same
// test replaces the view.
struct SearchLabels : webview::test::ViewTest {
  // Not cleared by load, so counts and posted() run over everything the test has received so far.
  test::Messages messages;
  Events ev;
  std::optional<webview::WebView> view;

  // Bodies of the "serp_show" messages posted so far.
  std::vector<std::string> shows() const {
    // The search is on the raw message text, and callers compare whole bodies, so spacing and key
    // order of the posted JSON matter here.
    std::vector<std::string> out;
    for (const auto& r : messages.list)
      if (r.body.find(R"("kind":"serp_show")") != std::string::npos) out.push_back(r.body);
    return out;
  }
  // "url exact|shown[ ad]" of every result posted in "serp" messages so far, in order.
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& m : messages.of_kind("serp"))
      for (const auto& r : m["results"])
        out.push_back(r["url"].get<std::string>() + (r["exact"].get<bool>() ? " exact" : " shown") +
                      (r.value("sponsored", false) ? " ad" : ""));
    return out;
  }

  // Leaves open whether the script should act on the address, so tests of refused addresses use
  // this and not open. A failed ASSERT ends this helper but not the test that called it.
  void load(const std::string& address, const std::string& body, const std::string& style = "") {
    // Without this, a second load in one test could find the event of the previous page and stop
    // waiting too early.
    ev.list.clear();
    webview::WebViewBuilder b;
    // The name passed to the script becomes the prefix of its page global, window.__qz7Serp. No
    // allow list is given here, unlike in the last test, so the script's own check of the address
    // is what gets tested.
    b.set_load_event_handler(ev.handler())
        .set_ipc_handler(messages.handler())
        .add_user_script({search_results_script_source("__qz7"), true, ""});
    view.emplace(build(b));
    ASSERT_TRUE(view->load_alternate_html("<!doctype html><html><head><style>" + style + "</style></head><body>" + body +
                                              "</body></html>",
                                          address));
    ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  }
  // For addresses the script must act on: the global has to exist under the chosen prefix and must
  // not also appear under __quorvelSerp.
  void open(const std::string& address, const std::string& body, const std::string& style = "") {
    load(address, body, style);
    ASSERT_EQ(js("typeof window.__qz7Serp"), "\"object\"");
    ASSERT_EQ(js("typeof window.__quorvelSerp"), "\"undefined\"");
  }
  // Results come back as JSON text, so a string is compared with its quotes, as in "\"LI\"", while
  // numbers, booleans and null are bare.
  std::string js(const std::string& script) { return eval(*view, script); }
  // Labels are keyed by host or by full address. The dumped JSON doubles as a JavaScript object
  // literal, and the trailing 1 gives the evaluation a plain value to return. Placeholders are in
  // the page when the call returns, so tests read the DOM without waiting.
  void apply(const json& labels) {
    js("window.__qz7Serp.apply(" + labels.dump() + ", true); 1");
  }
  // A null platform adds nothing to the reason: the text ends after the score, as in "Likely
  // AI-built · score 90".
  static json hide(const std::string& label = "Likely AI-built", json score = 90) {
    return {{"hide", true}, {"flag", false}, {"score", score}, {"verdict_label", label}, {"platform", nullptr}};
  }
};

TEST_F(SearchLabels, ConsecutiveHiddenResultsShareOnePlaceholderAndShowRevealsAll) {
  // The order a, b, a, c matters: the first three are neighbours and get labels that hide them,
  // while c has no label and stays visible after the group.
  open("https://www.bing.com/search?q=widgets",
       "<ol id='b_results'>" + bing_result("a.example", "A one") + bing_result("b.example", "B") +
           bing_result("a.example", "A two") + bing_result("c.example", "C") + "</ol>");
  // The two labels differ in wording and score, yet the results still form one group. Its reason
  // then lists hosts instead of verdicts, with a.example named once although it has two results.
  apply({{"a.example", hide()}, {"b.example", hide("Possibly vibe coded", 55)}});
  EXPECT_EQ(js("document.querySelectorAll('li.quorvel-hidden').length"), "3");
  EXPECT_EQ(js("document.querySelectorAll('li[data-quorvel-ph]').length"), "1");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] b').textContent"), "\"3 results\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph]').getAttribute('data-quorvel-ph')"), "\"3 results\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] .quorvel-reason').textContent"), "\"a.example, b.example\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] button').getAttribute('aria-label')"),
            "\"Show 3 hidden results: a.example, b.example\"");
  // The placeholder stands directly before the first result it replaces, so the revealed results
  // appear where the chip was.
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph]').nextElementSibling.querySelector('a').textContent"),
            "\"A one\"");
  js("document.querySelector('[data-quorvel-ph] button').click(); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph]').length"), "0");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-shown]').length"), "3");
  // Three results were revealed but two messages are expected, one for each distinct host.
  ASSERT_TRUE(wait_until([&] { return shows().size() >= 2; }));
  // Gives a surplus message time to arrive; otherwise the exact comparison could pass before a
  // duplicate for a.example came in.
  webview::test::settle(std::chrono::milliseconds(200));
  EXPECT_EQ(shows(), (std::vector<std::string>{R"({"kind":"serp_show","host":"a.example"})",
                                             R"({"kind":"serp_show","host":"b.example"})"}));
  // Shown results stay shown whatever later labels say.
  apply({{"a.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
}

TEST_F(SearchLabels, OneHiddenResultNamesItsHostAndReasonAsText) {
  // The escaped title makes the visible text of the link "<i>T", which has to reach the button's
  // label as those same characters.
  open("https://www.bing.com/search?q=widgets",
       "<ol id='b_results'>" + bing_result("x.example", "&lt;i&gt;T") + bing_result("y.example", "Y") + "</ol>");
  // The verdict label is markup on purpose. If the chip were built by parsing HTML, an img element
  // would appear in it, and the count of img elements below would not be 0.
  apply({{"x.example", {{"hide", true}, {"flag", false}, {"score", 77},
                        {"verdict_label", "<img src=x onerror=alert(1)>"}, {"platform", "Lovable"}}}});
  // With a single hidden result the chip names the host where a group would show its count.
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] b').textContent"), "\"x.example\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] .quorvel-reason').textContent"),
            "\"<img src=x onerror=alert(1)> · score 77 · Lovable\"");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph] img').length"), "0");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] button').getAttribute('aria-label')"),
            "\"Show hidden result: <i>T (x.example)\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-ph] .quorvel-mark').getAttribute('aria-hidden')"), "\"true\"");
}

// In a narrow column the host gives way and the verdict's words stay whole (wrapped between words, never cut).
TEST_F(SearchLabels, ANarrowChipCutsTheHostNotTheVerdict) {
  // The fixed width makes the column too narrow for the long host and the reason side by side, so
  // something has to shrink.
  open("https://www.bing.com/search?q=widgets",
       "<ol id='b_results' style='width:420px'>" +
           bing_result("a-very-long-builder-made-site-name.lovable.app", "A") + "</ol>");
  apply({{"a-very-long-builder-made-site-name.lovable.app",
          {{"hide", true}, {"flag", false}, {"score", 91}, {"verdict_label", "Likely AI-built"}, {"platform", "Lovable"}}}});
  // A box whose scrollWidth exceeds its clientWidth has content cut off or spilling out. An
  // element that is not rendered reports 0 for both and would pass, so the rectangle count also
  // demands that the reason is laid out.
  EXPECT_EQ(js("(() => { const r = document.querySelector('[data-quorvel-ph] .quorvel-reason'); "
               "return r.scrollWidth <= r.clientWidth && r.getClientRects().length > 0; })()"),
            "true")
      << "the reason is not cut";
  EXPECT_EQ(js("(() => { const b = document.querySelector('[data-quorvel-ph] b'); return b.scrollWidth > b.clientWidth; })()"),
            "true")
      << "the host is what gives way";
  // The chip as a whole must not overflow either, or the reason could be whole yet pushed outside
  // it.
  EXPECT_EQ(js("(() => { const c = document.querySelector('[data-quorvel-ph]'); return c.scrollWidth <= c.clientWidth; })()"),
            "true");
}

TEST_F(SearchLabels, NoteThenPlaceholderAndMixedCaseReveal) {
  open("https://www.bing.com/search?q=acme",
       "<ol id='b_results'>" + bing_result("acme.example", "Acme") + bing_result("z.example", "Z") + "</ol>");
  // With hide off and flag on, the result stays visible and gets a note beside it instead of a
  // placeholder.
  apply({{"acme.example", {{"hide", false}, {"flag", true}, {"score", 80}, {"verdict_label", "Likely AI-built"},
                           {"platform", nullptr}}}});
  EXPECT_EQ(js("document.querySelector('[data-quorvel-flag]').tagName"), "\"LI\"");
  EXPECT_EQ(js("document.querySelector('[data-quorvel-flag]').textContent"),
            "\"Likely AI-built · score 80·Kept visible for your search\"");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
  // A newer label for the same host replaces the outcome of the older one: the note goes and a
  // placeholder takes over.
  apply({{"acme.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-flag]').length"), "0");
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-ph]').length"), "1");
  // Hosts are matched without regard to case, so this reveals acme.example. The reveal also
  // outlasts the next apply, just as a click on the button does.
  js("window.__qz7Serp.reveal('ACME.Example'); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden, [data-quorvel-ph]').length"), "0");
  apply({{"acme.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "0");
}

TEST_F(SearchLabels, TableRowsGetARowPlaceholderWithTheFirstCellCopied) {
  // One result spans two rows here, the link row and the snippet row. The blank row after them is
  // a spacer that stays visible, which is why the hidden count below is 2 and not 3.
  open("https://lite.duckduckgo.com/lite/?q=widgets",
       "<table><tr><td class='n' valign='top'>1.</td><td><a class='result-link' href='https://r.example/a'>R</a></td></tr>"
       "<tr><td></td><td class='result-snippet'>snippet</td></tr>"
       "<tr><td>&nbsp;</td></tr>"
       "<tr><td>2.</td><td><a class='result-link' href='https://s.example/'>S</a></td></tr></table>");
  // The key carries a fragment that the link on the page lacks; the two must still match, so
  // fragments play no part in the comparison.
  apply({{"https://r.example/a#frag", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('tr.quorvel-hidden').length"), "2");  // the result and its extra row
  // The placeholder must be a row with the same columns as the result. Its first cell repeats "1."
  // with class n and valign top, which keeps the numbering column aligned, and its second spans
  // the one column that is left.
  EXPECT_EQ(js("var p = document.querySelector('tr[data-quorvel-ph]'); p.cells.length + ':' + p.cells[0].textContent "
               "+ ':' + p.cells[0].className + ':' + p.cells[0].getAttribute('valign') + ':' + p.cells[1].colSpan"),
            "\"2:1.:n:top:1\"");
}

TEST_F(SearchLabels, DarkBackgroundGivesTheDarkLook) {
  open("https://www.bing.com/search?q=widgets", "<ol id='b_results'>" + bing_result("d.example", "D") + "</ol>",
       "body{background:#111}");
  // The look follows the background the page really has, here #111 from its own style; the
  // light-background test covers the other outcome.
  apply({{"d.example", hide()}});
  EXPECT_EQ(js("document.querySelector('.quorvel-ph').classList.contains('quorvel-dark')"), "true");
  // Most tests just count the class. This one checks that the script's stylesheet is in force and
  // the class really removes the result from view.
  EXPECT_EQ(js("getComputedStyle(document.querySelector('li.quorvel-hidden')).display"), "\"none\"");
}

// A chip stays invisible in the frame it appears in and fades in from the next one. The mark is a background
// image; under forced colours it is painted in CanvasText through a mask instead. This engine never turns
// forced colours on, so the rules under that media query are tried as plain rules.
TEST_F(SearchLabels, ChipsFadeInFromTheNextFrameAndTheMarkFollowsForcedColours) {
  open("https://www.bing.com/search?q=widgets", "<ol id='b_results'>" + bing_result("d.example", "D") + "</ol>");
  // This is a piece of script, not a stored style: it is evaluated afresh in every check, so it
  // sees the state at that moment.
  const std::string chip = "getComputedStyle(document.querySelector('.quorvel-ph'))";
  // Read in the same script as the render: a frame may pass between two evaluations.
  EXPECT_EQ(js("window.__qz7Serp.apply(" + json({{"d.example", hide()}}).dump() + ", true); " + chip + ".visibility"),
            "\"hidden\"");
  // The animation starts at a later frame, whose time is not known, so the check polls.
  EXPECT_TRUE(wait_until([&] { return js(chip + ".animationName") == "\"quorvel-in\""; }));
  EXPECT_EQ(js(chip + ".visibility"), "\"visible\"");
  const std::string mark = "getComputedStyle(document.querySelector('.quorvel-mark'))";
  // An index of 0 means the value begins with an inline SVG, so the mark needs no request to load.
  EXPECT_EQ(js(mark + ".backgroundImage.indexOf('url(\"data:image/svg+xml,')"), "0");
  // Copies the rules found inside the forced-colors media blocks into a new sheet without the
  // condition. The sheet is added last so that its rules win over earlier ones of equal
  // specificity. The probe element turns CanvasText into a computed colour, giving the mark's
  // background something of the same form to be compared with.
  js("var rules = [];"
     "document.adoptedStyleSheets.forEach(function (s) { Array.from(s.cssRules).forEach(function (r) {"
     "  if (r.media && r.media.mediaText.indexOf('forced-colors') >= 0)"
     "    Array.from(r.cssRules).forEach(function (x) { rules.push(x.cssText); }); }); });"
     "var forced = new CSSStyleSheet(); forced.replaceSync(rules.join(''));"
     "document.adoptedStyleSheets = document.adoptedStyleSheets.concat([forced]);"
     "var probe = document.createElement('span'); probe.id = 'probe'; probe.style.color = 'CanvasText';"
     "document.body.appendChild(probe); 1");
  EXPECT_EQ(js(mark + ".backgroundImage"), "\"none\"");
  EXPECT_EQ(js(mark + ".backgroundColor === getComputedStyle(document.getElementById('probe')).color"), "true");
  EXPECT_EQ(js(mark + ".webkitMaskImage.indexOf('url(\"data:image/svg+xml,')"), "0");
}

TEST_F(SearchLabels, LightBackgroundAndEnginePanelsOnlyWhenAsked) {
  // The panel, the results list and the second list all sit in b_content. Hiding has to climb from
  // the heading or link to its own block, but stop before the container that also holds the
  // results.
  open("https://www.bing.com/search?q=widgets",
       "<div id='b_content'><div id='side'><div><h2>Copilot answer</h2><p>text</p></div></div>"
       "<ol id='b_results'>" + bing_result("d.example", "D") + "</ol>"
       "<ul><li><a href='https://copilot.microsoft.com/'>Ask</a></li></ul></div>");
  apply({{"d.example", hide()}});
  EXPECT_EQ(js("document.querySelector('.quorvel-ph').classList.contains('quorvel-dark')"), "false");
  // Applying labels leaves the engine's own panels alone; they are hidden after enginePanels(true)
  // and return after enginePanels(false).
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-ai-hidden').length"), "0");
  js("window.__qz7Serp.enginePanels(true); 1");
  EXPECT_EQ(js("document.querySelector('h2').closest('.quorvel-ai-hidden') !== null"), "true");
  EXPECT_EQ(js("document.querySelector('a[href*=copilot]').closest('li').classList.contains('quorvel-ai-hidden')"),
            "true");
  // Null means that neither the results list nor any ancestor of it was hidden along with the
  // panels.
  EXPECT_EQ(js("document.querySelector('#b_results').closest('.quorvel-ai-hidden')"), "null");
  js("window.__qz7Serp.enginePanels(false); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-ai-hidden').length"), "0");
}

std::string google_result(const std::string& href, const std::string& title) {
  return "<div class=MjjYud><div><a href='" + href + "'><h3>" + title + "</h3></a><span>text</span></div></div>";
}

// Differs from google_result in the data-text-ad attribute and the missing MjjYud wrapper; the ads
// test also puts these inside the tads block.
std::string google_ad(const std::string& href, const std::string& title) {
  return "<div data-text-ad><a href='" + href + "'><h3>" + title + "</h3></a><span>Buy</span></div>";
}

// The page side decides the engine from host and path alone, with the same host names as the core.
TEST_F(SearchLabels, EngineRecognisedByHostAndPath) {
  // The page carries both Google and Bing result markup, so its content cannot explain a
  // difference between cases and the address is the one thing that varies.
  const std::string page = "<div id=rso>" + google_result("https://r.example/", "R") + "</div><ol id=b_results>" +
                           bing_result("r.example", "R") + "</ol>";
  // The refused cases include near misses: google.community begins with google.com,
  // duckduckgo.com.example has the real name in front of another domain, and cn.bing.com and
  // evil.duckduckgo.com are subdomains that are not accepted, although noai.duckduckgo.com is.
  const std::pair<const char*, bool> cases[] = {
      {"https://www.google.co.uk/search?q=x", true},   {"https://google.de/search", true},
      {"https://www.google.com/maps?q=x", false},      {"https://www.google.community/search?q=x", false},
      {"https://bing.com/images/search?q=x", true},    {"https://www.bing.com/chat?q=x", false},
      {"https://cn.bing.com/search?q=x", false},       {"https://noai.duckduckgo.com/?q=x", true},
      {"https://evil.duckduckgo.com/?q=x", false},     {"https://duckduckgo.com.example/?q=x", false},
  };
  for (const auto& [address, on] : cases) {
    load(address, page);
    EXPECT_EQ(js("typeof window.__qz7Serp"), on ? "\"object\"" : "\"undefined\"") << address;
  }
}

TEST_F(SearchLabels, AdsFollowNestedRedirectsThenTheirAdDomain) {
  // adurl -> a DoubleClick address whose "u" is "a1" + base64url of the shop page; and an ad with no usable
  // parameter but an ad_domain.
  std::string nested = "https://www.googleadservices.com/pagead/aclk?adurl=" +
                       std::string("https%3A%2F%2Fad.doubleclick.net%2Fc%3Fu%3Da1aHR0cHM6Ly9zaG9wLmV4YW1wbGUvZGVhbA");
  std::string by_domain = "https://www.googleadservices.com/pagead/aclk?adurl=https%3A%2F%2Fwww.google.com%2Fx&ad_domain=brand.example";
  open("https://www.google.com/search?q=deal",
       "<div id=tads>" + google_ad(nested, "Deal") + google_ad(by_domain, "Brand") + "</div><div id=rso>" +
           google_result("https://plain.example/", "Plain") + "</div>");
  ASSERT_TRUE(wait_until([&] { return !posted().empty(); }));
  // The plain result comes first although the ads stand above it on the page. It is "exact"
  // because its link is the address itself; the ads' addresses were worked out from a redirect or
  // a domain and are "shown".
  EXPECT_EQ(posted(), (std::vector<std::string>{"https://plain.example/ exact", "https://shop.example/deal shown ad",
                                                "https://brand.example/ shown ad"}));
}

TEST_F(SearchLabels, KeysSentOnceAndAllResentAfterABackForwardRestore) {
  open("https://www.bing.com/search?q=widgets",
       "<ol id='b_results'>" + bing_result("a.example", "A") + bing_result("b.example", "B") + "</ol>");
  ASSERT_TRUE(wait_until([&] { return posted().size() == 2; }));
  // The same address again in a new container: marked, but its key was sent already.
  js("document.getElementById('b_results').insertAdjacentHTML('beforeend', " +
     base::dump_compact(json(bing_result("a.example", "A again") + bing_result("c.example", "C"))) + "); 1");
  // Two keys were sent before, and the insertion adds one new one, c.example. The wait that
  // follows leaves time for a wrongly repeated a.example to turn up.
  ASSERT_TRUE(wait_until([&] { return posted().size() == 3; }));
  webview::test::settle(std::chrono::milliseconds(300));
  EXPECT_EQ(posted().back(), "https://c.example/page exact");
  // Marking is per result and sending is per key: all four results carry the host attribute,
  // though three keys were posted.
  EXPECT_EQ(js("document.querySelectorAll('[data-quorvel-host]').length"), "4");
  // A pageshow event with persisted set is what a browser fires when it brings a page back from
  // its back-forward cache.
  js("window.dispatchEvent(new PageTransitionEvent('pageshow', {persisted: true})); 1");
  // The messages are a and b together, then c, then the full resend. The resend holds 3 results
  // and not 4, because the repeated a.example address is still one key.
  ASSERT_TRUE(wait_until([&] { return messages.count("serp") == 3; }));
  EXPECT_EQ(messages.of_kind("serp")[2]["results"].size(), 3u);
  // A fresh page show (not from the cache) sends nothing again.
  js("window.dispatchEvent(new PageTransitionEvent('pageshow', {persisted: false})); 1");
  // That nothing was sent can be judged only after allowing time for it, hence the fixed wait
  // instead of a condition.
  webview::test::settle(std::chrono::milliseconds(300));
  EXPECT_EQ(messages.count("serp"), 3u);
}

TEST_F(SearchLabels, HiddenAdsShowAgainWhenSponsoredResultsAreNotLabelled) {
  // The ad and the ordinary result share a host, so one label hides both, and the steps below can
  // tell which of them each switch affects.
  open("https://www.bing.com/search?q=widgets",
       "<div class='b_ad'><ul><li><h2><a href='https://ad.example/buy'>Ad</a></h2></li></ul></div>"
       "<ol id='b_results'>" + bing_result("ad.example", "Organic") + "</ol>");
  apply({{"ad.example", hide()}});
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "2");
  EXPECT_EQ(js("document.querySelector('.b_ad [data-quorvel-ph] .quorvel-reason').textContent"),
            "\"Sponsored · Likely AI-built · score 90\"");
  // Switching sponsored labelling off brings back the ad alone, so the count falls from 2 to 1.
  // Switching it on hides the ad again without another apply, so its label must have been kept
  // meanwhile.
  js("window.__qz7Serp.sponsored(false); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "1");
  EXPECT_EQ(js("document.querySelector('.b_ad li').classList.contains('quorvel-hidden')"), "false");
  js("window.__qz7Serp.sponsored(true); 1");
  EXPECT_EQ(js("document.querySelectorAll('.quorvel-hidden').length"), "2");
  // Page code cannot replace the methods on a frozen object. Object.keys lists enumerable
  // properties only, so the global is reachable by name but does not show up when window is
  // enumerated.
  EXPECT_EQ(js("Object.isFrozen(window.__qz7Serp) + ' ' + Object.keys(window).includes('__qz7Serp')"),
            "\"true false\"");
}

// The script is injected only at the addresses of its allow list: every results page it acts on is among
// them, and at the rest of them it does nothing, as on any other page.
TEST_F(SearchLabels, InjectedAtEveryResultsPageItActsOn) {
  struct Case {
    const char* address;
    bool acts;
  };
  // Google maps and Bing chat share a host with pages that are acted on, while shop.example is an
  // unrelated host with a similar path, so neither host nor path alone is enough.
  const Case cases[] = {
      {"https://www.google.com/search?q=widgets", true},
      {"https://google.de/search?q=widgets", true},
      {"https://www.google.co.uk/search?q=widgets&tbm=isch", true},
      {"https://www.bing.com/search?q=widgets", true},
      {"https://bing.com/images/search?q=widgets", true},
      {"https://duckduckgo.com/?q=widgets", true},
      {"https://html.duckduckgo.com/html/?q=widgets", true},
      {"https://lite.duckduckgo.com/lite/?q=widgets", true},
      {"https://noai.duckduckgo.com/?q=widgets", true},
      {"https://www.google.com/maps?q=widgets", false},
      {"https://www.bing.com/chat?q=widgets", false},
      {"https://shop.example/search?q=widgets", false},
      {"https://shop.example/", false},
  };
  for (const Case& c : cases) {
    ev.list.clear();
    // Repeats the steps of load because the script needs its allow list set before it is handed to
    // the builder. It is made anew on each pass, since it is moved away below.
    webview::UserScript script{search_results_script_source("__qz7"), true, ""};
    script.allow_list = search_results_allow_list();
    webview::WebViewBuilder b;
    b.set_load_event_handler(ev.handler()).set_ipc_handler(messages.handler()).add_user_script(std::move(script));
    view.emplace(build(b));
    // The page has no results in it: the global has to appear on the strength of the address
    // alone.
    ASSERT_TRUE(view->load_alternate_html("<!doctype html><html><body><p>results</p></body></html>", c.address));
    ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << c.address;
    // For the refused addresses this holds both when the script was not injected and when it ran
    // and declined; the check does not tell the two apart.
    EXPECT_EQ(js("typeof window.__qz7Serp"), c.acts ? "\"object\"" : "\"undefined\"") << c.address;
  }
}

}  // namespace
}  // namespace quorvel::verdict
