// Settling: the settle wait woken by page events, its time-outs and cancellation, the operation timeout,
// and the runner's navigation, wait and batch rules over a main thread that answers from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "agent/dispatch.h"
#include "agent/service_fixture.h"
#include "agent/settle.h"
#include "app/once_values.h"

namespace quorvel::agent {
namespace {

// A tab whose load state the test changes while a settle wait watches it.
struct WatchedTab {
  // Guards state, which the test thread changes while the waiting thread copies it.
  std::mutex mutex;
  // nav and loads start at 3, the same numbers the tests pass in SettleParams as the counters
  // before the action, so at first nothing looks new.
  base::json state{{"loading", true}, {"nav", 3}, {"loads", 3}, {"tab", 1}, {"viewport_ready", true}};
  // Atomic because the test thread polls it without taking the mutex.
  std::atomic<int> looks{0};
  // The returned function keeps a pointer to this tab, so the tab has to outlive the wait that
  // uses it.
  UiCall call() {
    return [this](std::string op, base::json) -> CommandResult {
      EXPECT_EQ(op, "load_state");
      ++looks;
      std::lock_guard lock(mutex);
      return state;
    };
  }
  void set(const char* key, base::json value) {
    {
      // The lock ends before the signal is raised. A waiter woken by it can then take the mutex at
      // once and finds the new value already in place.
      std::lock_guard lock(mutex);
      state[key] = std::move(value);
    }
    app::page_event_signal_init().raise();
  }
};

TEST(SettleWaitTest, FollowsALoadToItsEndWokenByPageEvents) {
  WatchedTab tab;
  // Written by the waiter thread and read here after join, so it needs no lock of its own.
  CommandResult result;
  std::thread waiter([&] {
    result = settle_wait(tab.call(), SettleParams{1, 3, 3, kNavigationStartWaitMs, kMaxOperationTimeoutMs, true});
  });
  while (tab.looks < 2) std::this_thread::yield();
  tab.set("viewport_ready", false);  // still busy: the page area is not usable
  // The load is over but nav is still 3 and the page area is unusable, so the wait has to go on.
  tab.set("loading", false);
  tab.set("nav", 4);
  // The last missing condition: now loading is false, nav has moved from 3 to 4 and the page area
  // is usable. Setting this earlier would let the wait end before the other changes were tested.
  tab.set("viewport_ready", true);
  waiter.join();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["nav"], 4);
  EXPECT_FALSE(result->contains("timed_out"));
}

TEST(SettleWaitTest, AParsedNewDocumentSettlesWhileItsLastResourcesLoad) {
  WatchedTab tab;
  // Set without the lock, since the wait below runs on this same thread. With nav at 4 against 3
  // before, the parsed document counts as a new one although loading is still true.
  tab.state["nav"] = 4;
  tab.state["document_ready"] = true;
  auto settled = settle_wait(tab.call(), SettleParams{1, 3, 3, kNavigationStartWaitMs, kMaxOperationTimeoutMs, true});
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["resources_pending"], true);
  EXPECT_EQ((*settled)["note"], kResourcesPendingNote);
  EXPECT_FALSE(settled->contains("timed_out"));

  // The old document, still loading and parsed, is no new page: that one times out.
  WatchedTab old;
  old.state["document_ready"] = true;
  // nav stays at 3, so document_ready does not help, and the wait runs into its 700 ms. A time-out
  // is still an answer with a value, marked by timed_out, not an error.
  auto timed = settle_wait(old.call(), SettleParams{1, 3, 3, 1000, 700, true});
  ASSERT_TRUE(timed);
  EXPECT_EQ((*timed)["timed_out"], true);
  EXPECT_FALSE(timed->contains("resources_pending"));
}

