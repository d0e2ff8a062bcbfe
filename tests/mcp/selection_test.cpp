// Target selection, task cleanup and the release at exit, against stub windows in a temporary registry.
#include "mcp/selection.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "mcp/cleanup.h"
#include "mcp/control_client.h"
#include "mcp/control_stub.h"
#include "mcp/disconnect.h"

namespace quorvel::mcp {
namespace {

using base::json;
using testing::ControlStub;

// The width pads with zeros to 48 hexadecimal digits, so nonce(10) is 47 zeros less one, then
// "0a"'s last digit: 48 characters ending in "a". Different numbers of zero or more give different
// strings of equal length, so their byte order is their numeric order.
std::string nonce(int n) { return fmt::format("{:048x}", n); }
// A target is window, tab and nonce joined by colons. Changing only n makes a second target for
// the same window and tab, which the tests use to bind several conversations to one window.
std::string target_of(const std::string& window, int tab, int n = 0) {
  return window + ":" + std::to_string(tab) + ":" + nonce(n);
}

const std::string kWindow = testing::kStubWindow;
// Compared as a whole with the error text, both for an attach without a target and for a page call
// that leaves it out once one is bound, so any rewording has to be made on both sides.
const std::string kIncludeTarget =
    "Include the browser target from this conversation on every page operation. To create a new isolated instance "
    "after a window closes, call browser_instances with action:create and a name, without browser, then attach to "
    "its returned target.";

// Each test gets its own directory, stub, tab list and root session. The stub keeps state: a tab
// closed through it is gone from the next "tabs" answer, unless a test replaces the "close"
// answer. The directory is declared before the stub because the stub is built from its path.
class McpSelection : public ::testing::Test {
 protected:
  McpSelection() : stub(dir.path()) {
    ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
    ::unsetenv("CODEX_THREAD_ID");
    stub.publish();
    // A target is bound only while its window is published; without this line the calls that name
    // kWindow would be refused as aimed at a closed window.
    stub.publish_window(kWindow);
    stub.answer("status", {{"active_tab", 1}});
    // The browser's tabs: 1 the user's, 2 opened by the task, 3 a pop-up of 2, 4 a pop-up of 3, 5 pinned and
    // opened by the task, 6 a pop-up of the pinned tab, 7 user-adopted.
    tabs = json::array({json{{"tab", 1}},
                        json{{"tab", 2}},
                        json{{"tab", 3}, {"opener", 2}},
                        json{{"tab", 4}, {"opener", 3}},
                        json{{"tab", 5}, {"pinned", true}},
                        json{{"tab", 6}, {"opener", 5}},
                        json{{"tab", 7}, {"cleanup_protected", true}}});
    // Reads the member list on each request, so a test may change it after the handler is set. The
    // lock is shared with plain_tabs, which replaces the list from the test's own thread.
    stub.set("tabs", [this](const json&) {
      std::lock_guard lock(mu);
      return test::HttpResponse::json(json{{"ok", true}, {"result", tabs}}.dump());
    });
    // Echoes the requested tab number as "closed", even for a tab that is not in the list. That
    // echo is what cleanup takes as confirmation; a different number counts as a failed close.
    stub.set("close", [this](const json& body) {
      std::lock_guard lock(mu);
      const json tab = body["tab"];
      for (auto it = tabs.begin(); it != tabs.end(); ++it) {
        if ((*it)["tab"] == tab) {
          tabs.erase(it);
          // The erase has invalidated the iterator, so the loop must end here.
          break;
        }
      }
      return test::HttpResponse::json(json{{"ok", true}, {"result", {{"closed", tab}}}}.dump());
    });
  }
  // The destructor body runs before the members are destroyed, so the variable is gone before the
  // directory it names.
  ~McpSelection() override { ::unsetenv("QUORVEL_PROFILE_DIR"); }

  // Calls the router directly on the root session, without the executable or its request loop. The
  // answer holds either the content array or an error text.
  ToolAnswer route(std::string_view name, const json& args) { return route_tool_call(*root, name, args); }

