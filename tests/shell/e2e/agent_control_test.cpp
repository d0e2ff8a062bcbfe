// The agent control service in a real "--agent" browser: requests over loopback with the token from
// control.json drive real tabs against a fixture server, settle on real loads, keep private and sign-in
// tabs restricted, and the agent bar's Stop and the Assistants settings, used with real clicks, take control
// away.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "shell/e2e/agent_e2e_fixture.h"

namespace quorvel::shell::test {
namespace {

// Runs each scenario against a freshly started browser: start() sets up the pages and launches,
// the test sends requests through result() or api(), and most checks read the JSON answers.
// result() itself expects an "ok" answer, so refusals are asked for through api(). Tests that need
// screen pixels or clicks call start(true), since the private display exists only then, and
// focused_input() depends on it. State that settles later is polled with eventually(), or awaited
// as a browser message counted from before the action. The tests end with SIGTERM and expect exit
// code 0.
struct AgentControlE2e : AgentBrowserE2e {
  // Launching is the last step, so agent_settings and launch_env have to be filled in before this
  // call; later changes would not reach the browser.
  void start(bool own_display = false) {
    server.route("/one", [](const qt::HttpRequest&) { return html("<title>One</title><p>one</p>"); });
    server.route("/two", [](const qt::HttpRequest&) { return html("<title>Two</title><p>two</p>"); });
    server.route("/login", [](const qt::HttpRequest&) {
      return html("<title>Sign in</title><form><input name=u><input type=password name=p></form>");
    });
    // A green page that tells the server of any element it did not make itself, and that its dialogs did
    // not block it.
    server.route("/watched", [](const qt::HttpRequest&) {
      // The inline script runs while the page is still being parsed, so both dialogs must return
      // before DOMContentLoaded can fire and the observer start. The last fetch depends on alert
      // returning first, and its path carries confirm's answer: false requests /declined.
      return html("<title>Watched</title><style>html,body{margin:0;height:100%;background:#00ff00}</style><script>"
                  "addEventListener('DOMContentLoaded', () => { const own = new Set(document.querySelectorAll('*'));"
                  "new MutationObserver((list) => { for (const m of list) for (const n of m.addedNodes) "
                  "if (n.nodeType === 1 && !own.has(n)) fetch('/foreign'); })"
                  ".observe(document, {childList: true, subtree: true}); });"
                  "alert('hello'); fetch(confirm('go on?') ? '/confirmed' : '/declined');</script>");
    });
    // The attachment header turns a navigation to this address into a download, which gives the
    // tests an address that never replaces the current page.
    server.route("/file.bin", [](const qt::HttpRequest&) {
      auto r = qt::HttpResponse::text(200, std::string(1000, 'x'), "application/octet-stream");
      r.headers.emplace_back("Content-Disposition", "attachment; filename=file.bin");
      return r;
    });
    launch(own_display);
  }
  base::json tab_record(uint64_t id) {
    for (const auto& t : result("tabs"))
      if (t.value("tab", 0u) == id) return t;
    // An unknown tab gives an empty object, so value() calls on the result fall back to their
    // defaults instead of throwing, as they would on null.
    return base::json::object();
  }
  // Real input on the browser's own display, its window focused and the chrome's place on the screen known.
  std::optional<Input> focused_input() {
    // Precondition: the test launched with a display of its own, because display is empty
    // otherwise. Tools started here need DISPLAY set explicitly, as the private display is handed
    // only to the browser's environment.
    qt::ProcessOptions o;
    o.env["DISPLAY"] = display->name();
    auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())}, o);
    // The search prints one window id per line and the first is taken. Empty output means no
    // visible window was found, and the caller gets nullopt to assert on.
    std::string xid = windows.out.substr(0, windows.out.find('\n'));
    if (xid.empty()) return std::nullopt;
    qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
    Input input(display->name());
    if (!input.locate(*b, 30, 700)) return std::nullopt;
    return input;
  }
  // Asks the service anew on each call, so it can be polled. nullopt means that no listed tab is
  // marked active, which differs from any tab id.
  std::optional<uint64_t> active_tab() {
    for (const auto& t : result("tabs"))
      if (t.value("active", false)) return t.value("tab", 0u);
    return std::nullopt;
  }
  // With the discovery flag the answer is an object holding the list under "tabs", not the plain
  // array the other helpers loop over. A missing list gives an empty map, so a polling caller
  // simply tries again.
  std::map<uint64_t, base::json> discovery() {
    std::map<uint64_t, base::json> out;
    base::json listed = result("tabs", {{"discovery", true}});
    if (!listed.contains("tabs")) return out;
    for (const auto& t : listed["tabs"]) out[t["tab"].get<uint64_t>()] = t;
    return out;
  }
};