TEST(SettleWaitTest, AnAddressMoveIsTakenOnceASecondLookAgrees) {
  // The tab took the link's address before its load began: the second look sees the load, which is followed
  // to its end. The tab's states, look by look.
  const base::json moved{{"loading", false}, {"nav", 4}, {"loads", 3}, {"tab", 1}, {"viewport_ready", true}};
  // Here nav has moved already while loads has not, which is how an address change looks before
  // its load is counted.
  const base::json loading{{"loading", true}, {"nav", 4}, {"loads", 3}, {"tab", 1}, {"viewport_ready", true}};
  const base::json loaded{{"loading", false}, {"nav", 5}, {"loads", 4}, {"tab", 1}, {"viewport_ready", true}};
  int looks = 0;
  UiCall call = [&](std::string, base::json) -> CommandResult {
    ++looks;
    // Look 1 gives the early move, looks 2 and 3 the running load, and look 4 onwards the finished
    // page. Settling on look 1 would return nav 4 instead of 5.
    return looks == 1 ? moved : looks < 4 ? loading : loaded;
  };
  auto result = settle_wait(call, SettleParams{1, 3, 3, kNavigationStartWaitMs, kMaxOperationTimeoutMs, true});
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["nav"], 5) << "settled on the loaded page, not on the early move";

  // A move that a second look confirms (a page's own change of its address) is settled then.
  looks = 0;
  UiCall still = [&](std::string, base::json) -> CommandResult {
    ++looks;
    return moved;
  };
  result = settle_wait(still, SettleParams{1, 3, 3, kNavigationStartWaitMs, kMaxOperationTimeoutMs, true});
  ASSERT_TRUE(result);
  // The first look finds the move and the second confirms it. One look would be too hasty, and a
  // third would make such pages slower for nothing.
  EXPECT_EQ(looks, 2);
}

TEST(SettleWaitTest, QuietPagesTimeOutsAndCancels) {
  {
    WatchedTab tab;
    tab.state["loading"] = false;
    // The start wait of 0 matters here: with nav and loads unchanged, a longer one would leave
    // time for a navigation to begin.
    auto settled = settle_wait(tab.call(), SettleParams{1, 3, 3, 0, kMaxOperationTimeoutMs, false});
    ASSERT_TRUE(settled);
    EXPECT_EQ(tab.looks, 1) << "an idle page with no start wait is settled at once";
  }
  struct Case {
    bool loading;
    std::string_view note;
  } cases[] = {{true, kStillLoadingNote}, {false, kNotStartedNote}};
  for (const auto& c : cases) {
    WatchedTab tab;
    tab.state["loading"] = c.loading;
    // The time-out of 100 ms is shorter than the start wait of 1000 ms, so an idle tab is still
    // waiting for its navigation when time runs out. The note then tells a load that did not
    // finish from one that did not begin.
    auto settled = settle_wait(tab.call(), SettleParams{1, 3, 3, 1000, 100, true});
    ASSERT_TRUE(settled);
    EXPECT_EQ((*settled)["timed_out"], true);
    EXPECT_EQ((*settled)["note"], c.note);
  }
  WatchedTab tab;
  RequestRegistry registry;
  // Registering also sets the current request context, which the next line uses to reach the
  // cancel flag.
  ASSERT_TRUE(registry.register_request(nullptr, nullptr, "navigate", base::json(nullptr)));
  // Cancelled before the wait starts, and the time-out below is the longest one, so the
  // cancellation is what ends the wait.
  current_request_context()->cancel->store(true);
  auto cancelled = settle_wait(tab.call(), SettleParams{1, 3, 3, 1000, kMaxOperationTimeoutMs, true});
  // Clears the context so that the cancelled request does not carry over into later tests.
  current_request_context().reset();
  EXPECT_EQ(cancelled.error(), kCancelledMessage);
}

