// The chrome web view in a real WebKitGTK view: which frames' messages reach the loop and up to what size,
// which navigations it refuses; and the WebKit glue (awaited page scripts, the user agent, clearing cached
// data while cookies stay).
#include <algorithm>
#include <optional>
#include <string>

#include "shell/core/chrome_queue.h"
#include "shell/core/chrome_view.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_loop.h"
#include "shell/core/glue.h"
#include "webview/e2e/e2e_support.h"

// After the test headers: Xlib defines macros (None, Status, Bool) that clash with them.
#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::shell {
namespace {

using webview::test::wait_until;

// Runs the chrome in a real web view and checks what crosses between page and browser. A test
// builds the chrome from its own HTML or, without it, from the rendered page. Messages the page
// posts reach ctx, whose observer copies them into bodies, and the tests poll that list. The other
// way, messages posted inside run_entry go out through eval_in_chrome, which a test sets first,
// and eval reads the page's state back as JSON text. Tests of the rendered page wait for its
// "ready" command before they send it anything.
class ChromeViewTest : public webview::test::ViewTest {
 protected:
  // Declared before loop, which is built from it, so that it is destroyed after loop.
  BrowserContext ctx;
  std::unique_ptr<EventLoop> loop;
  std::vector<std::string> bodies;
  webview::WebContext context;

  void SetUp() override {
    ViewTest::SetUp();
    loop = std::make_unique<EventLoop>(ctx);
    // The body arrives as a borrowed view, so a copy is stored. The tests read bodies long after
    // the call has returned.
    ctx.observe_command = [this](std::string_view body) { bodies.emplace_back(body); };
    // Commands are recorded by the observer above and have no further effect here, so a test sees
    // what the page sent without the browser acting on it.
    ctx.handlers.ui_command = [](BrowserContext&, base::json&) {};
  }
  // `html` in place of the rendered chrome page; without it, that page.
  ChromeWebView build_chrome(std::optional<std::string> html) {
    auto chrome = build_chrome_webview(window(), context, loop->proxy(0),
                                       ChromeViewOptions{.width = 800, .height = 600, .html = std::move(html)});
    EXPECT_TRUE(chrome) << chrome.error().to_string();
    return std::move(*chrome);
  }
};

// The page posts a message of exactly 1,000,000 bytes, one a byte longer, and one from each of two
// sub-frames. pad(n) wraps its run of letters in 18 bytes of JSON, 16 before and 2 after, so
// pad(1000000) holds 999,982 letters and is 1,000,000 bytes long.
TEST_F(ChromeViewTest, OnlyTheChromeDocumentItselfIsHeardUpToAMillionBytes) {
  std::string html = R"(<!doctype html><body>
<iframe sandbox="allow-scripts" srcdoc="<script>window.webkit.messageHandlers.ipc.postMessage('{&quot;cmd&quot;:&quot;from-sandbox&quot;}')</script>"></iframe>
<iframe srcdoc="<script>window.webkit.messageHandlers.ipc.postMessage('{&quot;cmd&quot;:&quot;from-srcdoc&quot;}')</script>"></iframe>
<script>
const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
const pad = (n) => '{"cmd":"x","p":"' + 'a'.repeat(n - 18) + '"}';
post(pad(1000000));
post(pad(1000001));
setTimeout(() => post('{"cmd":"done"}'), 800);
</script></body>)";
  auto chrome = build_chrome(html);
  testing::internal::CaptureStderr();
  // The page sends "done" 800 ms after its script ran, which gives the frames time to load and
  // post. Their messages would then already stand in bodies and make the count below wrong.
  ASSERT_TRUE(wait_until([&] { return !bodies.empty() && bodies.back() == R"({"cmd":"done"})"; }));
  testing::internal::GetCapturedStderr();
  // Two are left of the five posted: the one at the limit and "done".
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].size(), 1'000'000u);
  for (const auto& b : bodies) EXPECT_FALSE(b.contains("from-")) << "a sub-frame's message was taken: " << b;
}