// Follows one task tab through open, navigate, download and back, then checks what the service
// tells about a sign-in tab and a private tab, and finally which tabs a task's clean-up may close.
// The order matters: once the private tab is active, opening is refused, so the ordinary tabs are
// all made first.
TEST_F(AgentControlE2e, TabsSettleOnRealLoadsAndStayRestrictedWherePrivate) {
  start();
  // The window shows a tab of its own; the task's tab opens behind it (a tab shown in the window is the
  // user's, which task clean-up keeps).
  auto shown = result("open", {{"url", server.url("/two")}});
  ASSERT_EQ(shown.value("url", ""), server.url("/two"));
  const uint64_t shown_tab = shown["tab"].get<uint64_t>();
  auto opened = result("open", {{"url", server.url("/one")}, {"background", true}, {"_task_connection", "task-a"}});
  EXPECT_EQ(opened.value("url", ""), server.url("/one"));
  EXPECT_GE(opened.value("loads", 0), 1) << "open settles on the finished load: " << opened;
  // The default is the failing value: an answer without "loading" reads as true and fails the
  // check rather than passing unnoticed.
  EXPECT_EQ(opened.value("loading", true), false);
  const uint64_t task_tab = opened["tab"].get<uint64_t>();

  auto moved = result("navigate", {{"url", server.url("/two")}, {"tab", task_tab}, {"_task_connection", "task-a"}});
  EXPECT_EQ(moved.value("url", ""), server.url("/two"));
  // The load count must grow past the one from open, which shows that the answer describes the new
  // page. The missing note marks an ordinary navigation, in contrast to the download below.
  EXPECT_GT(moved.value("loads", 0), opened.value("loads", 0)) << moved;
  EXPECT_FALSE(moved.contains("note")) << moved;

  auto download = result("navigate", {{"url", server.url("/file.bin")}, {"tab", task_tab}, {"timeout_ms", 20000}, {"_task_connection", "task-a"}});
  EXPECT_EQ(download.value("note", ""),
            "No new page started loading, so this is still the previous page. The address may be a download, or the "
            "server has not answered yet; check the tab again or call wait_for.")
      << download;
  EXPECT_EQ(download.value("url", ""), server.url("/two"));

  auto before = tab_record(task_tab);
  // Every request of the task names its connection: a request without it would take the tab over.
  auto back = result("back", {{"tab", task_tab}, {"_task_connection", "task-a"}});
  // The download must leave no history entry. The tab went from /one to /two, so one step back is
  // /one; had /file.bin become an entry, the same step would land on /two.
  EXPECT_EQ(back.value("url", ""), server.url("/one")) << "the settled page after the step: " << back;
  EXPECT_EQ(before.value("url", ""), server.url("/two"));
  EXPECT_GT(back.value("loads", 0), download.value("loads", 0));

  auto login = result("open", {{"url", server.url("/login")}});
  const uint64_t login_tab = login["tab"].get<uint64_t>();
  // The restriction may appear after open has answered, so it is polled. contains() has to come
  // first, because indexing the map with an unknown id would insert a null record, on which
  // value() throws.
  ASSERT_TRUE(eventually([&] {
    auto tabs = discovery();
    return tabs.contains(login_tab) && tabs[login_tab].value("restricted", false);
  })) << "a page with a password field is a sign-in page";
  base::json status = result("status");
  EXPECT_EQ(status.value("active_tab", 0u), login_tab) << status;
  // Indexing a non-const JSON object gives null for an absent key too, so this holds whether the
  // fields are sent as null or left out.
  EXPECT_TRUE(status["active_title"].is_null() && status["active_url"].is_null()) << "nor a sign-in page's";
  // The counter-check: with an ordinary tab active the same status call does give address and
  // title, so the nulls above come from the restriction and not from fields that are never filled.
  result("activate", {{"tab", shown_tab}});
  status = result("status");
  EXPECT_EQ(status.value("active_url", ""), server.url("/two")) << status;
  EXPECT_EQ(status.value("active_title", ""), "Two");
  result("activate", {{"tab", login_tab}});
  // A sign-in tab can still be attached to, with its address withheld, while attaching to a
  // private tab is refused outright further down.
  auto state = result("attach", {{"tab", login_tab}});
  EXPECT_EQ(state.value("restricted", false), true) << state;
  EXPECT_FALSE(state.contains("url"));
  // An agent browser on its own profile names its first instance "Agent", as its instance table does.
  EXPECT_EQ(state.value("instance_name", ""), "Agent");

  b->send(base::json{{"cmd", "tab.new"}, {"private", true}}.dump());
  uint64_t private_tab = 0;
  ASSERT_TRUE(eventually([&] {
    // The sign-in tab is restricted too and was activated just before, so without excluding its id
    // the loop could pick it while the private tab is still coming up. Zero stands for "not found
    // yet".
    for (const auto& [id, t] : discovery())
      if (id != task_tab && id != login_tab && t.value("restricted", false) && t.value("active", false)) private_tab = id;
    return private_tab != 0;
  }));
  status = result("status");
  EXPECT_EQ(status.value("active_tab", 0u), private_tab);
  EXPECT_TRUE(status["active_title"].is_null() && status["active_url"].is_null()) << "a private tab's page is not told";
  EXPECT_EQ(api("attach", {{"tab", private_tab}})["error"], "Private tabs are never available to assistants.");
  // No tab is named here, so the request falls on the active one. The refusal therefore covers the
  // private tab even when the caller does not give its id.
  EXPECT_EQ(api("activate")["error"], "Private tabs are never available to assistants.") << "the private tab is active";
  EXPECT_EQ(api("open", {{"url", server.url("/one")}})["error"],
            "Private tabs are never available to assistants. Select a normal tab first.");

  // Task clean-up: a tab the task did not open stays; the task's own background tab goes.
  EXPECT_EQ(result("close", {{"tab", shown_tab}, {"task_cleanup", true}, {"_task_connection", "task-a"}}).value("kept", 0u),
            shown_tab);
  EXPECT_EQ(result("close", {{"tab", task_tab}, {"task_cleanup", true}, {"_task_connection", "task-a"}}).value("closed", 0u),
            task_tab);
  EXPECT_FALSE(discovery().contains(task_tab));
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

// The cursor is drawn by the window over the page: it shows on the screen inside the page's area, while
// the page's document never holds an element of it.
TEST_F(AgentControlE2e, AgentTabsShowTheCursorAndTheirDialogsNeverBlock) {
  // The screen is captured below, which needs the private display.
  start(true);
  auto opened = result("open", {{"url", server.url("/watched")}});
  EXPECT_EQ(opened.value("url", ""), server.url("/watched"));
  EXPECT_TRUE(wait_for_path(server, "/declined")) << "alert went on, confirm answered false";
  const std::array<int, 3> green{0, 255, 0}, accent{0x7c, 0x4d, 0xff};
  // The cursor's colour near the top left corner of the page's green, where it starts.
  auto cursor_pixels = [&](const Shot& s) {
    // Starting at the full width and height makes x0 == width mean that no green was found. The
    // two minimums are taken separately, giving the top left corner of the green's bounding box:
    // green starting at column 10 and row 90 has its cursor looked for in columns 10 to 74 and
    // rows 90 to 154. Accent-coloured pixels outside that square do not count.
    int x0 = s.width, y0 = s.height;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (near_colour(s.at(x, y), green, 8)) x0 = std::min(x0, x), y0 = std::min(y0, y);
    return x0 == s.width ? 0 : count_colour(s, x0, y0, x0 + 64, y0 + 64, accent, 24);
  };
  Shot shot = display->capture_when(data.path() / "cursor.ppm", [&](const Shot& s) { return cursor_pixels(s) >= 40; });
  EXPECT_GE(cursor_pixels(shot), 40) << "the agent's tab shows the cursor over its page";
  // Checked only once the cursor has been looked for on the screen; before it is drawn, a missing
  // /foreign request would prove nothing.
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.path, "/confirmed");
    EXPECT_NE(r.path, "/foreign") << "the page's document holds nothing of the cursor";
  }
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