TEST(SettleWaitTest, TimeoutsAndPauses) {
  // Whole numbers are held between 100 and 120000, so 50 becomes 100 and 500000 becomes 120000.
  // Negative, fractional and non-numeric values are not clamped but replaced by the default of
  // 30000.
  struct Case {
    base::json timeout;
    int64_t ms;
  } cases[] = {{50, 100}, {500000, 120000}, {2500, 2500}, {-1, 30000}, {1.5, 30000}, {"5", 30000}, {nullptr, 30000}};
  for (const auto& c : cases) EXPECT_EQ(operation_timeout_ms({{"timeout_ms", c.timeout}}), c.ms) << c.timeout;
  EXPECT_EQ(operation_timeout_ms(base::json::object()), 30000);
  // With the flag set, the pause is 50 ms during the first second and 100 ms from 1000 ms on.
  // Without it, the pause is 100 ms from the start.
  EXPECT_EQ(settle_pause_ms(0, true, 30000), 50);
  EXPECT_EQ(settle_pause_ms(999, true, 30000), 50);
  EXPECT_EQ(settle_pause_ms(1000, true, 30000), 100);
  EXPECT_EQ(settle_pause_ms(0, false, 30000), 100);
  // 95 of 100 ms are used up, so the pause shrinks from 100 to the 5 that remain.
  EXPECT_EQ(settle_pause_ms(95, false, 100), 5) << "never past the timeout";
  // A counter that is not a number, here the string "3", is read as 0.
  EXPECT_EQ(nav_load_counters({{"nav", 2}, {"loads", "3"}}), (std::pair<uint64_t, uint64_t>{2, 0}));
}

// A dispatcher whose main thread answers each command from a table.
struct RunnerFixture {
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
  // Keyed by the command name; a command with no entry gets an empty object.
  std::map<std::string, CommandResult> answers;
  std::vector<std::string> log;
  // Declared after answers and log because its handler uses both through this; members are
  // destroyed in reverse order, so the dispatcher goes first. The handler replies before it
  // returns, so no second thread is needed.
  Dispatcher dispatcher{host, [this](uint64_t, const std::string& op, base::json, Reply reply) {
                          log.push_back(op);
                          auto it = answers.find(op);
                          reply.send(it != answers.end() ? it->second : CommandResult(base::json::object()));
                        }};
  CommandResult run(const std::string& op, base::json args) { return dispatcher.run_page_op(op, args); }
};

TEST(RunnerTest, NavigationThatStartsNoPageGetsTheNote) {
  RunnerFixture f;
  const base::json before{{"can_go_back", false}, {"loading", false}, {"loads", 2}, {"nav", 2}, {"tab", 1}};
  // The navigate command and the later looks report the same counters, so no new page is ever seen
  // and the short time-out runs out.
  f.answers["navigate"] = before;
  f.answers["load_state"] = before;
  auto settled = f.run("navigate", {{"url", "http://127.0.0.1/file.zip"}, {"timeout_ms", 100}});
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["note"], kNoNewPageNote);

  base::json loaded = before;
  loaded["nav"] = 3;
  loaded["loads"] = 3;
  f.answers["load_state"] = loaded;
  settled = f.run("navigate", {{"url", "http://127.0.0.1/"}});
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->contains("note")) << "the load was counted";

  f.answers["load_state"] = before;
  // "back" has no entry in the table and is answered with an empty object; the state that follows
  // says can_go_back is false.
  settled = f.run("back", {{"tab", 1}});
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->contains("note")) << "no history: no navigation expected";

  // The counters have moved on just as in a good load, so navigation_error alone makes this a
  // failure.
  base::json failed = loaded;
  failed["navigation_error"] = "http://127.0.0.1:1/";
  f.answers["load_state"] = failed;
  EXPECT_EQ(f.run("navigate", {{"url", "http://127.0.0.1:1/"}}).error(),
            "Navigation failed: http://127.0.0.1:1/ could not be opened (DNS, TLS or connection error, or the address "
            "was refused). The tab shows Quorvel's error page.");
}

TEST(RunnerTest, OpenSettlesTheNewTabUnderItsLock) {
  RunnerFixture f;
  f.answers["open"] = base::json{{"loading", true}, {"loads", 0}, {"nav", 0}, {"tab", 41}};
  f.answers["load_state"] = base::json{{"loading", false}, {"loads", 1}, {"nav", 1}, {"tab", 41}};
  auto opened = f.run("open", {{"url", "example.com"}});
  ASSERT_TRUE(opened);
  // The command itself answered loads 0, so a 1 shows that the caller gets the settled state and
  // not the first answer.
  EXPECT_EQ((*opened)["loads"], 1);
  {
    // The pointer is kept in a variable declared before the guard, so the mutex outlives the lock
    // on it.
    auto held = tab_operation_lock(41);
    std::lock_guard lock(*held);
    // The test holds the lock of tab 41 itself, so the new tab cannot be settled and the call has
    // to come back with the message.
    EXPECT_EQ(f.run("open", {{"url", "example.com"}}).error(), kNewTabBusyMessage);
  }
  f.answers["open"] = base::json{{"tab", "41"}};
  EXPECT_EQ(f.run("open", {{"url", "example.com"}}).error(), "The browser returned no tab number.");
}

