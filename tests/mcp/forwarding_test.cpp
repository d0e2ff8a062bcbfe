/*
 * Runs the session's forwarding and routing calls against a stub browser that records requests,
 * then checks both what was sent and what the caller gets back. A session finds the stub through
 * the record published in a temporary profile folder, asks its status, settles on a tab and sends
 * the operation with its identity in the body. The endpoint and the selected tab carry over from
 * one call to the next, so the order of calls within a test matters. Target parsing and the
 * endpoint rule are checked as plain functions.
 */
#include "mcp/control_client.h"

#include <gtest/gtest.h>

#include "mcp/control_stub.h"
#include "mcp/targets.h"
#include "mcp/selection.h"
#include "mcp/tools.h"

namespace quorvel::mcp {
namespace {

using base::json;
using testing::ControlStub;

// The profile folder is QUORVEL_PROFILE_DIR (the process is not in agent mode), with a stub browser in it.
class McpForwarding : public ::testing::Test {
 protected:
  // The members are built before this body, so the session exists before the variable is set. That
  // works as long as the profile folder is looked up on a session's first call and not when it is
  // made.
  McpForwarding() : stub(dir.path()) {
    ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
    stub.publish();
    // Tab 4 becomes the selected tab of a session that has none when it first reads a page.
    stub.answer("status", {{"active_tab", 4}});
  }
  ~McpForwarding() override { ::unsetenv("QUORVEL_PROFILE_DIR"); }