// The page tries to leave after 100 ms and posts "still" after 900 ms. Had the navigation gone
// through, the document and its second timer would be gone, so the message shows that the first
// document is still running.
TEST_F(ChromeViewTest, WebNavigationsAreRefused) {
  server_.route("/elsewhere", {.body = "<p>elsewhere</p>"});
  auto chrome = build_chrome("<!doctype html><script>setTimeout(() => { location.href = " +
                             base::json(server_.url("/elsewhere")).dump() +
                             "; }, 100); setTimeout(() => window.webkit.messageHandlers.ipc.postMessage('{\"cmd\":\"still\"}'), 900);</script>");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(wait_until([&] { return !bodies.empty(); }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bodies[0], R"({"cmd":"still"})");
  // The refusal comes before any request: the server has not been contacted at all, not merely had
  // its answer dropped.
  EXPECT_TRUE(server_.seen().empty());
  EXPECT_EQ(chrome.view->url().value_or(""), "about:blank");
}

TEST_F(ChromeViewTest, AwaitedPageScriptsUserAgentAndCachedData) {
  server_.route("/page", {.body = "<p>page</p>", .headers = {{"Set-Cookie", "keep=1; Max-Age=3600; Path=/"}}});
  webview::WebViewBuilder builder;
  // Declared before the view, whose load handler writes to it by reference, so it outlives the
  // view.
  bool finished = false;
  builder.set_url(server_.url("/page")).set_load_event_handler([&](webview::LoadEvent e, const std::string&) {
    if (e == webview::LoadEvent::Finished) finished = true;
  });
  auto view = build(builder);
  ASSERT_TRUE(wait_until([&] { return finished; }));
  // The answer is JSON text with one key: "ok" with the value, or "err" with the message. A
  // promise is awaited first, undefined becomes null, and a thrown string serves as its own
  // message.
  struct Case {
    std::string script;
    std::string answer;
  } cases[] = {
      {"1 + 1", R"({"ok":2})"},
      {"undefined", R"({"ok":null})"},
      {"Promise.resolve('x')", R"({"ok":"x"})"},
      {"(async () => { throw new Error('bad') })()", R"({"err":"bad"})"},
      {"(() => { throw 'plain' })()", R"({"err":"plain"})"},
  };
  for (const auto& c : cases) {
    // Empty until the callback has run, which tells "no answer yet" from an answer that reports an
    // error.
    std::optional<base::Result<std::string>> got;
    int calls = 0;
    call_async_js_in_page(view, c.script, [&](base::Result<std::string> r) {
      got = std::move(r);
      ++calls;
    });
    ASSERT_TRUE(wait_until([&] { return got.has_value(); })) << c.script;
    // A script that throws still counts as a successful call: its error travels inside the JSON
    // text, not as the Result's error.
    ASSERT_TRUE(*got) << got->error().to_string();
    EXPECT_EQ(**got, c.answer) << c.script;
    EXPECT_EQ(calls, 1);
  }
  // Without a custom agent the product name is appended to the engine's own string. The expected
  // ending includes a closing quote because eval returns the string as JSON.
  apply_custom_user_agent(view, std::nullopt);
  auto ua = eval(view, "navigator.userAgent");
  EXPECT_TRUE(ua.ends_with(" Quorvel/0.2.36\"")) << ua;
  EXPECT_NE(ua.find("AppleWebKit/"), std::string::npos) << "WebKitGTK's own agent is kept in front";

  EXPECT_EQ(eval(view, "document.cookie"), "\"keep=1\"");
  // Stays empty until the callback reports, so the wait ends on a failure too and the flag is
  // checked afterwards.
  std::optional<bool> cleared;
  clear_website_data(view, [&](bool ok) { cleared = ok; });
  ASSERT_TRUE(wait_until([&] { return cleared.has_value(); }));
  EXPECT_TRUE(*cleared);
  // Cleared before the reload; otherwise the wait would end at once on the first load's Finished
  // event.
  finished = false;
  ASSERT_TRUE(view.reload());
  ASSERT_TRUE(wait_until([&] { return finished; }));
  EXPECT_EQ(eval(view, "document.cookie"), "\"keep=1\"") << "cookies survive clearing cached data";
}

// A "tabs" message of `count` tabs, the first one shown.
std::string strip_of(int count) {
  base::json tabs = base::json::array();
  // Ids count from 1 to match the active tab, and the second tab is marked as loading, so a strip
  // of one tab has none loading.
  for (int i = 1; i <= count; ++i)
    tabs.push_back({{"id", i}, {"title", "Page " + std::to_string(i)}, {"host", "site" + std::to_string(i) + ".test"},
                    {"url", "https://site" + std::to_string(i) + ".test/"}, {"loading", i == 2}});
  return base::json{{"type", "tabs"}, {"active", 1}, {"groups", base::json::array()}, {"tabs", tabs}}.dump();
}

// The tab rail's height is the column's, never its rows': a few rows sit at its top, hundreds scroll inside
// it, and the filter switch below stays on screen, in each look the chrome can take.
TEST_F(ChromeViewTest, TabRailTakesTheColumnsHeightAndScrollsItsRows) {
  auto chrome = build_chrome(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return std::ranges::find(bodies, R"({"cmd":"ready"})") != bodies.end(); }));
  auto& view = *chrome.view;
  // Measures the rail in one script and returns a JSON string. The first row is measured at the
  // top, then the rail is scrolled to its end to find the new-tab button, then back to 0 so that
  // the next probe starts from the top. The small tolerances absorb fractional pixels; the 8 in
  // "fills" is the gap between the rail and the filter switch.
  const std::string probe = R"((() => {
    const r = document.getElementById('sbTabs'), toggle = document.getElementById('blockToggle').getBoundingClientRect();
    const box = r.getBoundingClientRect(), rows = [...r.querySelectorAll('.tab-item')], first = rows[0].getBoundingClientRect();
    r.scrollTop = r.scrollHeight;
    const add = r.querySelector('.tab-new').getBoundingClientRect();
    r.scrollTop = 0;
    return JSON.stringify({rows: rows.length, scrolls: r.scrollHeight > r.clientHeight + 1,
      fills: box.height > 0 && Math.abs(toggle.top - 8 - box.bottom) < 1.5 && toggle.bottom <= innerHeight + 0.5,
      first: Math.abs(first.top - box.top) < 0.5 && Math.round(first.height) === 32 && first.left >= box.left - 0.5 && first.right <= box.right + 0.5,
      add: add.height > 0 && add.top >= box.top - 0.5 && add.bottom <= box.bottom + 0.5});
  })())";
  // The attributes are a JavaScript object literal, pasted as it stands into the script that sets
  // them on the root element.
  struct Look {
    const char* name;
    const char* attributes;
  } looks[] = {
      {"plain", "{}"},
      {"right to left", R"({"dir": "rtl"})"},
      {"compact by hand", R"({"data-tab-style": "compact"})"},
      {"compact canvas, read pane left", R"({"data-canvas-tabs": "compact", "data-canvas-panel": "left"})"},
      {"right to left, read pane right", R"({"dir": "rtl", "data-canvas-panel": "right"})"},
      {"streaming", R"({"data-streaming": "on"})"},
  };
  // One row fits easily, while 200 rows of 32 px need at least 6400 px in a view 600 px high, so
  // the two counts fall on either side of the scrolling limit.
  for (int count : {1, 200}) {
    eval(view, "window.quorvel.receive(" + strip_of(count) + "), 0");
    for (const auto& look : looks) {
      // Attributes that a look does not name are removed, so nothing of the look before it stays
      // on the root element.
      eval(view, std::string("(() => { const h = document.documentElement, set = ") + look.attributes +
                     "; for (const a of ['dir', 'data-tab-style', 'data-canvas-tabs', 'data-canvas-panel', 'data-streaming'])"
                     " if (a in set) h.setAttribute(a, set[a]); else h.removeAttribute(a); return 0; })()");
      // Parsed twice: eval gives the result as JSON, which here is a string that itself holds the
      // probe's JSON. The first parse does not throw on bad text, so the check below can show what
      // came back.
      auto reply = base::json::parse(eval(view, probe), nullptr, false);
      ASSERT_TRUE(reply.is_string()) << reply.dump();
      auto got = base::json::parse(reply.get<std::string>());
      SCOPED_TRACE(std::string(look.name) + ", " + std::to_string(count) + " tabs: " + got.dump());
      EXPECT_EQ(got["rows"], count);
      EXPECT_EQ(got["scrolls"], count == 200) << "hundreds of rows scroll inside the rail, a few do not";
      EXPECT_TRUE(got["fills"]) << "the rail reaches down to the filter switch, which stays on screen";
      EXPECT_TRUE(got["first"]) << "the first row sits at the rail's top at its own height";
      EXPECT_TRUE(got["add"]) << "the new-tab button is reached by scrolling the rail";
    }
  }
}