TEST(RunnerTest, WaitForAndBatchArguments) {
  RunnerFixture f;
  // For wait_for the page's answer is whether the condition holds, so false keeps it waiting until
  // the 100 ms are over.
  f.answers["page"] = base::json(false);
  EXPECT_EQ(f.run("wait_for", {{"tab", 1}, {"text", "Done"}, {"timeout_ms", 100}}).error(),
            "Still waiting after 100 ms. Take a snapshot to see what the page shows.");
  f.answers["page"] = base::json(true);
  auto met = f.run("wait_for", {{"tab", 1}, {"text", "Done"}});
  ASSERT_TRUE(met);
  EXPECT_TRUE((*met)["waited_ms"].is_number_integer());
  // Emptied so that the front of the log is the first command of the next call.
  f.log.clear();
  f.answers["load_state"] = base::json{{"loading", false}, {"tab", 1}};
  EXPECT_TRUE(f.run("wait_for", {{"tab", 1}, {"ref", 12}, {"timeout_ms", 100}})) << "a numeric ref is no condition";
  // With no usable condition, wait_for goes by the tab's load state instead of asking the page.
  EXPECT_EQ(f.log.front(), "load_state");

  auto step = [](base::json args) { return base::json{{"tool", "click"}, {"arguments", std::move(args)}}; };
  // The limits lie between 1 and 16 steps, so 0 and 17 fail, and settle_ms may be 0 to 2000. The
  // navigate case has a good click in front of it, which must not run either.
  struct Case {
    base::json steps;
    std::string error;
  } cases[] = {
      {base::json::array(), "steps must contain 1 to 16 actions"},
      {base::json(std::vector<base::json>(17, step(base::json::object()))), "steps must contain 1 to 16 actions"},
      {"click", "steps must contain 1 to 16 actions"},
      {base::json::array({step(base::json::object()), {{"tool", "navigate"}, {"arguments", base::json::object()}}}),
       "Unsupported batch action"},
      {base::json::array({{{"tool", "click"}}}), "Unsupported batch action"},
      {base::json::array({step({{"settle_ms", 2001}})}), "\"settle_ms\" must be an integer"},
      {base::json::array({step({{"settle_ms", -1}})}), "\"settle_ms\" must be an integer"},
      {base::json::array({step({{"settle_ms", "5"}})}), "\"settle_ms\" must be an integer"},
      {base::json::array({step({{"settle_ms", 1.5}})}), "\"settle_ms\" must be an integer"},
      {base::json::array({step({{"readiness", "soon"}})}), "readiness must be auto, ack or navigation"},
      {base::json::array({step({{"wait_until", {{"text", ""}}}})}), "wait_until needs text, text_gone or ref"},
  };
  for (const auto& c : cases) {
    f.log.clear();
    auto r = f.run("batch", {{"steps", c.steps}});
    ASSERT_FALSE(r) << c.steps;
    // The expected text is a prefix, so the rest of a message may change without breaking the
    // case.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.steps;
    EXPECT_TRUE(f.log.empty()) << "nothing runs before every step is checked";
  }
  // A covered element is not hovered: the bridge's answer names what lies over it.
  f.answers["page"] = base::json{{"covered", "dialog \"Overlay\""}, {"target", "link \"One\""}};
  EXPECT_EQ(f.run("hover", {{"tab", 1}, {"ref", "e1"}}).error(),
            "The element is covered by dialog \"Overlay\". Close or scroll past it, then take a new snapshot.");
  EXPECT_EQ(f.run("hover", {{"tab", 1}, {"ref", 1}}).error(),
            "\"ref\" is required: an element ref such as \"e12\" from the latest snapshot.");
  // A batch stops at its first failing step: here the select that names no values.
  f.answers["page"] = base::json{{"target", "link \"One\""}};
  // The hover uses 2000, the highest settle_ms accepted, and the third step is there to show that
  // nothing after the failure runs.
  base::json steps = base::json::array({{{"tool", "hover"}, {"arguments", {{"ref", "e1"}, {"settle_ms", 2000}}}},
                                        {{"tool", "select"}, {"arguments", {{"ref", "e2"}}}}, step({{"ref", "e3"}})});
  auto batch = f.run("batch", {{"steps", steps}, {"tab", 4}});
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)["requested"], 3);
  // The failing select is counted as attempted; the click after it is not. The batch as a whole
  // still answers, with the error kept in the step's own record.
  EXPECT_EQ((*batch)["completed_or_attempted"], 2);
  EXPECT_EQ((*batch)["steps"][0]["result"], (base::json{{"hovered", "link \"One\""}}));
  EXPECT_EQ((*batch)["steps"][1], (base::json{{"error", "\"values\" is required: option values or labels."},
                                              {"outcome", "Inspect the page before retrying"},
                                              {"tool", "select"}}));
}

