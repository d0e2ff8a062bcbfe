// Script evaluation: replies, scripts held back until the first commit, content worlds, async functions,
// and nothing called after the view is dropped.
#include "e2e_support.h"

#include <algorithm>

namespace quorvel::webview::test {
namespace {

using ScriptsTest = ViewTest;

// A reply is the JSON text of the script's value. undefined gives an empty string, as do a thrown
// error and a script that does not parse, so an empty reply does not say which it was; null gives
// the text null.
TEST_F(ScriptsTest, RepliesAreJsonTextOrEmpty) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_html(page("Home"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  const std::pair<const char*, const char*> cases[] = {
      {"document.title", "\"Home\""},
      {"1 + 1", "2"},
      {"true", "true"},
      {"null", "null"},
      {"({a: [1, 'x']})", "{\"a\":[1,\"x\"]}"},
      {"undefined", ""},
      {"throw new Error('no')", ""},
      {"this is not a script", ""},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(eval(view, script), want) << script;
  EXPECT_EQ(*view.url(), "about:blank");
}

TEST_F(ScriptsTest, ScriptsGivenBeforeFirstCommitRunInOrderRightAfterIt) {
  server_.route("/p", {.body = page("P")});
  Events ev;
  std::vector<std::string> order_at_commit;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url(server_.url("/p"));
  WebView view = build(b);
  // Each of the three scripts adds to whatever list it finds, so the final text shows the order
  // they ran in and whether one was lost or ran twice.
  ASSERT_TRUE(view.evaluate_script("window.order = (window.order || []).concat('a');"));
  // The sentinel is moved into the reply's capture, which makes the callback its only owner: watch
  // expires when the last copy of that callback is destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  bool called = false;
  ASSERT_TRUE(view.evaluate_script_with_reply("window.order = (window.order || []).concat('b'); 7",
                                              [s = std::move(sentinel), &called](const std::string&) { called = true; }));
  // The reply of a held-back script is released at once: whatever waits on it is not left hanging.
  EXPECT_TRUE(watch.expired());
  // The empty world name stands for the page's own world; in another world this script would start
  // a list of its own and c would be missing.
  ASSERT_TRUE(view.evaluate_script_in_world("", "window.order = (window.order || []).concat('c');", {}));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_EQ(eval(view, "JSON.stringify(window.order)"), "\"[\\\"a\\\",\\\"b\\\",\\\"c\\\"]\"");
  EXPECT_FALSE(called);
  // After the commit scripts run at once, with their replies.
  EXPECT_EQ(eval(view, "window.order.length"), "3");
}

TEST_F(ScriptsTest, HeldBackScriptsWaitPastAFailedFirstLoad) {
  server_.route("/ok", {.body = page("Ok")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url("http://127.0.0.1:9/refused");  // port 9: nothing there
  WebView view = build(b);
  // The failed load must not use up the held-back script. It has to run once /ok commits, in that
  // page, as the last check shows by reading window.ran there.
  ASSERT_TRUE(view.evaluate_script("window.ran = 'yes';"));
  ASSERT_TRUE(wait_until([&] { return ev.has(3) || ev.has(1); })) << ev.text();
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/ok")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  EXPECT_EQ(eval(view, "window.ran"), "\"yes\"");
}

TEST_F(ScriptsTest, ContentWorldsAreSeparate) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .add_user_script({"window.fromWorld = 'w';", true, "quorvel-tools"})
      .add_user_script({"window.fromPage = 'p';", true, ""})
      .set_html(page("W"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  // User scripts of both worlds have run, yet neither world sees the other's global; typeof turns
  // the missing one into the word undefined.
  EXPECT_EQ(eval(view, "typeof window.fromWorld + ' ' + window.fromPage"), "\"undefined p\"");
  // The callback holds a share of got, so a reply that comes after a failed check has left the
  // test still has somewhere to write.
  auto got = std::make_shared<std::optional<std::string>>();
  ASSERT_TRUE(view.evaluate_script_in_world("quorvel-tools", "window.fromWorld + ' ' + typeof window.fromPage",
                                            [got](const std::string& r) { *got = r; }));
  ASSERT_TRUE(wait_until([&] { return got->has_value(); }));
  EXPECT_EQ(**got, "\"w undefined\"");
}

TEST_F(ScriptsTest, AScriptWithAnAllowListRunsOnlyInDocumentsAtItsAddresses) {
  struct Case {
    const char* address;
    bool runs;
  };
  const Case cases[] = {
      {"https://a.test/only/page", true},
      {"http://a.test/only/", true},
      {"https://sub.b.test/any?x=1", true},
      {"https://b.test/", true},
      {"https://a.test/other/only/page", false},
      {"https://c.test/", false},
  };
  for (const Case& c : cases) {
    Events ev;
    WebViewBuilder b;
    UserScript listed{"window.listed = 'yes';", true, ""};
    // The first pattern needs the path to begin with /only/, so /other/only/page is out. The
    // second takes b.test itself as well as its sub-domains.
    listed.allow_list = {"*://*/only/*", "*://*.b.test/*"};
    // The second script has no list and must run in each case: it proves that scripts are injected
    // there at all, so a missing window.listed is the list's doing.
    b.set_load_event_handler(ev.handler()).add_user_script(std::move(listed)).add_user_script({"window.everywhere = 'yes';", true, ""});
    WebView view = build(b);
    // The HTML is loaded under the given address, so nothing has to answer at these hosts.
    ASSERT_TRUE(view.load_alternate_html(page("A"), c.address));
    ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << c.address;
    EXPECT_EQ(eval(view, "typeof window.listed + ' ' + window.everywhere"), c.runs ? "\"string yes\"" : "\"undefined yes\"")
        << c.address;
  }
}

TEST_F(ScriptsTest, AsyncFunctionsSettleOnce) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_html(page("A"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  std::vector<base::Result<std::string>> results;
  ASSERT_TRUE(view.call_async_script("return await new Promise(r => setTimeout(() => r({ok: 5}), 10));", "",
                                     [&](base::Result<std::string> r) { results.push_back(std::move(r)); }));
  ASSERT_TRUE(view.call_async_script("throw new Error('broken');", "",
                                     [&](base::Result<std::string> r) { results.push_back(std::move(r)); }));
  ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
  // Two results are in; the pause leaves room for a third, which a call settling twice would add.
  settle(std::chrono::milliseconds(200));
  ASSERT_EQ(results.size(), 2u);
  // Either may settle first: on a busy machine the second call can reach the page after the first's timer.
  auto failed = std::find_if(results.begin(), results.end(), [](const auto& r) { return !r; });
  auto settled = std::find_if(results.begin(), results.end(), [](const auto& r) { return bool(r); });
  ASSERT_NE(failed, results.end());
  ASSERT_NE(settled, results.end());
  EXPECT_NE(failed->error().to_string().find("broken"), std::string::npos) << failed->error().to_string();
  EXPECT_EQ(**settled, "{\"ok\":5}");
}

TEST_F(ScriptsTest, NothingIsCalledAfterTheViewIsDropped) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_html(page("Drop"));
  auto view = std::make_unique<WebView>(build(b));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  // One copy goes into the first callback and the original is moved into the second, so watch
  // expires only when both have been destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  bool called = false;
  // The promise takes 300 ms and the view is dropped right after the two calls, so this one is
  // still unsettled then.
  ASSERT_TRUE(view->evaluate_script_with_reply("new Promise(r => setTimeout(() => r(1), 300))",
                                               [s = sentinel, &called](const std::string&) { called = true; }));
  ASSERT_TRUE(view->call_async_script("return 1;", "", [s = std::move(sentinel), &called](base::Result<std::string>) {
    called = true;
  }));
  view.reset();
  EXPECT_TRUE(wait_until([&] { return watch.expired(); }));
  settle();
  EXPECT_FALSE(called);
}

TEST_F(ScriptsTest, DroppingBeforeFirstCommitDiscardsHeldBackScripts) {
  server_.route("/late", {.hang = true});
  WebViewBuilder b;
  b.set_url(server_.url("/late"));
  auto view = std::make_unique<WebView>(build(b));
  // The route hangs, so nothing commits and the script is still held back when the view goes.
  ASSERT_TRUE(view->evaluate_script("window.x = 1;"));
  view.reset();
  settle(std::chrono::milliseconds(300));
  SUCCEED();  // nothing to run them in; no crash, no call
}

}  // namespace
}  // namespace quorvel::webview::test
