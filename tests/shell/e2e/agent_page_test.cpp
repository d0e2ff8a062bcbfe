// The agent's page operations in a real "--agent" browser, driven over /v1 against fixture pages: snapshots
// and refs, clicks that navigate or open tabs, typing, keys and options, viewport and full-page
// screenshots (stitched and restored), page scripts, the page ruler, the report, the access rule, and the
// native click on a display of the browser's own.
#include "base/base64.h"
#include "image/png.h"
#include "shell/e2e/agent_e2e_fixture.h"

namespace quorvel::shell::test {
namespace {

std::string ref_on_line(const std::string& snapshot, const std::string& text) {
  const auto at = snapshot.find(text);
  if (at == std::string::npos) return "";
  const auto start = snapshot.rfind('\n', at);
  const auto ref = snapshot.find("[ref=", start == std::string::npos ? 0 : start);
  return ref == std::string::npos ? "" : snapshot.substr(ref + 5, snapshot.find(']', ref) - ref - 5);
}

struct AgentPageE2e : AgentBrowserE2e {
  void start(bool own_display = false, std::vector<std::string> args = {}) {
    server.route("/form", [](const qt::HttpRequest&) {
      return html("<title>Form</title><body>"
                  "<a id=next href='/next'>Next page</a> <a id=pop href='/next' target=_blank>Pop up</a>"
                  "<button id=press onclick=\"window.pressed=(window.pressed||0)+1\">Press me</button>"
                  "<form id=f onsubmit='event.preventDefault(); window.submits=(window.submits||0)+1'>"
                  "<input id=q name=q value=old></form>"
                  "<select id=pick><option value=a>Apple</option><option value=b>Banana</option></select>"
                  "</body>");
    });
    server.route("/next", [](const qt::HttpRequest&) { return html("<title>Next</title><p>next page</p>"); });
    server.route("/login", [](const qt::HttpRequest&) {
      return html("<title>Sign in</title><form><input name=u><input type=password name=p></form>");
    });
    // A page three viewports tall with a fixed red header; the test scrolls it to 123 first.
    server.route("/long", [](const qt::HttpRequest&) {
      return html("<title>Long</title><body style='margin:0;background:#fff'>"
                  "<div id=head style='position:fixed;top:0;left:0;right:0;height:40px;background:rgb(255,0,0)' "
                  "data-keep=1></div><div style='height:3000px'></div></body>");
    });
    // A page that grows whenever it is scrolled.
    server.route("/lazy", [](const qt::HttpRequest&) {
      return html("<title>Lazy</title><body style='margin:0'><div id=grow style='height:2400px'></div><script>"
                  "addEventListener('scroll', () => { grow.style.height = (grow.offsetHeight + 500) + 'px'; });"
                  "</script></body>");
    });
    // Records the first click it gets: whether it was trusted and where.
    server.route("/trusted", [](const qt::HttpRequest&) {
      return html("<title>Trusted</title><body style='margin:0'>"
                  "<button id=t style='position:absolute;left:100px;top:100px;width:200px;height:80px' "
                  "onclick=\"window.seen={trusted:event.isTrusted,x:event.clientX,y:event.clientY}\">Target</button></body>");
    });
    launch(own_display, std::move(args));
  }
  uint64_t open_tab(const std::string& path) {
    base::json opened = result("open", {{"url", server.url(path)}});
    // A tab already known to be restricted (a sign-in page whose report came before the answer) keeps its
    // address from the agent.
    if (opened.value("restricted", false)) EXPECT_FALSE(opened.contains("url")) << opened;
    else EXPECT_EQ(opened.value("url", ""), server.url(path)) << opened;
    return opened.value("tab", uint64_t{0});
  }
  base::json evaluate(uint64_t tab, const std::string& expression) {
    base::json answer = api("evaluate", {{"tab", tab}, {"expression", expression}});
    EXPECT_EQ(answer.value("ok", false), true) << expression << ": " << answer;
    return answer.is_object() ? answer.value("result", base::json()) : base::json();
  }
  std::string snapshot_text(uint64_t tab) { return result("snapshot", {{"tab", tab}}).value("snapshot", ""); }
};

TEST_F(AgentPageE2e, SnapshotsAndActionsReachThePage) {
  start();
  const uint64_t tab = open_tab("/form");
  const std::string text = snapshot_text(tab);
  base::json pressed = result("click", {{"tab", tab}, {"ref", ref_on_line(text, "Press me")}});
  EXPECT_EQ(pressed.value("readiness", ""), "observed") << pressed;
  EXPECT_EQ(pressed.value("navigation_pending", true), false);
  EXPECT_EQ(pressed["page"].value("navigated", true), false);
  // A native click can be answered before the page has run its handler: wait for the page to say so.
  EXPECT_TRUE(eventually([&] { return evaluate(tab, "window.pressed") == 1; }));

  base::json typed = result("type", {{"tab", tab}, {"ref", ref_on_line(text, "\"q\"")}, {"text", " more"}, {"clear", false}});
  EXPECT_EQ(typed.value("typed_into", ""), "textbox \"q\"") << typed;
  EXPECT_EQ(evaluate(tab, "document.getElementById('q').value"), "old more");
  base::json selected = result("select", {{"tab", tab}, {"ref", ref_on_line(text, "combobox")}, {"values", "Banana"}});
  EXPECT_EQ(selected["selected"], base::json::array({"Banana"})) << selected;
  EXPECT_EQ(api("select", {{"tab", tab}, {"ref", ref_on_line(text, "combobox")}, {"values", "Cherry"}})["error"],
            "No option matches Cherry. Options: \"Apple\", \"Banana\"");

  base::json popped = result("click", {{"tab", tab}, {"ref", ref_on_line(text, "Pop up")}});
  ASSERT_TRUE(popped["opened_tabs"].is_array()) << popped;
  EXPECT_EQ(popped["opened_tabs"].size(), 1u);
  base::json moved = result("click", {{"tab", tab}, {"ref", ref_on_line(text, "Next page")}});
  EXPECT_EQ(moved.value("readiness", ""), "navigation_complete") << moved;
  EXPECT_EQ(moved["page"].value("navigated", false), true);
  // The report's title is the tab's, which the engine may name a moment after the load ends: the page is read.
  EXPECT_NE(moved["page"].value("url", "").find("/next"), std::string::npos) << moved;
  EXPECT_EQ(evaluate(tab, "document.title"), "Next");
  EXPECT_EQ(api("click", {{"tab", tab}, {"ref", ref_on_line(text, "Press me")}})["error"],
            "No element with ref " + ref_on_line(text, "Press me") + ". Take a new snapshot; the page may have changed.");

  // Page scripts: a value, a failure outcome, and the evaluate cap.
  base::json ran = result("run_script", {{"tab", tab}, {"script", "return document.title + args.n"}, {"args", {{"n", 1}}}});
  EXPECT_EQ(ran.value("ok", false), true) << ran;
  EXPECT_EQ(ran.value("value", ""), "Next1");
  base::json failed = result("run_script", {{"tab", tab}, {"script", "return () => 1"}});
  EXPECT_EQ(failed.value("error", ""), "Script must return a JSON value.");
  base::json huge = result("evaluate", {{"tab", tab}, {"expression", "'x'.repeat(500000)"}});
  EXPECT_EQ(huge.value("chars", 0), 500002);
  EXPECT_EQ(huge.value("truncated", false), true);

  // A script that never yields: the service gives up after its limit plus one second and aborts it.
  base::json busy = api("run_script", {{"tab", tab}, {"script", "const end = Date.now() + 4000; while (Date.now() < end) {} return 1"},
                                       {"timeout_ms", 500}});
  EXPECT_EQ(busy.value("ok", true), false) << busy;
}

TEST_F(AgentPageE2e, ScreenshotsDesignReportAndAccess) {
  start();
  const uint64_t tab = open_tab("/long");
  base::json shot = result("screenshot", {{"tab", tab}});
  EXPECT_EQ(shot.value("format", ""), "png");
  EXPECT_GT(shot.value("width", 0), 100);
  auto bytes = base::base64_decode(shot.value("data", ""));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(image::decode_png(*bytes));

  evaluate(tab, "(scrollTo(0, 123), 1)");
  const base::json style_before = evaluate(tab, "document.getElementById('head').style.cssText");
  base::json full = result("screenshot", {{"tab", tab}, {"full_page", true}, {"max_width", 8192}, {"max_height", 8192},
                                         {"max_bytes", 8388608}});
  ASSERT_TRUE(full.contains("data")) << full;
  auto page = image::decode_png(*base::base64_decode(full.value("data", "")));
  ASSERT_TRUE(page);
  EXPECT_GE(page->height, 3000);
  int red_rows = 0;
  for (int y = 0; y < page->height; ++y) {
    const uint8_t* p = page->pixels.data() + (static_cast<std::size_t>(y) * page->width + 10) * 4;
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++red_rows;
  }
  EXPECT_GE(red_rows, 38) << "the fixed header is in the image";
  EXPECT_LE(red_rows, 42 * 2) << "and only once";
  EXPECT_EQ(evaluate(tab, "scrollY"), 123) << "the scroll position is restored";
  EXPECT_EQ(evaluate(tab, "document.getElementById('head').style.cssText"), style_before);

  const uint64_t lazy = open_tab("/lazy");
  // A page that grows as it is scrolled is drawn whole, without scrolling it, so it does not grow.
  base::json lazy_shot = result("screenshot", {{"tab", lazy}, {"full_page", true}});
  ASSERT_TRUE(lazy_shot.contains("data")) << lazy_shot;
  EXPECT_EQ(evaluate(lazy, "grow.offsetHeight"), 2400);
  EXPECT_EQ(evaluate(lazy, "scrollY"), 0);

  // The ruler with the real bridge: a ref inspected, then stale after a navigation.
  const uint64_t form = open_tab("/form");
  base::json snap = result("snapshot", {{"tab", form}});
  const std::string ref = ref_on_line(snap.value("snapshot", ""), "Press me");
  base::json inspected = result("design", {{"tab", form}, {"op", "inspect"}, {"ref", ref}, {"_request_id", "r1"}});
  EXPECT_FALSE(inspected.contains("code")) << inspected;
  EXPECT_EQ(inspected["document_id"], snap["document_id"]);
  EXPECT_EQ(inspected["tab"], form);
  result("reload", {{"tab", form}});
  EXPECT_EQ(result("design", {{"tab", form}, {"op", "inspect"}, {"ref", ref}}).value("code", ""), "STALE_REF");

  const uint64_t login = open_tab("/login");
  ASSERT_TRUE(eventually([&] { return api("snapshot", {{"tab", login}}).value("ok", true) == false; }));
  for (const char* op : {"snapshot", "evaluate", "screenshot", "design"}) {
    const std::string error = api(op, {{"tab", login}, {"expression", "1"}}).value("error", "");
    EXPECT_NE(error.find("is a sign-in page."), std::string::npos) << op << ": " << error;
  }
  base::json report = result("report", {{"tab", login}});
  EXPECT_TRUE(report.contains("gate")) << report;
  base::json fresh = result("report", {{"tab", tab}});
  EXPECT_TRUE(fresh.contains("gate")) << fresh;
}

TEST_F(AgentPageE2e, ClicksAreNativeOnlyInAShownActiveWindow) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  start(true);
  const uint64_t tab = open_tab("/trusted");
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display->name();
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowactivate", "--sync", xid}, o);
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  const std::string ref = ref_on_line(snapshot_text(tab), "Target");
  base::json clicked;
  // The window manager-less display activates the window when it maps; wait for the page to see a click.
  ASSERT_TRUE(eventually([&] {
    evaluate(tab, "window.seen = null");
    clicked = result("click", {{"tab", tab}, {"ref", ref}});
    return clicked.value("input", "") == "native";
  })) << clicked;
  ASSERT_TRUE(eventually([&] { return evaluate(tab, "window.seen || null").is_object(); }));
  EXPECT_EQ(result("status").value("window_focused", false), true) << "the window in front holds the keys";
  base::json seen = evaluate(tab, "window.seen");
  EXPECT_EQ(seen["trusted"], true) << seen;
  EXPECT_NEAR(seen["x"].get<double>(), 200, 3);
  EXPECT_NEAR(seen["y"].get<double>(), 140, 3);