// After the action: "settle_ms" settles also under "ack", a popup that never comes is reported as pending,
// and a snapshot that fails after the action ran says so instead of answering the action.
TEST(RunnerTest, ActionFrameSettlingPopupAndSnapshot) {
  struct Case {
    const char* name;
    base::json args;
    // Serves both as the page's may_open_tab answer and as the expected popup_pending.
    bool popup;
    // Whether load_state must appear in the log, which is how the test sees that settling took
    // place.
    bool settles;
    std::string error;  // empty: answered
  } cases[] = {
      {"ack alone", {{"readiness", "ack"}}, false, false, ""},
      {"ack with settle_ms 0", {{"readiness", "ack"}, {"settle_ms", 0}}, false, true, ""},
      {"a popup that never comes", {{"timeout_ms", 100}}, true, false, ""},
      {"a failed snapshot", {{"readiness", "ack"}, {"_include_snapshot", true}}, false, false,
       "Action completed, but its snapshot failed: The page went away. Inspect state before retrying."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto host = std::make_shared<test::FakeHost>();
    Dispatcher dispatcher{host, [&](uint64_t, const std::string& op, base::json args, Reply reply) {
                            const std::string call = args.value("call", "");
                            // Page calls are logged with their name, as in "page.click", so a
                            // click can be told from a snapshot.
                            log.push_back(call.empty() ? op : op + "." + call);
                            // One answer serves the various state questions. Its tab list stays at
                            // tab 1, so an expected popup never shows up.
                            CommandResult answer = base::json{{"loading", false}, {"loads", 1}, {"nav", 1}, {"tab", 1},
                                                              {"tabs", base::json::array({1})}, {"viewport_ready", true}};
                            // With applied false the native click did nothing, and the click goes
                            // on to the page, where the log records it.
                            if (op == "native_click") answer = base::json{{"applied", false}};
                            else if (call == "snapshot") answer = std::unexpected(std::string("The page went away"));
                            else if (op == "page") answer = base::json{{"target", "button \"Go\""}, {"may_open_tab", c.popup}};
                            reply.send(std::move(answer));
                          }};
    base::json args = c.args;
    args["tab"] = 1;
    args["ref"] = "e1";
    auto clicked = dispatcher.run_page_op("click", args);
    if (!c.error.empty()) {
      ASSERT_FALSE(clicked) << c.name;
      EXPECT_EQ(clicked.error(), c.error) << c.name;
      // The error alone could also come from a click that was never made; the log proves that the
      // action came before the failed snapshot.
      EXPECT_NE(std::find(log.begin(), log.end(), "page.click"), log.end()) << c.name << ": the click ran";
      continue;
    }
    ASSERT_TRUE(clicked) << c.name << ": " << clicked.error();
    EXPECT_EQ(std::find(log.begin(), log.end(), "load_state") != log.end(), c.settles) << c.name;
    EXPECT_EQ(clicked->value("popup_pending", false), c.popup) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::agent

namespace quorvel::agent {
namespace {

// Typing and key presses: the password guard of a press and the record that typing hands to the frame.
TEST(RunnerTest, KeyPressesInPasswordFieldsAndTypingRecords) {
  const std::string kGuard =
      "That is a password field. Quorvel does not let agents type passwords. Ask the user to type it or enable "
      "Settings \u2192 Assistants \u2192 Sensitive page access for this profile.";
  struct Case {
    const char* op;
    base::json args;
    std::string error;  // empty: answered
    // Just the members named here are compared, so an answer may carry others. Refused cases have
    // none and use null.
    base::json record;  // members the answer must carry
  } cases[] = {
      {"press", {{"key", "Enter"}}, kGuard, nullptr},
      {"press", {{"key", "a"}}, kGuard, nullptr},
      {"press", {{"key", "escape"}}, kGuard, nullptr},
      {"press", {{"key", "Escape"}}, "", {{"pressed", "Escape"}, {"may_navigate", false}}},
      {"press", {{"key", "Tab"}}, "", {{"pressed", "Tab"}, {"may_navigate", false}}},
      {"type", {{"ref", "e1"}, {"text", "x"}, {"submit", true}}, "",
       {{"typed_into", "textbox \"q\""}, {"submitted", true}, {"may_navigate", true}}},
      {"type", {{"ref", "e1"}, {"text", "x"}, {"submit", "yes"}}, "",
       {{"typed_into", "textbox \"q\""}, {"submitted", false}, {"may_navigate", false}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    std::vector<base::json> typed_args;
    auto host = std::make_shared<test::FakeHost>();
    Dispatcher dispatcher{host, [&](uint64_t, const std::string& op, base::json args, Reply reply) {
                            const std::string call = args.value("call", "");
                            if (!call.empty()) calls.push_back(call);
                            CommandResult answer = base::json{{"loading", false}, {"loads", 1}, {"nav", 1}, {"tab", 1},
                                                              {"tabs", base::json::array({1})}};
                            // The focus is in a password field in all cases, so the key alone
                            // decides. Escape and Tab pass, while "escape" is refused because the
                            // name must match exactly.
                            if (call == "focusedIsPassword") answer = base::json(true);
                            else if (call == "type") {
                              typed_args.push_back(args["args"]);
                              // The page reports that a submit is possible in both typing cases,
                              // so the difference in the record comes from the submit argument.
                              answer = base::json{{"target", "textbox \"q\""}, {"may_submit", true}};
                            } else if (call == "press") {
                              // The page's Enter submits a form its handlers let go on; other keys navigate nowhere.
                              const bool enter = args["args"].is_array() && args["args"][0] == "Enter";
                              answer = base::json{{"target", "body"}, {"may_navigate", enter}};
                            }
                            (void)op;
                            reply.send(std::move(answer));
                          }};
    base::json args = c.args;
    args["tab"] = 1;
    // "ack" keeps settling out of the calls, so the answer depends on the action alone.
    args["readiness"] = "ack";
    auto answer = dispatcher.run_page_op(c.op, args);
    if (!c.error.empty()) {
      ASSERT_FALSE(answer) << c.args;
      EXPECT_EQ(answer.error(), c.error) << c.args;
      // An error is not enough: the guard must refuse before the key reaches the page.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "press"), 0) << c.args << ": nothing pressed";
      continue;
    }
    ASSERT_TRUE(answer) << c.args << ": " << answer.error();
    for (const auto& [key, value] : c.record.items()) EXPECT_EQ((*answer)[key], value) << c.args << " " << key;
    if (std::string(c.op) == "type") {
      ASSERT_EQ(typed_args.size(), 1u);
      EXPECT_EQ(typed_args[0], (base::json::array({"e1", "x", true, false}))) << "clear by default, no sensitive access";
      // A submit of true sends one Enter press after the typing, while "yes" is no boolean and
      // sends none. That press goes through although the focus is reported as a password field.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "press"), c.record["submitted"] == true ? 1 : 0) << c.args;
    }
  }
}

}  // namespace
}  // namespace quorvel::agent