  test::TempDir dir;
  ControlStub stub;
  std::mutex mu;
  json tabs;
  // Replaces the browser's tabs with ones that have no opener, pin or protection, so that only the
  // numbers in task_tabs decide what a cleanup tries to close.
  void plain_tabs(std::initializer_list<int> numbers) {
    std::lock_guard lock(mu);
    tabs = json::array();
    for (int n : numbers) tabs.push_back({{"tab", n}});
  }
  // The release tests move this session into disconnect_sessions and leave the pointer null, so
  // whatever they need from it must be read before that.
  std::unique_ptr<McpSession> root = new_session_identity({"--agent"});
};

TEST_F(McpSelection, RoutingTable) {
  // A fresh conversation works on the profile's browser without a target, but never attaches without one.
  EXPECT_TRUE(route("browser_get_text", json::object()));
  EXPECT_EQ(route("browser_attach", json::object()).error(), kIncludeTarget);
  // An explicit null is refused like a number, not read as a missing argument; the call without
  // the key succeeded above.
  EXPECT_EQ(route("browser_get_text", {{"browser", nullptr}}).error(), "browser must be the target copied from Quorvel.");
  EXPECT_EQ(route("browser_get_text", {{"browser", 5}}).error(), "browser must be the target copied from Quorvel.");
  // A string of the wrong form gets its own message, apart from the one for a value that is no
  // string.
  EXPECT_EQ(route("browser_get_text", {{"browser", "x"}}).error(),
            "Invalid browser target. Copy the connection prompt from Quorvel again.");
  // Neither the refused calls nor the page call without a target may leave a binding behind; the
  // first valid target has to find the map empty.
  EXPECT_TRUE(root->chat_targets.empty());

  stub.answer("attach", {{"url", "https://a.test/"}, {"title", "A"}, {"instance", 0}});
  stub.clear();
  // The stub's answer names neither a tab nor an instance name. The expected tab 3 is therefore
  // the one in the target, and the missing name comes out as null.
  auto attached = route("browser_attach", {{"browser", target_of(kWindow, 3)}});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(json::parse((*attached)[0]["text"].get<std::string>()),
            (json{{"browser", target_of(kWindow, 3)}, {"tab", 3}, {"url", "https://a.test/"}, {"title", "A"},
                  {"instance", 0}, {"instance_name", nullptr},
                  {"message", "Attached. Include this browser target on every call in this conversation. Focus "
                              "changes cannot change your selection."}}));
  // Attach is sent again on every browser_attach; the target binds once.
  ASSERT_TRUE(route("browser_attach", {{"browser", target_of(kWindow, 3)}}));
  EXPECT_EQ(stub.ops(), (std::vector<std::string>{"attach", "attach"}));
  EXPECT_EQ(root->chat_targets.size(), 1u);
  // The single entry is the target just bound. It has a connection of its own, which tells it
  // apart from the root at the browser, but shares the root's task connection, which ties both to
  // one task.
  const McpSession& chat = *root->chat_targets.begin()->second;
  EXPECT_NE(chat.identity.connection, root->identity.connection);
  EXPECT_EQ(chat.task_connection, root->task_connection);
  EXPECT_EQ(stub.sent()[0].body["_window"], kWindow);

  // From now on a page call must name its target; the inventory, find and instances without one still run.
  EXPECT_EQ(route("browser_get_text", json::object()).error(), kIncludeTarget);
  EXPECT_TRUE(route("browser_windows", json::object()));
  EXPECT_TRUE(route("browser_find", {{"tab", 1}}));
  stub.answer("instances", {{"host", "h"}, {"items", json::array()}});
  EXPECT_TRUE(route("browser_instances", json::object()));

  // A tab selected in between stays the chat target's selection.
  stub.clear();
  // Tab 6 differs from the target's tab 3, so the following page call shows which of the two wins:
  // the target names the conversation, and its stored selection names the tab.
  ASSERT_TRUE(route("browser_tabs", {{"browser", target_of(kWindow, 3)}, {"action", "select"}, {"tab", 6}, {"background", true}}));
  ASSERT_TRUE(route("browser_get_text", {{"browser", target_of(kWindow, 3)}}));
  EXPECT_EQ(stub.sent().back().body["tab"], 6);
}

// Window and tab stay the same and only the nonce changes, so the limit counts whole targets, not
// windows. Numbers 0 to 63 fill it, 64 is refused, and 63, already bound, still works with the
// table full.
TEST_F(McpSelection, SixtyFourTargetsAtMost) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(route("browser_get_text", {{"browser", target_of(kWindow, 2, i)}})) << i;
  EXPECT_EQ(route("browser_get_text", {{"browser", target_of(kWindow, 2, 64)}}).error(),
            "Too many chat targets. Restart the MCP connection to release unused targets.");
  EXPECT_TRUE(route("browser_get_text", {{"browser", target_of(kWindow, 2, 63)}}));
  EXPECT_EQ(root->chat_targets.size(), 64u);
}

// The target says tab 1 but the instance record says first tab 5. Binding must register 5 as the
// task's tab, so that a later cleanup covers the tab the instance was recorded with.
TEST_F(McpSelection, BindingATaskInstanceTargetTakesItsFirstTab) {
  const std::string t = target_of(kWindow, 1, 5);
  root->task_instances.push_back(TaskInstance{t, BrowserEndpoint{}, 2, 5});
  ASSERT_TRUE(route("browser_get_text", {{"browser", t}}));
  EXPECT_EQ(root->chat_targets.at(t)->task_tabs, (std::set<uint64_t>{5}));
}

// A refusal must not leave a half-made binding, nor be remembered: the same target binds as soon
// as its window is published.
TEST_F(McpSelection, AGoneWindowIsNotBound) {
  const std::string other = fmt::format("{:048x}", 77);
  EXPECT_TRUE(route("browser_get_text", {{"browser", target_of(other, 1)}}).error().starts_with("This browser window is closed"));
  EXPECT_TRUE(root->chat_targets.empty());
  stub.publish_window(other);
  EXPECT_TRUE(route("browser_get_text", {{"browser", target_of(other, 1)}}));
  EXPECT_EQ(root->chat_targets.size(), 1u);
}

TEST_F(McpSelection, CleanupArgumentsAndIdentity) {
  // An empty failure text means that the call must succeed.
  struct Case {
    std::string tool;
    json args;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"browser_session", {{"status", "done"}}, "status must be running, completed, cancelled or failed"},
      {"browser_session", {{"status", "completed"}, {"provider", "Claude"}},
       "Task identity does not match this browser binding. No cleanup was performed."},
      {"browser_session", {{"status", "failed"}, {"session_id", nullptr}}, ""},  // no session id on either side
      {"browser_session", {{"status", "failed"}, {"session_id", "s"}},
       "Task identity does not match this browser binding. No cleanup was performed."},
      {"browser_cleanup", {{"browser", nullptr}}, "browser must be a target"},
      {"browser_cleanup", {{"browser", "x:1:y"}}, "Invalid browser target. Copy the connection prompt from Quorvel again."},
      {"browser_cleanup", {{"browser", target_of(kWindow, 9)}}, "This task has no resources registered for that browser target."},
      {"browser_cleanup", {{"keep_tabs", nullptr}}, "keep_tabs must be an array of tab numbers."},
      {"browser_cleanup", {{"keep_tabs", json::array({-1})}}, "keep_tabs must contain tab numbers."},
      {"browser_cleanup", {{"keep_tabs", json::array({2.5})}}, "keep_tabs must contain tab numbers."},
      {"browser_cleanup", {{"keep_tabs", json::array()}}, ""},
  };
  for (const Case& c : cases) {
    stub.clear();
    auto answer = route(c.tool, c.args);
    if (c.failure.empty()) {
      EXPECT_TRUE(answer) << c.args << ": " << answer.error();
    } else {
      // A success is turned into a text here, since error() may be read only when the answer holds
      // an error; the mismatch then shows in the test's output.
      EXPECT_EQ(answer ? std::string("(succeeded)") : answer.error(), c.failure) << c.args;
    }
    // Holds for both kinds of case: bad arguments are refused before the browser is asked, and a
    // valid cleanup of a task with nothing registered has nothing to ask.
    EXPECT_TRUE(stub.sent().empty()) << c.args;
  }
  // Repeated numbers are accepted and collapse into one entry.
  auto keep = parse_keep_tabs({{"keep_tabs", json::array({3, 3, 5})}});
  EXPECT_EQ(*keep, (std::set<uint64_t>{3, 5}));
}

