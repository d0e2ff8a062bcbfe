// The extracting half of the search-results script on small synthetic results pages of each engine. The
// view's data store sends every request through this test's server as its HTTP proxy, so the pages load
// under the engines' own host names without reaching them.
#include <gtest/gtest.h>

#include "page_script_support.h"
#include "verdict/page_report.h"
#include "verdict/page_scripts.h"

namespace quorvel::verdict::test {
namespace {

using webview::test::Events;
using webview::test::page;

constexpr const char* kSerpNs = "__qserp";

class SearchResultsScriptTest : public webview::test::ViewTest {
 protected:
  webview::WebView open(const std::string& address) {
    store_ = webview::DataStore::ephemeral();
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(server_.url("").c_str(), nullptr);
    webkit_network_session_set_proxy_settings(webview::native::session(*store_), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                              proxy);
    webkit_network_proxy_settings_free(proxy);
    webview::WebViewBuilder b;
    b.set_data_store(*store_)
        .set_load_event_handler(events.handler())
        .set_ipc_handler(messages.handler())
        .add_user_script({kFakeClock, true, ""})
        .add_user_script({search_results_script_source(kSerpNs), true, ""})
        .set_url(address);
    webview::WebView view = build(b);
    EXPECT_TRUE(wait_until([&] { return events.has(2); })) << events.text();
    return view;
  }
  void advance(webview::WebView& view, int ms) { eval(view, "window.__clock.advance(" + std::to_string(ms) + ")"); }
  std::vector<base::json> serps() const { return messages.of_kind("serp"); }
  // "url exact[ ad]" of every result posted so far, in order.
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& m : serps())
      for (const auto& r : m["results"])
        out.push_back(r["url"].get<std::string>() + (r["exact"].get<bool>() ? " exact" : " shown") +
                      (r.value("sponsored", false) ? " ad" : ""));
    return out;
  }

  Events events;
  Messages messages;
  std::optional<webview::DataStore> store_;
};

std::string google_result(const std::string& href, const std::string& title, const std::string& more = "") {
  return "<div class=MjjYud><div><a href='" + href + "'><h3>" + title + "</h3></a>" + more + "</div></div>";
}

TEST_F(SearchResultsScriptTest, GoogleResultsUnwrappedEngineLinksDroppedAdsKeptOnce) {
  std::string ad = "<div data-text-ad><a href='https://www.googleadservices.com/pagead/aclk?sa=L&adurl=https://shop.example/deal'>"
                   "<h3>Great deal</h3></a><span>Buy now</span></div>";
  server_.route("/search", {.body = page("cats - Search",
      "<div id=tads>" + ad + ad + "</div><div id=rso>" +
      google_result("/url?q=https://article.example/story&sa=U", "Story title",
                    "<div class=VwiC3b>Look no further than   this story</div>") +
      google_result("https://direct.example/page", "Direct") +
      // No snippet element: the snippet is the result's text without its heading, however the heading is written.
      google_result("https://spaced.example/", "Spaced\n      heading", "<span>Plain words</span>") +
      google_result("/imgres?imgurl=https://img.example/x.png", "Images for cats") +
      google_result("https://dup.example/", "Dup") +
      google_result("/url?q=not-a-link", "Dup shown", "<cite>dup.example \u203a shown</cite>") +
      google_result("/url?q=elsewhere", "Shown in German", "<cite>b\u00fccher.example \u203a romane</cite>") +
      google_result("/url?q=http%3A%2F%2F127.0.0.1%2F", "Private") +
      "</div>")});
  auto view = open("http://www.google.com/search?q=cats&hl=en");
  ASSERT_TRUE(wait_until([&] { return !serps().empty(); }, std::chrono::seconds(10)));
  base::json m = serps()[0];
  EXPECT_EQ(m["engine"], "google");
  EXPECT_EQ(m["query"], "cats");
  EXPECT_EQ(m["images"], false);
  EXPECT_EQ(posted(), (std::vector<std::string>{"https://article.example/story exact", "https://direct.example/page exact",
                                                "https://spaced.example/ exact", "https://dup.example/ exact", "https://dup.example/ shown",
                                                "https://xn--bcher-kva.example/ shown",
                                                // the page side knows no private addresses: the core drops it
                                                "http://127.0.0.1/ exact", "https://shop.example/deal shown ad"}));
  EXPECT_EQ(m["results"][0]["title"], "Story title");
  EXPECT_EQ(m["results"][0]["snippet"], "Look no further than this story");
  EXPECT_EQ(m["results"][2]["title"], "Spaced heading");
  EXPECT_EQ(m["results"][2]["snippet"], "Plain words");
  // The message passes the core's decoder; the containers are marked with their hosts.
  EXPECT_TRUE(handle_page_report(messages.list.back().uri, messages.list.back().body));
  EXPECT_EQ(eval(view, "document.querySelectorAll('[data-quorvel-host]').length"), "9");
  EXPECT_EQ(eval(view, "document.querySelectorAll('[data-quorvel-sponsored]').length"), "2");
  EXPECT_EQ(eval(view, std::string("Object.keys(window).includes('") + kSerpNs + "Serp') + ' ' + typeof window." + kSerpNs + "Serp.resend"),
            "\"false function\"");
  EXPECT_EQ(eval(view, std::string("Object.isFrozen(window.") + kSerpNs + "Serp) + ' ' + typeof window." + kSerpNs +
                           "Serp.apply + ' ' + typeof window." + kSerpNs + "Serp.reveal"),
            "\"true function function\"");
}