  // Must stay ahead of the stub, which is built from its path and has to be gone before the folder
  // object is.
  test::TempDir dir;
  ControlStub stub;
  std::unique_ptr<McpSession> session = new_session_identity({"--agent"});
};

TEST_F(McpForwarding, FirstCallAsksForTheActiveTabOnce) {
  ASSERT_TRUE(forward_page_op(*session, "text", json::object()));
  // The second call adds a lone "text" to the list below: the endpoint and the tab found by the
  // first are kept in the session.
  ASSERT_TRUE(forward_page_op(*session, "text", json::object()));
  // The probe and the mode check each ask "status"; then the tab choice does.
  EXPECT_EQ(stub.ops(), (std::vector<std::string>{"status", "status", "status", "text", "text"}));
  const json body = stub.sent()[3].body;
  EXPECT_EQ(body["tab"], 4);
  EXPECT_EQ(body["_session"]["connection"], session->identity.connection);
  EXPECT_EQ(body["_task_connection"], session->task_connection);
  EXPECT_EQ(body["_controller"], (json{{"client", "MCP client"}, {"transport", "MCP"}}));
  EXPECT_FALSE(body.contains("_window"));  // control.json without an id
  EXPECT_EQ(stub.server().requests()[3].header("Authorization").value_or(""), std::string("Bearer ") + testing::kStubToken);
}

// With no tab selected, navigate is sent as "open" and does not take over tab 4, the one the
// browser reports as active. The tab it opens, 9, becomes both the selected tab and one the
// session counts as its own.
TEST_F(McpForwarding, NavigateWithoutATabOpensOneInTheBackground) {
  stub.answer("open", {{"tab", 9}});
  ASSERT_TRUE(forward_page_op(*session, "navigate", {{"url", "https://example.com"}}));
  const auto sent = stub.sent();
  EXPECT_EQ(sent.back().op, "open");
  EXPECT_EQ(sent.back().body["background"], true);
  EXPECT_EQ(sent.back().body["url"], "https://example.com");
  EXPECT_EQ(session->selected_tab, 9u);
  EXPECT_EQ(session->task_tabs, (std::set<uint64_t>{9}));
}

// With a budget of 2, the opens that return tabs 10 and 11 use it up and the third is refused.
// Closing 10 leaves one tab open, so the last open goes through.
TEST_F(McpForwarding, TabBudgetCountsOpenedTabs) {
  session->tab_budget = 2;
  uint64_t next = 10;
  // Each open has to return a new number: task_tabs is a set, so a repeated number would add
  // nothing to it.
  stub.set("open", [&next](const json&) {
    return test::HttpResponse::json(json{{"ok", true}, {"result", {{"tab", next++}}}}.dump());
  });
  stub.answer("close", {{"closed", 10}});
  ASSERT_TRUE(forward_page_op(*session, "open", json::object()));
  ASSERT_TRUE(forward_page_op(*session, "open", json::object()));
  auto refused = forward_page_op(*session, "open", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "This session reached its 2-tab resource budget. Close temporary tabs or raise browser_resource_budget explicitly.");
  ASSERT_TRUE(forward_page_op(*session, "close", {{"tab", 10}}));
  EXPECT_TRUE(forward_page_op(*session, "open", json::object()));
}

// A JSON body with "ok" false is an answer from a live browser, even under 401 or 403, so its
// endpoint stays in the session. The browser's own "error" text is passed on; the hover answer has
// none and gets the general message.
TEST_F(McpForwarding, RefusalsKeepTheEndpointWhateverTheStatus) {
  session->selected_tab = 1;
  stub.set("click", [](const json&) { return test::HttpResponse::json(R"({"ok":false,"error":"nope"})", 401); });
  stub.set("hover", [](const json&) { return test::HttpResponse::json(R"({"ok":false})", 403); });
  EXPECT_EQ(forward_page_op(*session, "click", json::object()).error(), "nope");
  EXPECT_TRUE(session->endpoint.has_value());
  EXPECT_EQ(forward_page_op(*session, "hover", json::object()).error(), "The browser refused the request.");
}

TEST_F(McpForwarding, LostConnectionRetriesOnlyReadingOperations) {
  session->selected_tab = 1;
  // A body that is not JSON cannot be the browser's answer, so it counts as a lost connection,
  // unlike the JSON refusals in the test above.
  auto html = [](const json&) { return test::HttpResponse::text(500, "<html>oops</html>", "text/html"); };
  stub.set("snapshot", html);
  stub.set("click", html);
  auto snapshot = forward_page_op(*session, "snapshot", json::object());
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(snapshot.error().starts_with("Lost the connection to Quorvel: ")) << snapshot.error();
  auto ops = stub.ops();
  // Two requests for one call: the first try and a single retry, which a reading operation can
  // bear.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "snapshot"), 2);
  auto click = forward_page_op(*session, "click", json::object());
  ASSERT_FALSE(click);
  EXPECT_TRUE(click.error().starts_with("Lost the connection during click: ")) << click.error();
  // A click may have taken effect before the connection broke, so the caller is told to look at
  // the tab before calling again.
  EXPECT_TRUE(click.error().ends_with(". The operation may have completed; inspect the tab before retrying."));
}

TEST_F(McpForwarding, RestartedBrowserDropsTheTabs) {
  ASSERT_TRUE(forward_page_op(*session, "text", json::object()));
  EXPECT_EQ(session->selected_tab, 4u);
  // The browser comes back with a new token; the old endpoint's next call fails once.
  stub.publish(false, std::string(48, 'd'));
  stub.set("snapshot", [](const json&) { return test::HttpResponse::text(502, "gone"); });
  auto failed = forward_page_op(*session, "snapshot", json::object());
  // A tab number from the old browser means nothing in the new one, so the session drops its tab
  // and reports the restart instead of a lost connection.
  EXPECT_EQ(failed.error(), "The browser restarted. Open or select a tab again.");
  EXPECT_FALSE(session->selected_tab);
}

TEST_F(McpForwarding, DeadlineAndCancelStopBeforeSending) {
  session->selected_tab = 1;
  RequestContext ctx;
  ctx.token = "t";
  // Arrived 2 s ago with 1000 ms allowed, so the deadline passed a second before the call.
  ctx.arrival = Clock::now() - std::chrono::seconds(2);
  ctx.deadline = std::chrono::milliseconds(1000);
  session->current_request = ctx;
  EXPECT_EQ(forward_page_op(*session, "text", json::object()).error(), "Request deadline exceeded");
  // A fresh arrival puts the deadline ahead again, which leaves the cancel flag as the reason for
  // the refusal.
  ctx.arrival = Clock::now();
  ctx.cancelled->store(true);
  session->current_request = ctx;
  EXPECT_EQ(forward_page_op(*session, "text", json::object()).error(),
            "Request cancelled. Inspect the page before retrying a started action.");
  EXPECT_TRUE(stub.sent().empty());
  ctx.cancelled->store(false);
  ctx.deadline = std::chrono::milliseconds(60000);
  session->current_request = ctx;
  ASSERT_TRUE(forward_page_op(*session, "text", json::object()));
  EXPECT_EQ(stub.sent().back().body["_request_id"], "t");
  EXPECT_LE(stub.sent().back().body["_deadline_ms"].get<int64_t>(), 60000);
}

TEST_F(McpForwarding, HeadlessMismatchIsRefused) {
  stub.answer("status", {{"agent", {{"headless", true}}}});
  auto r = forward_page_op(*session, "status", json::object());
  EXPECT_EQ(r.error(),
            "A browser with a different headless setting is running in this profile. Quit it or set QUORVEL_PROFILE_DIR "
            "to a separate folder.");
  // The session was made without a headless flag and this browser reports headless. The refusal
  // comes before the step that would start a browser, so no start lock is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mcp-start.lock"));
}

TEST_F(McpForwarding, ReadToolsShapeTheirAnswers) {
  session->selected_tab = 2;
  stub.answer("text", {{"url", "https://a.test/"}, {"text", "hello"}});
  stub.answer("evaluate", {{"a", json::array({1, 2})}});
  stub.answer("screenshot", {{"data", nullptr}});
  stub.answer("wait_for", {{"waited_ms", 12}});
  stub.answer("snapshot", {{"url", "u"}, {"title", "t"}, {"tab", 2}, {"snapshot", "- a [ref=e1]"}, {"document_id", "d"}});
  auto text = dispatch_tool_call(*session, "browser_get_text", json::object());
  EXPECT_EQ((*text)[0]["text"], "Page: https://a.test/\nTitle: \n\nhello");
  auto evaluated = dispatch_tool_call(*session, "browser_evaluate", {{"expression", "x"}});
  EXPECT_EQ((*evaluated)[0]["text"], "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(dispatch_tool_call(*session, "browser_take_screenshot", json::object()).error(), "The browser returned no image.");
  auto waited = dispatch_tool_call(*session, "browser_wait_for", {{"text", "x"}});
  EXPECT_EQ((*waited)[0]["text"], "Done waiting (12 ms).\n\nPage: u\nTitle: t\nTab: 2\n\n```yaml\n- a [ref=e1]\n```");
  // Nothing changed since the snapshot that browser_wait_for fetched just above, so a short notice
  // replaces the page. The order of these two calls matters: the session must have delivered that
  // snapshot first.
  auto changed = dispatch_tool_call(*session, "browser_snapshot", {{"output", "changed"}});
  EXPECT_EQ((*changed)[0]["text"], "Page unchanged; previous refs remain valid.");

  // A pure pause ("time" without anything to look for) asks the browser for no wait, only the snapshot.
  stub.clear();
  auto paused = dispatch_tool_call(*session, "browser_wait_for", {{"time", 0.02}});
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(stub.ops(), std::vector<std::string>{"snapshot"});
  EXPECT_FALSE((*paused)[0]["text"].get<std::string>().starts_with("Done waiting"));
  // A cancelled request ends the pause, before anything is sent.
  stub.clear();
  RequestContext request;
  request.arrival = Clock::now();
  request.cancelled->store(true);
  session->current_request = request;
  // Both a pause and a text are asked for, and the flag set beforehand stops the call ahead of the
  // wait_for request.
  EXPECT_EQ(dispatch_tool_call(*session, "browser_wait_for", {{"time", 30}, {"text", "x"}}).error(),
            "Wait cancelled or deadline exceeded.");
  session->current_request.reset();
  EXPECT_TRUE(stub.ops().empty());
}

TEST(McpTargets, ParseTable) {
  const std::string w(48, 'a'), n(48, '0');
  struct Case {
    std::string text;
    std::string failure;
    uint64_t tab;
  };
  // Given when the shape is wrong: a capital in the window part, 47 characters instead of 48, or a
  // fourth field. With the shape right and the tab number wrong, the message names the tab
  // instead.
  const std::string bad = "Invalid browser target. Copy the connection prompt from Quorvel again.";
  // The tab may carry a plus sign or leading zeros, so +7 and 007 both give 7. Its range runs from
  // 1 to 18446744073709551615, the largest uint64_t; one more must fail and not wrap round to 0.
  for (const Case& c : std::vector<Case>{{w + ":1:" + n, "", 1},
                                         {w + ":+7:" + n, "", 7},
                                         {w + ":007:" + n, "", 7},
                                         {w + ":18446744073709551615:" + n, "", 18446744073709551615ull},
                                         {w + ":18446744073709551616:" + n, "Invalid target tab.", 0},
                                         {w + ":0:" + n, "Invalid target tab.", 0},
                                         {w + ":-1:" + n, "Invalid target tab.", 0},
                                         {w + ":+:" + n, "Invalid target tab.", 0},
                                         {w + "::" + n, "Invalid target tab.", 0},
                                         {"A" + w.substr(1) + ":1:" + n, bad, 0},
                                         {w.substr(1) + ":1:" + n, bad, 0},
                                         {w + ":1:" + n + ":", bad, 0}}) {
    auto parsed = parse_browser_target(c.text);
    if (c.failure.empty()) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->tab, c.tab);
    } else {
      EXPECT_EQ(parsed.error(), c.failure) << c.text;
    }
  }
}

TEST(McpTargets, OnlyPlainLoopbackHttpEndpoints) {
  EXPECT_TRUE(is_local_control_url("http://127.0.0.1:52100"));
  EXPECT_TRUE(is_local_control_url("http://127.0.0.1:52100/"));
  // Each entry differs from the accepted form in one way: a host name, https, a port left out,
  // port 80, a path, a user name, an empty query, an empty fragment, the IPv6 loopback.
  for (const char* refused : {"http://localhost:52100", "https://127.0.0.1:52100", "http://127.0.0.1",
                              "http://127.0.0.1:80", "http://127.0.0.1:52100/v1", "http://u@127.0.0.1:52100",
                              "http://127.0.0.1:52100/?", "http://127.0.0.1:52100/#", "http://[::1]:52100"})
    EXPECT_FALSE(is_local_control_url(refused)) << refused;
}

TEST_F(McpForwarding, ResolvingATargetChecksItsRecord) {
  const std::string target = std::string(testing::kStubWindow) + ":3:" + testing::kStubNonce;
  const auto registry = dir.path() / "connections";
  std::filesystem::create_directories(registry);
  auto write = [&](const json& record) { std::ofstream(registry / (std::string(testing::kStubWindow) + ".json")) << record.dump(); };
  // The stub listens inside this test process, so its own pid is the one that holds the port.
  const json pid = ::getpid();
  write({{"url", stub.url()}, {"token", testing::kStubToken}, {"id", testing::kStubWindow}, {"pid", pid}});
  auto ok = resolve_browser_target(target, std::chrono::seconds(1));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->window, std::string(testing::kStubWindow));
  // Its browser gone, the window's record names a port its own process no longer holds.
  write({{"url", stub.url()}, {"token", testing::kStubToken}, {"id", testing::kStubWindow}, {"pid", 1}});
  EXPECT_TRUE(resolve_browser_target(target, std::chrono::seconds(1)).error().starts_with("This browser window is closed"));
  write({{"url", stub.url()}, {"token", testing::kStubToken}, {"pid", pid}});
  EXPECT_EQ(resolve_browser_target(target, std::chrono::seconds(1)).error(),
            "This browser reference does not match the registered window. Copy a new prompt in Quorvel.");
  write({{"url", "http://localhost:1"}, {"token", testing::kStubToken}, {"id", testing::kStubWindow}});
  EXPECT_EQ(resolve_browser_target(target, std::chrono::seconds(1)).error(), "Invalid local browser endpoint.");
  write({{"url", stub.url()}, {"token", 5}, {"id", testing::kStubWindow}});
  EXPECT_TRUE(resolve_browser_target(target, std::chrono::seconds(1)).error().starts_with("This browser window is closed"));

  // A bound target's calls carry "_window" and its selected tab.
  write({{"url", stub.url()}, {"token", testing::kStubToken}, {"id", testing::kStubWindow}, {"pid", pid}});
  stub.answer("attach", {{"url", "https://x.test/"}});
  auto attached = route_tool_call(*session, "browser_attach", {{"browser", target}});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(stub.sent().back().body["_window"], testing::kStubWindow);
  EXPECT_EQ(stub.sent().back().body["tab"], 3);
  // Once a target has been attached, a call that leaves it out is refused and does not fall back
  // on the attached tab. The first 56 characters of the message are compared.
  EXPECT_EQ(route_tool_call(*session, "browser_navigate", {{"url", "x"}}).error().substr(0, 56),
            "Include the browser target from this conversation on eve");
}

}  // namespace
}  // namespace quorvel::mcp