// Starting from 2, the opener links lead to 3 and on to 4, so all three close although only 2 is
// registered. Tab 5 is pinned and its pop-up 6 stays with it; 7 is protected. Tab 9 is no longer
// in the browser's list and appears in no result list. Tab 1 was never the task's, so naming it in
// keep_tabs adds nothing to "kept".
TEST_F(McpSelection, CleanupClosesTaskTabsAndPopUpsAndKeepsProtectedOnes) {
  const std::string t = target_of(kWindow, 1);
  ASSERT_TRUE(route("browser_get_text", {{"browser", t}}));
  McpSession& chat = *root->chat_targets.at(t);
  // Written directly into the session, standing for tabs that the task would have registered by
  // its calls.
  chat.task_tabs = {2, 5, 7, 9};  // 9 the user closed by hand
  stub.clear();
  auto answer = route("browser_cleanup", {{"browser", t}, {"keep_tabs", json::array({1})}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)[0]["text"],
            "{\n  \"closed\": [\n    2,\n    3,\n    4\n  ],\n  \"failed\": [],\n  \"instances_closed\": [],\n  "
            "\"instances_kept\": [],\n  \"kept\": [\n    5,\n    6,\n    7\n  ]\n}");
  // "tabs" first, then the closes in ascending order, each marked as task cleanup with the task's identity.
  const auto sent = stub.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].op, "tabs");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(sent[i].op, "close");
    // The first request is "tabs", so request 1 closes tab 2, request 2 tab 3 and request 3 tab 4.
    EXPECT_EQ(sent[i].body["tab"], i + 1);
    EXPECT_EQ(sent[i].body["task_cleanup"], true);
    EXPECT_EQ(sent[i].body["_task_connection"], root->task_connection);
    // The two identities differ on purpose: the session is that of the chat target, the task
    // connection that of the root.
    EXPECT_EQ(sent[i].body["_session"]["connection"], chat.identity.connection);
    EXPECT_FALSE(sent[i].body.contains("_request_id"));
  }
  EXPECT_TRUE(chat.task_tabs.empty());
  // Kept tabs were given up: a second cleanup sends nothing.
  stub.clear();
  auto again = route("browser_cleanup", {{"browser", t}});
  EXPECT_TRUE(json::parse((*again)[0]["text"].get<std::string>())["kept"].empty());
  EXPECT_TRUE(stub.sent().empty());
}