TEST_F(SearchResultsScriptTest, ResultsFoundByALaterPassAreLabelledByIt) {
  server_.route("/search", {.body = page("Search", "<div id=rso>" + google_result("https://first.example/a", "First") + "</div>")});
  auto view = open("http://www.google.com/search?q=x");
  ASSERT_TRUE(wait_until([&] { return serps().size() == 1; }, std::chrono::seconds(10)));
  eval(view, std::string("window.") + kSerpNs + "Serp.apply({'later.example': {hide: true, flag: false, score: 80, "
             "verdict_label: 'Likely AI-built', platform: null}}, true); 1");
  eval(view, "document.getElementById('rso').insertAdjacentHTML('beforeend', " +
                 base::dump_compact(base::json(google_result("https://later.example/b", "Later"))) + "); 1");
  EXPECT_EQ(eval(view, "document.querySelectorAll('.quorvel-hidden').length"), "0");
  advance(view, 150);
  ASSERT_TRUE(wait_until([&] { return serps().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(eval(view, "document.querySelector('.quorvel-hidden[data-quorvel-host]').getAttribute('data-quorvel-host')"),
            "\"later.example\"");
  EXPECT_EQ(eval(view, "document.querySelectorAll('[data-quorvel-ph]').length"), "1");
}

TEST_F(SearchResultsScriptTest, LaterResultsComeInOneMessagePer150MsAndAdsCanBeSwitchedOff) {
  server_.route("/search", {.body = page("Search", "<div id=rso>" + google_result("https://first.example/", "First") + "</div>")});
  auto view = open("http://www.google.de/search?q=more");
  ASSERT_TRUE(wait_until([&] { return serps().size() == 1; }, std::chrono::seconds(10)));
  eval(view, std::string("window.") + kSerpNs + "Serp.sponsored(false); 1");
  auto add = [&](const std::string& html) {
    eval(view, "document.getElementById('rso').insertAdjacentHTML('beforeend', " + base::dump_compact(base::json(html)) + "); 1");
  };
  add(google_result("https://second.example/", "Second"));
  advance(view, 100);
  add(google_result("https://third.example/", "Third"));
  add("<div id=tads><div data-text-ad><a href='https://ads.example/x'><h3>Ad</h3></a></div></div>");
  advance(view, 49);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(serps().size(), 1u);
  advance(view, 1);  // 150 ms after the first change: one pass covers all three
  ASSERT_TRUE(wait_until([&] { return serps().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(serps()[1]["results"].size(), 2u);
  EXPECT_EQ(posted().back(), "https://third.example/ exact");
  // Text alone changes nothing.
  eval(view, "document.getElementById('rso').appendChild(document.createTextNode('more text')); 1");
  advance(view, 1000);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(serps().size(), 2u);
  // Ads on again: extracted at once. Resend posts everything marked again.
  eval(view, std::string("window.") + kSerpNs + "Serp.sponsored(true); 1");
  ASSERT_TRUE(wait_until([&] { return serps().size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(posted().back(), "https://ads.example/x shown ad");
  eval(view, std::string("window.") + kSerpNs + "Serp.resend(); 1");
  ASSERT_TRUE(wait_until([&] { return serps().size() == 4; }, std::chrono::seconds(10)));
  EXPECT_EQ(serps()[3]["results"].size(), 4u);
}

TEST_F(SearchResultsScriptTest, BingRedirectsDecodedAndItsOwnPagesDropped) {
  server_.route("/search", {.body = page("Bing",
      "<div class=b_ad><ul><li><h2><a href='https://www.bing.com/aclk?ld=e&u=a1aHR0cHM6Ly9iaW5nLWFkLmV4YW1wbGUvYnV5'>Ad</a></h2></li></ul></div>"
      "<ol id=b_results>"
      "<li class=b_algo><h2><a href='https://www.bing.com/ck/a?!&&p=1&u=a1aHR0cHM6Ly9iaW5nLXJlc3VsdC5leGFtcGxlL3A&ntb=1'>Bing result</a></h2>"
      "<div class=b_caption><p>A comprehensive guide</p></div></li>"
      "<li class=b_algo><h2><a href='https://www.bing.com/images/search?q=x'>Images</a></h2></li>"
      "<li class=b_algo><h2><a href='https://www.bing.com/ck/a?u=a1%25%25'>Broken</a></h2><cite>broken.example</cite></li>"
      "</ol>")});
  auto view = open("http://www.bing.com/search?q=x");
  ASSERT_TRUE(wait_until([&] { return !serps().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(serps()[0]["engine"], "bing");
  EXPECT_EQ(posted(), (std::vector<std::string>{"https://bing-result.example/p exact", "https://broken.example/ shown",
                                                "https://bing-ad.example/buy shown ad"}));
  EXPECT_EQ(serps()[0]["results"][0]["snippet"], "A comprehensive guide");
}

TEST_F(SearchResultsScriptTest, DuckDuckGoResultsWithoutAUsableLinkAreDropped) {
  server_.route("/", {.body = page("DuckDuckGo",
      "<article data-testid=result><a data-testid=result-title-a href='https://duckduckgo.com/l/?uddg=https%3A%2F%2Fddg-result.example%2Fa'>Result</a>"
      "<div data-testid=result-snippet>Snip</div></article>"
      "<article data-testid=result><a data-testid=result-title-a href='https://duckduckgo.com/l/?kh=1'>No link</a>"
      "<cite>shown.example</cite></article>"
      "<article data-testid=result><a data-testid=result-title-a href='https://direct-ddg.example/'>Direct</a></article>")});
  auto view = open("http://duckduckgo.com/?q=x&ia=web");
  ASSERT_TRUE(wait_until([&] { return !serps().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(serps()[0]["engine"], "duckduckgo");
  EXPECT_EQ(posted(), (std::vector<std::string>{"https://ddg-result.example/a exact", "https://direct-ddg.example/ exact"}));
}

TEST_F(SearchResultsScriptTest, OtherPagesGetNothing) {
  server_.route("/maps", {.body = page("Maps", "<div id=rso>" + google_result("https://x.example/", "X") + "</div>")});
  auto view = open("http://www.google.com/maps?q=x");
  advance(view, 1000);
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(messages.list.empty());
  EXPECT_EQ(eval(view, std::string("typeof window.") + kSerpNs + "Serp"), "\"undefined\"");
}

}  // namespace
}  // namespace quorvel::verdict::test