// One entry's messages reach the real chrome page in one script, in order, each as the browser wrote it:
// a handler that throws stops neither the other handlers nor the later messages, and text that a JSON
// reader and a script parser could read apart (line separators, escapes, astral characters) arrives as sent.
TEST_F(ChromeViewTest, AnEntrysMessagesArriveInOrderAsWritten) {
  auto chrome = build_chrome(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return std::ranges::find(bodies, R"({"cmd":"ready"})") != bodies.end(); }));
  auto& view = *chrome.view;
  // Gives the posts below their way into the page. It refers to this test's view, so it may be
  // used only while chrome is alive.
  ctx.eval_in_chrome = [&view](std::string s) { (void)view.evaluate_script(std::move(s)); };
  // Two handlers for one type: the first throws on message 2, the second records what it gets.
  // Three recorded messages therefore show that the throw stopped neither the second handler nor
  // message 3.
  eval(view, "window.__seen = []; Quorvel.on('probe', (m) => { if (m.n === 2) throw new Error('probe'); });"
             " Quorvel.on('probe', (m) => { window.__seen.push(m); }); 0");
  // The compiler turns these escapes into the characters themselves. In the raw string of message
  // 3 they stay JSON escapes, with the last character as the surrogate pair d83d, de00, so the
  // same text is sent in two spellings.
  const std::string text = "a\u2028b\u2029c \"quoted\" \\ </script> \u00e9\u4e2d\U0001F600";
  run_entry(ctx, [&] {
    post_to_chrome(ctx, base::json{{"type", "probe"}, {"n", 1}, {"text", text}});
    post_text_to_chrome(ctx, "probe", R"({"type":"probe","n":2})");
    post_text_to_chrome(ctx, "probe",
                        R"({"type":"probe","n":3,"text":"a\u2028b\u2029c \"quoted\" \\ <\/script> \u00e9\u4e2d\ud83d\ude00"})");
  });
  // Scripts sent through eval_in_chrome are not waited for, so the count is polled before the
  // contents are read.
  ASSERT_TRUE(wait_until([&] { return eval(view, "window.__seen.length") == "3"; }));
  auto seen = base::json::parse(eval(view,
                                     "JSON.stringify(window.__seen.map((m) => [m.n, m.text || null]))"));
  ASSERT_TRUE(seen.is_string());
  EXPECT_EQ(base::json::parse(seen.get<std::string>()),
            (base::json{{1, text}, {2, nullptr}, {3, text}}));
}