// Every close answers with tab 7, which matches neither 2 nor 4, so both count as unconfirmed.
// They must stay in task_tabs, or the retry that the message asks for would have nothing left to
// close.
TEST_F(McpSelection, UnconfirmedClosesFailAndKeepInstances) {
  const std::string t = target_of(kWindow, 1);
  // Binding through a routed call also fills in the endpoint, which the instance record below
  // copies.
  ASSERT_TRUE(route("browser_get_text", {{"browser", t}}));
  McpSession& chat = *root->chat_targets.at(t);
  plain_tabs({1, 2, 4});
  chat.task_tabs = {2, 4};
  stub.answer("close", {{"closed", 7}});
  chat.task_instances.push_back(TaskInstance{target_of(std::string(48, '9'), 1), *chat.endpoint, 3, 1});
  auto answer = route("browser_cleanup", {{"browser", t}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Cleanup incomplete; retry browser_cleanup.\n{\n  \"closed\": [],\n  \"failed\": [\n"))
      << answer.error();
  // The error is one line of advice followed by the JSON summary; parsing starts after the first
  // line break.
  json summary = json::parse(answer.error().substr(answer.error().find('\n') + 1));
  EXPECT_EQ(summary["failed"], json::array({json{{"error", "Close was not confirmed."}, {"tab", 2}},
                                            json{{"error", "Close was not confirmed."}, {"tab", 4}}}));
  EXPECT_EQ(chat.task_tabs, (std::set<uint64_t>{2, 4}));
  // The instance step waits for a cleanup whose tabs all succeeded.
  EXPECT_EQ(chat.task_instances.size(), 1u);
  for (const auto& s : stub.sent()) EXPECT_NE(s.op, "instances");
}

// One instance for each outcome. No tab is registered, so the tab step cannot fail and the
// instance step is reached. Closed and kept both settle an instance and remove its record; only
// the unconfirmed one stays for a retry.
TEST_F(McpSelection, InstancesClosedKeptOrRetried) {
  const std::string t = target_of(kWindow, 1);
  ASSERT_TRUE(route("browser_get_text", {{"browser", t}}));
  McpSession& chat = *root->chat_targets.at(t);
  const BrowserEndpoint endpoint = *chat.endpoint;
  chat.task_instances = {TaskInstance{target_of(std::string(48, '7'), 1), endpoint, 1, 1},
                         TaskInstance{target_of(std::string(48, '8'), 1), endpoint, 2, 1},
                         TaskInstance{target_of(std::string(48, '9'), 1), endpoint, 3, 1}};
  stub.set("instances", [](const json& body) {
    const int id = body["id"];
    // The empty object for instance 3 is a successful reply that says neither closed nor kept,
    // which must not pass as a close.
    json result = id == 1 ? json{{"closed", true}} : id == 2 ? json{{"kept", true}, {"reason", "busy"}} : json::object();
    return test::HttpResponse::json(json{{"ok", true}, {"result", result}}.dump());
  });
  auto answer = route("browser_cleanup", {{"browser", t}});
  ASSERT_FALSE(answer);
  json summary = json::parse(answer.error().substr(answer.error().find('\n') + 1));
  EXPECT_EQ(summary["instances_closed"], json::array({1}));
  EXPECT_EQ(summary["instances_kept"], json::array({json{{"kept", true}, {"reason", "busy"}}}));
  EXPECT_EQ(summary["failed"], json::array({json{{"error", "Instance close was not confirmed."}, {"instance", 3}}}));
  ASSERT_EQ(chat.task_instances.size(), 1u);
  EXPECT_EQ(chat.task_instances[0].instance, 3u);
  for (const auto& s : stub.sent()) {
    if (s.op != "instances") continue;
    EXPECT_EQ(s.body["action"], "cleanup");
    EXPECT_EQ(s.body["_task_connection"], root->task_connection);
    // An instance is cleaned up in the name of the task alone, unlike a tab close, which also
    // carries the session of its chat target.
    EXPECT_FALSE(s.body.contains("_session"));
  }
  // A task instance's own target is one the task registered (its cleanup then runs under the root's identity).
  EXPECT_TRUE(route("browser_cleanup", {{"browser", target_of(std::string(48, '9'), 1)}}));
}

// Cleanup is asked for through the first target only, yet reaches the second as well, because
// provider and session id agree. The third shares the root and the window but has session id "s2",
// so its tab 4 must stay registered and unasked.
TEST_F(McpSelection, IdentityFilterPicksTheTask) {
  // Two chat targets of one session id, and one of another task.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(route("browser_get_text", {{"browser", target_of(kWindow, 1, i)}}));
  auto& a = *root->chat_targets.at(target_of(kWindow, 1, 0));
  auto& b = *root->chat_targets.at(target_of(kWindow, 1, 1));
  auto& other = *root->chat_targets.at(target_of(kWindow, 1, 2));
  for (McpSession* s : {&a, &b}) {
    s->identity.provider = "Codex";
    s->identity.session_id = "s1";
  }
  other.identity.provider = "Codex";
  other.identity.session_id = "s2";
  plain_tabs({1, 2, 3, 4});
  a.task_tabs = {2};
  b.task_tabs = {3};
  other.task_tabs = {4};
  // Zero confirms neither close, so the call itself fails. Its answer is dropped on purpose: the
  // test looks only at which closes were sent.
  stub.answer("close", {{"closed", 0}});
  stub.clear();
  (void)route("browser_session", {{"browser", target_of(kWindow, 1, 0)}, {"status", "completed"}, {"provider", "Codex"}, {"session_id", "s1"}});
  std::vector<int> closes;
  for (const auto& s : stub.sent())
    if (s.op == "close") closes.push_back(s.body["tab"]);
  EXPECT_EQ(closes, (std::vector<int>{2, 3}));
  EXPECT_EQ(other.task_tabs, (std::set<uint64_t>{4}));
}

// Without an endpoint the outcome depends on whether anything is registered. An empty task gives
// five empty lists; a single tab gives a failure that asks for a reconnect. Neither case sends a
// request.
TEST_F(McpSelection, NothingToCleanSendsNothingEvenDisconnected) {
  root->endpoint.reset();
  json result = cleanup_task_everywhere(*root, {}, std::chrono::seconds(5), root->identity);
  EXPECT_EQ(base::dump_compact(result), R"({"closed":[],"failed":[],"instances_closed":[],"instances_kept":[],"kept":[]})");
  root->task_tabs = {2};
  result = cleanup_task_everywhere(*root, {}, std::chrono::seconds(5), root->identity);
  EXPECT_EQ(result["failed"],
            json::array({json{{"error", "Cannot clean up while disconnected. Reconnect to the same browser and retry browser_cleanup."}}}));
  EXPECT_TRUE(stub.sent().empty());
}

// Releases at exit: the order of the chat targets, the message on standard error, and a window that never
// answers costing one time-out in all rather than one per bound target.
class McpRelease : public McpSelection {};

// The targets are bound in the order b, a and differ only in the last digit of the nonce. The
// expected order a, b therefore comes from the target strings and not from the time of binding.
TEST_F(McpRelease, ChatTargetsAreReleasedInByteOrder) {
  const std::string a = target_of(kWindow, 1, 1), b = target_of(kWindow, 1, 2);
  ASSERT_TRUE(route("browser_get_text", {{"browser", b}}));
  ASSERT_TRUE(route("browser_get_text", {{"browser", a}}));
  // Copied now because disconnect_sessions takes over the root and, with it, the chat sessions.
  const std::string ca = root->chat_targets.at(a)->identity.connection;
  const std::string cb = root->chat_targets.at(b)->identity.connection;
  stub.clear();
  ::testing::internal::CaptureStderr();
  disconnect_sessions(std::move(root));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> disconnected;
  for (const auto& s : stub.sent())
    if (s.op == "session.disconnect") disconnected.push_back(s.body["connection"]);
  // The root never reached a browser of its own: it sends nothing.
  EXPECT_EQ(disconnected, (std::vector<std::string>{ca, cb}));
}

TEST_F(McpRelease, IncompleteCleanupIsReportedOnStandardError) {
  const std::string t = target_of(kWindow, 1);
  ASSERT_TRUE(route("browser_get_text", {{"browser", t}}));
  plain_tabs({1, 2});
  root->chat_targets.at(t)->task_tabs = {2};
  // The reply has no "closed" field at all, which is as little a confirmation as a wrong number.
  stub.answer("close", {{"kept", 3}});
  ::testing::internal::CaptureStderr();
  disconnect_sessions(std::move(root));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      R"(Quorvel session cleanup incomplete: {"closed":[],"failed":[{"error":"Close was not confirmed.","tab":2}],"instances_closed":[],"instances_kept":[],"kept":[]})"
      "\n";
  // Once for the root's cleanup of the tree, once for the chat target's own second attempt.
  EXPECT_EQ(err, line + line);
}

TEST_F(McpRelease, AWindowThatNeverAnswersIsAskedOnce) {
  std::promise<void> never;
  // Shared, since every reply gets its own copy of the future and one set_value releases them all.
  std::shared_future<void> release = never.get_future().share();
  test::HttpServer silent;
  // Atomic because the server's handler counts while the test's thread is busy in the release.
  std::atomic<int> asked{0};
  silent.route_prefix("/v1/", [&](const test::HttpRequest&) {
    ++asked;
    test::HttpResponse r = test::HttpResponse::json(R"({"ok":true,"result":{}})");
    r.hold_at = 0;
    r.release = release;
    return r;
  });
  for (int i = 0; i < 10; ++i) {
    auto chat = new_session_identity({"--agent"});
    chat->bound_target = target_of(kWindow, 1, i);
    chat->task_tabs = {2};
    // All ten sessions point at the same port and window, so what the first one learns about the
    // silent window can spare the others their own wait.
    chat->endpoint = BrowserEndpoint{"http://127.0.0.1:" + std::to_string(silent.port()), testing::kStubToken, kWindow,
                                     app::outbound_http_agent(app::Purpose::LocalControl, std::chrono::seconds(150))};
    // The key refers to a string inside the session object, which stays where it is on the heap
    // when the pointer moves, so using both in one call is sound.
    root->chat_targets.emplace(*chat->bound_target, std::move(chat));
  }
  const auto started = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  disconnect_sessions(std::move(root));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The first "tabs" ran into its one-second limit; nothing more was sent to that window.
  EXPECT_EQ(asked.load(), 1);
  // One line for the root's cleanup of the whole tree and one for each of the ten chat targets: 1
  // + 10 = 11.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 11) << err;
  // The time is printed and not checked, so a slow machine cannot fail the test; the request count
  // above is the actual check.
  std::cout << "release of 10 targets on a silent window took " << took.count() << " ms\n";
  // Lets the held reply go before the locals are destroyed, the server ahead of the promise.
  never.set_value();
}

}  // namespace
}  // namespace quorvel::mcp