// A task's instance in an agent browser: created behind the shown one with its target, kept for another
// task, and closed by its own task once it holds nothing (agent mode alone is no work of its own).
TEST_F(AgentControlE2e, ATasksInstanceIsClosedByItsOwnCleanUp) {
  start();
  // The spaces around the name are deliberate: the answer below must carry it trimmed.
  auto target = result("instances", {{"action", "create"}, {"name", "  Task work "}, {"_task_connection", "task-a"}});
  ASSERT_TRUE(target.contains("instance")) << target;
  const uint64_t n = target["instance"].get<uint64_t>();
  EXPECT_EQ(target.value("instance_name", ""), "Task work");
  const std::string browser = target.value("browser", "");
  const auto last = browser.rfind(':');
  ASSERT_NE(last, std::string::npos) << browser;
  // The tab id stands between the first and the last colon. In "a:7:xyz" these are at 1 and 3, so
  // the cut starts at 2 and has length 3 - 1 - 1 = 1, giving "7". What follows the last colon must
  // be 48 characters long.
  EXPECT_EQ(browser.substr(browser.find(':') + 1, last - browser.find(':') - 1), std::to_string(target.value("tab", 0u)));
  EXPECT_EQ(browser.size() - last - 1, 48u) << browser;
  // The default 99 cannot be mistaken for the expected 0, so an answer without "active" fails.
  EXPECT_EQ(result("instances").value("active", 99u), 0u) << "the window keeps showing the agent's own instance";

  // A clean-up by the wrong task is not an error: the answer is still ok and gives its reason, and
  // the instance stays for task-a to close next.
  EXPECT_EQ(result("instances", {{"action", "cleanup"}, {"id", n}, {"_task_connection", "task-b"}}).value("reason", ""),
            "Instance is user-selected, shared or not owned by this task.");
  base::json cleaned = result("instances", {{"action", "cleanup"}, {"id", n}, {"_task_connection", "task-a"}});
  // Timing is taken out because the rest is compared as a whole object, where any additional field
  // would make the comparison fail.
  cleaned.erase("timing");
  EXPECT_EQ(cleaned, (base::json{{"closed", true}, {"instance", n}, {"saved_data_preserved", true}}));
  base::json listed = result("instances");
  ASSERT_TRUE(listed["closed"].is_array()) << listed;
  EXPECT_EQ(listed["closed"], (base::json::array({{{"id", n}, {"name", "Task work"}}}))) << listed;
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

TEST_F(AgentControlE2e, StopInTheAgentBarRefusesAllButTheCleanUp) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  start(true);
  // A separate agent profile with access allowed but nobody connected shows no bar.
  ASSERT_TRUE(eventually([&] {
    // Waiting for this first gives the next check its meaning: the bar is hidden although the
    // chrome already knows that access is allowed, not because the news has yet to arrive. The
    // double negation turns the expression into a plain true or false.
    return b->eval("!!(Quorvel.agent.status() && Quorvel.agent.status().separate_profile === true)") == "true";
  })) << "the chrome knows access is allowed in a separate profile";
  EXPECT_EQ(b->eval("document.getElementById('agentBar').hidden"), "true") << "no assistant holds a session yet";
  base::json session{{"connection", "e2e-client"}, {"provider", "Test provider"}, {"title", "Fixing the fixture"}};
  ASSERT_EQ(result("open", {{"url", server.url("/one")}, {"_session", session}}).value("url", ""), server.url("/one"));
  ASSERT_TRUE(eventually([&] { return b->eval("!document.getElementById('agentBar').hidden") == "true"; }))
      << "the bar comes up with the session";
  EXPECT_TRUE(eventually([&] {
    // The fallback to an empty object keeps the expression from throwing before the row exists.
    // eval answers in JSON text, hence the quotes inside the expected string.
    return b->eval("(document.querySelector('#agentBar .agent-session') || {}).textContent") == "\"Fixing the fixture\"";
  })) << "the session is listed in the bar";

  auto focused = focused_input();
  ASSERT_TRUE(focused) << b->process().err_so_far();
  Input& input = *focused;
  auto stop = input.wait_centre(*b, "document.querySelector('#agentBar .agent-stop')");
  ASSERT_TRUE(stop);
  // Taken before the click, so that older agent messages are not counted and one posted right
  // after the click is not missed. The other click tests do the same.
  std::size_t seen = b->messages().size();
  ASSERT_TRUE(input.click(stop->first, stop->second));
  ASSERT_TRUE(b->wait_for_message_after(seen, [](const base::json& m) {
    return is_type(m, "agent") && m["agent"].is_object() && m["agent"].value("stopped", false);
  })) << b->process().out_so_far();
  EXPECT_TRUE(eventually([&] { return b->eval("document.querySelector('#agentBar .agent-stop').disabled") == "true"; }));

  const std::string stopped = "Agent control was stopped by the user in the browser window.";
  // One body serves all four operations. api() is used because result() would report each refusal
  // as a failure.
  for (const char* op : {"tabs", "status", "open", "attach"}) {
    EXPECT_EQ(api(op, {{"url", server.url("/two")}})["error"], stopped) << op;
  }
  // Disconnecting must go on working after Stop, so that a client can still end its session.
  EXPECT_EQ(api("session.disconnect", {{"_session", session}}).value("ok", false), true) << "clean-up still answers";
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

// The agent bar's other buttons, with real clicks: a request's Cancel ends it with the cancellation message,
// Watch shows the agent's tab, and a session's button opens its link in a new tab.
TEST_F(AgentControlE2e, CancelWatchAndSessionLinksInTheAgentBar) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  start(true);
  const std::string link = "https://sessions.quorvel.test/task-7";
  base::json session{{"connection", "e2e-bar"}, {"provider", "Test provider"}, {"title", "Bar task"}, {"url", link}};
  auto opened = result("open", {{"url", server.url("/one")}, {"_session", session}});
  ASSERT_TRUE(opened.contains("tab")) << opened;
  const uint64_t agent_tab = opened["tab"].get<uint64_t>();
  // Puts another tab in front, so that the later click on Watch has a visible effect; with the
  // agent's tab already shown, that check would pass without the button doing anything.
  b->send(base::json{{"cmd", "tab.new"}}.dump());
  ASSERT_TRUE(eventually([&] { return active_tab() && *active_tab() != agent_tab; })) << "the user's own tab is shown";

  // A wait that nothing will end but its Cancel.
  std::promise<base::json> waited;
  // The request blocks until it is answered, so it runs on its own thread with its own connection
  // while this one does the clicking. Its "_request_id" is what the bar's Cancel button carries as
  // data-id, which is how the button is found below.
  std::thread waiter([&] {
    agent::test::RawClient client(port);
    client.send(agent::test::request("wait_for", token,
                                     base::json{{"text", "never on this page"}, {"timeout_ms", 60000}, {"tab", agent_tab},
                                                {"_request_id", "bar-wait"}, {"_session", session}}.dump()));
    waited.set_value(base::json::parse(agent::test::body_of(client.read_response()), nullptr, false));
  });
  auto answer = waited.get_future();
  auto focused = focused_input();
  ASSERT_TRUE(focused) << b->process().err_so_far();
  Input& input = *focused;
  auto cancel = input.wait_centre(*b, "document.querySelector('#agentBar .agent-cancel[data-id=\"bar-wait\"]')");
  ASSERT_TRUE(cancel) << "the running wait is listed in the bar";
  ASSERT_TRUE(input.click(cancel->first, cancel->second));
  // The request's own limit is 60 seconds and this waits at most 30 after the click, so an answer
  // here normally comes from Cancel; the exact error text then settles it.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waiter.join();
  EXPECT_EQ(answer.get().value("error", ""),
            "Request cancelled. A started action may have completed; inspect the page before retrying.");

  auto watch = input.wait_centre(*b, "document.querySelector('#agentBar .agent-watch:not([hidden])')");
  ASSERT_TRUE(watch);
  ASSERT_TRUE(input.click(watch->first, watch->second));
  EXPECT_TRUE(eventually([&] { return active_tab() == agent_tab; })) << "Watch shows the agent's tab";

  // Counted after Watch and just before the click on the session, so the one extra tab can be put
  // down to the link.
  const std::size_t tabs_before = result("tabs").size();
  auto row = input.wait_centre(*b, "document.querySelector('#agentBar .agent-session[data-connection=\"e2e-bar\"]')");
  ASSERT_TRUE(row);
  std::size_t seen = b->messages().size();
  ASSERT_TRUE(input.click(row->first, row->second));
  // The message must carry this session's own address. The page behind it need not load, as only
  // the message and the number of tabs are checked.
  ASSERT_TRUE(b->wait_for_message_after(seen, [&](const base::json& m) {
    return is_type(m, "session.open") && m.value("identity", base::json::object()).value("url", "") == link;
  }));
  EXPECT_TRUE(eventually([&] { return result("tabs").size() == tabs_before + 1; })) << "the link opens in a new tab";
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

TEST_F(AgentControlE2e, AccessSwitchedOffInSettingsPostsNullAndRefuses) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  start(true);
  // Shows that the service answers before the switch is touched, so the refusal at the end is the
  // switch's doing.
  ASSERT_EQ(result("status").value("app", ""), "quorvel");
  auto focused = focused_input();
  ASSERT_TRUE(focused) << b->process().err_so_far();
  Input& input = *focused;
  auto gear = input.wait_centre(*b, "document.getElementById('settings')");
  ASSERT_TRUE(gear);
  ASSERT_TRUE(input.click(gear->first, gear->second));
  // Matches the key both on an element around the input and on the input itself.
  const std::string access_switch = "document.querySelector('[data-key=\"assistant_access\"] input, input[data-key=\"assistant_access\"]')";
  ASSERT_TRUE(eventually([&] { return b->eval(access_switch + ".checked") == "true"; }));
  // A real click needs a point that is visible on the screen, so the switch is scrolled into view
  // before its centre is asked for. The trailing 1 gives eval a plain value, as scrollIntoView
  // returns undefined.
  b->eval(access_switch + ".scrollIntoView({block: 'center'}); 1");
  auto toggle = input.wait_centre(*b, access_switch);
  ASSERT_TRUE(toggle);
  std::size_t seen = b->messages().size();
  ASSERT_TRUE(input.click(toggle->first, toggle->second));
  // Switching access off posts a null agent, whereas Stop posts an object with "stopped" set.
  // contains() comes first because a const JSON object must not be indexed with a missing key.
  ASSERT_TRUE(b->wait_for_message_after(seen, [](const base::json& m) {
    return is_type(m, "agent") && m.contains("agent") && m["agent"].is_null();
  })) << b->process().out_so_far();
  // Requests are refused with the same text as after Stop, so a client cannot tell the two apart
  // by this message.
  EXPECT_EQ(api("tabs")["error"], "Agent control was stopped by the user in the browser window.");
  EXPECT_EQ(b->eval("document.getElementById('agentBar').hidden"), "true");
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