  // In a background tab the same click is the page's own.
  const uint64_t front = open_tab("/trusted");
  ASSERT_NE(front, tab);
  base::json background = result("click", {{"tab", tab}, {"ref", ref}});
  EXPECT_EQ(background.value("input", ""), "dom") << background;
  (void)front;
}

// A headless browser's display is its own: the click there is a person's, trusted, at the element.
TEST_F(AgentPageE2e, HeadlessClicksAreTrusted) {
  start(false, {"--headless"});
  const uint64_t tab = open_tab("/trusted");
  base::json clicked = result("click", {{"tab", tab}, {"ref", ref_on_line(snapshot_text(tab), "Target")}});
  EXPECT_EQ(clicked.value("input", ""), "native") << clicked;
  ASSERT_TRUE(eventually([&] { return evaluate(tab, "window.seen || null").is_object(); }));
  base::json seen = evaluate(tab, "window.seen");
  EXPECT_EQ(seen["trusted"], true) << seen;
  EXPECT_NEAR(seen["x"].get<double>(), 200, 3);
  EXPECT_NEAR(seen["y"].get<double>(), 140, 3);
  base::json status = result("status");
  EXPECT_EQ(status.value("window_focused", true), false) << status;
  EXPECT_EQ(status.value("window_visible", true), false);
}

}  // namespace
}  // namespace quorvel::shell::test