// The page runtime keeps tab icons that are images only, and a "reset" replaces them all; at most three
// notices are shown, the oldest going first, and an error notice stays after an ordinary one has gone.
TEST_F(ChromeViewTest, IconCacheAndNoticeLimits) {
  auto chrome = build_chrome(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return std::ranges::find(bodies, R"({"cmd":"ready"})") != bodies.end(); }));
  auto& view = *chrome.view;
  ctx.eval_in_chrome = [&view](std::string s) { (void)view.evaluate_script(std::move(s)); };
  // Records the favicon the page runtime has put on each tab. The messages sent below carry just
  // an icon key, so the value recorded comes from the runtime's lookup.
  eval(view, "window.__icons = []; Quorvel.on('tab', (m) => window.__icons.push(m.tab.favicon)); 0");
  const std::string png = "data:image/png;base64,iVBORw0KGgo";
  // Looks keys up through the page: it empties the record, posts one "tab" message per key and
  // waits for as many entries. Results keep the order of the keys, with null for a key that has no
  // icon.
  auto favicons = [&](std::vector<std::string> keys) {
    eval(view, "window.__icons = []; 0");
    run_entry(ctx, [&] {
      for (const auto& k : keys) post_to_chrome(ctx, base::json{{"type", "tab"}, {"tab", {{"id", 1}, {"icon", k}}}});
    });
    EXPECT_TRUE(wait_until([&] { return eval(view, "window.__icons.length") == std::to_string(keys.size()); }));
    return base::json::parse(base::json::parse(eval(view, "JSON.stringify(window.__icons)")).get<std::string>());
  };
  // Of the three entries, "a" is an image data URL, "b" a web address and "c" a number; the lookup
  // then finds "a" alone.
  run_entry(ctx, [&] {
    post_to_chrome(ctx, base::json{{"type", "icons"}, {"reset", false},
                                   {"icons", {{"a", png}, {"b", "https://icons.test/b.png"}, {"c", 7}}}});
  });
  EXPECT_EQ(favicons({"a", "b", "c"}), (base::json{png, nullptr, nullptr}));
  run_entry(ctx, [&] { post_to_chrome(ctx, base::json{{"type", "icons"}, {"reset", true}, {"icons", {{"d", png}}}}); });
  EXPECT_EQ(favicons({"a", "d"}), (base::json{nullptr, png})) << "a reset empties the cache first";

  // The pointer rests far from the notices: hovering one would hold its countdown.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // With no source window the move is unconditional, and the root window makes 4000, 4000 screen
    // coordinates. X keeps the pointer on the screen, so on a smaller one it stops at the lower
    // right corner.
    XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, 4000, 4000);
    // Waits until the X server has handled the move, before the first notice appears.
    XSync(dpy, False);
  }
  // Lists the notices from first to last, with "!" before an error. Those already marked as
  // leaving are left out, though their elements are still in the document.
  const std::string shown = "JSON.stringify([...document.querySelectorAll('#toastRoot .toast:not(.leaving)')].map("
                            "(n) => (n.classList.contains('error') ? '!' : '') + n.querySelector('.toast-text').textContent))";
  auto toasts = [&] { return base::json::parse(base::json::parse(eval(view, shown)).get<std::string>()); };
  run_entry(ctx, [&] {
    for (const char* text : {"one", "two", "three", "four"}) post_toast(ctx, text, "info");
  });
  ASSERT_TRUE(wait_until([&] { return toasts() == base::json{"two", "three", "four"}; })) << toasts().dump();
  // Clears the notices through their own buttons, and the wait below makes sure that none of them
  // counts towards the next checks.
  eval(view, "document.querySelectorAll('#toastRoot .toast .icon-btn').forEach((b) => b.click()); 0");
  ASSERT_TRUE(wait_until([&] { return toasts().empty(); })) << toasts().dump();
  run_entry(ctx, [&] {
    post_toast(ctx, "stays", "error");
    post_toast(ctx, "goes", "info");
  });
  // Both notices have to be seen first. Otherwise the next wait could succeed before "goes" had
  // been shown at all.
  ASSERT_TRUE(wait_until([&] { return toasts() == base::json{"!stays", "goes"}; })) << toasts().dump();
  ASSERT_TRUE(wait_until([&] { return toasts() == base::json{"!stays"}; })) << toasts().dump();

  // With the read pane collapsed the notices take the top bar's width less 24 px; beside the open pane they
  // keep within its height less 24 px.
  struct Placement {
    // The check is a script that names page elements by their ids as globals. For a sidebar 600 px
    // high, for example, the second one expects a maxHeight of "576px".
    bool collapsed;
    const char* text;
    const char* check;
  };
  const Placement placements[] = {
      {true, "compact", "toastRoot.classList.contains('compact') && Math.round(toastRoot.getBoundingClientRect().width) === topbar.clientWidth - 24"},
      {false, "beside", "!toastRoot.classList.contains('compact') && toastRoot.style.maxHeight === (sidebar.clientHeight - 24) + 'px'"},
  };
  for (const auto& p : placements) {
    eval(view, std::string("Quorvel.sidebar.setCollapsed(") + (p.collapsed ? "true" : "false") + "); 1");
    run_entry(ctx, [&] { post_toast(ctx, p.text, "error"); });
    // The error notice from before may still be shown, so the newest, last in the list, is the one
    // compared.
    ASSERT_TRUE(wait_until([&] { return toasts().back() == std::string("!") + p.text; })) << toasts().dump();
    EXPECT_EQ(eval(view, p.check), "true") << p.text;
  }

  // While the open panel's end lies out of sight the read pane carries "edge"; scrolled to it, not.
  eval(view, "Quorvel.panels.open('settings'); 1");
  // The class is polled, since the page may update it some time after the panel has opened or
  // scrolled.
  EXPECT_TRUE(wait_until([&] { return eval(view, "sidebar.classList.contains('edge')") == "true"; }));
  eval(view, "document.querySelector('#panel-settings > .panel-end').scrollIntoView(); 1");
  EXPECT_TRUE(wait_until([&] { return eval(view, "sidebar.classList.contains('edge')") == "false"; }));
}

}  // namespace
}  // namespace quorvel::shell
