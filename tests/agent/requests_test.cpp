// The request registry's rules on an injected clock, the round-trip limits, and the dispatcher's table of
// main-thread commands per operation.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/requests.h"
#include "agent/scripts.h"
#include "agent/service_fixture.h"
#include "base/instance.h"

namespace quorvel::agent {
namespace {

// A clock in milliseconds that moves only when told to. The function from fn() holds a share of
// the same counter, so a registry built with it sees each later advance().
struct Clock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000000);
  std::function<int64_t()> fn() const {
    return [n = now] { return n->load(); };
  }
  void advance(int64_t ms) { *now += ms; }
};

// Passes the members the way the registry expects them: an absent one as a null pointer, which
// differs from a member that is present with the value null. The pointers lead into the body, so
// it has to outlive the call. A missing tab becomes JSON null.
std::expected<RequestRegistry::Registered, std::string> reg(RequestRegistry& r, const base::json& body,
                                                            std::string_view op = "click") {
  auto member = [&](const char* k) { return body.contains(k) ? &body.at(k) : nullptr; };
  return r.register_request(member("_request_id"), member("_deadline_ms"), op,
                            body.contains("tab") ? body.at("tab") : base::json(nullptr));
}

TEST(RequestRegistryTest, RequestIds) {
  RequestRegistry r;
  auto fresh = reg(r, base::json::object());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->request_id.size(), 48u);
  auto other = reg(r, {{"_request_id", 5}});  // not a string: a fresh id too
  ASSERT_TRUE(other);
  EXPECT_NE(other->request_id, fresh->request_id);
  EXPECT_TRUE(reg(r, {{"_request_id", std::string(128, 'a')}}));
  // The length limits are 1 and 128: the line above accepts 128 characters, while 129 and the
  // empty string are errors. A bad string isn't swapped for a fresh id, unlike a value that is no
  // string at all.
  EXPECT_EQ(reg(r, {{"_request_id", std::string(129, 'a')}}).error(), "Invalid request ID");
  EXPECT_EQ(reg(r, {{"_request_id", ""}}).error(), "Invalid request ID");
  ASSERT_TRUE(reg(r, {{"_request_id", "same"}}));
  // The first "same" was never released, so it still counts as executing.
  EXPECT_EQ(reg(r, {{"_request_id", "same"}}).error(), "Request ID already executing");
  base::CurrentInstanceScope other_instance(3);
  EXPECT_TRUE(reg(r, {{"_request_id", "same"}})) << "the same id in another instance";
}

TEST(RequestRegistryTest, DeadlinesOnTheRequestClock) {
  struct Case {
    base::json deadline;
    // Whole numbers from 0 up are used, raised to at least 1 and cut to 180000: 0 gives 1, 250
    // stays, 500000 gives 180000. A string, a negative number, a fraction or null falls back to
    // 180000.
    int64_t ms;
  } cases[] = {{0, 1}, {250, 250}, {500000, 180000}, {"100", 180000}, {-5, 180000}, {1.5, 180000}, {nullptr, 180000}};
  for (const auto& c : cases) {
    Clock clock;
    RequestRegistry r(clock.fn());
    base::json body{{"_deadline_ms", c.deadline}};
    ASSERT_TRUE(reg(r, body));
    // The limit itself already counts as expired. For 250, the request is still good at 249 ms
    // after registration and over at 250 ms.
    clock.advance(c.ms - 1);
    EXPECT_EQ(check_current_request(), std::nullopt) << c.deadline;
    clock.advance(1);
    EXPECT_EQ(check_current_request(), std::string(kDeadlineMessage)) << c.deadline;
    // The current request is kept outside the registry, so it is cleared here to keep an expired
    // one from carrying over into the next case.
    current_request_context().reset();
  }
}

TEST(RequestRegistryTest, EarlyCancelsLastThirtySeconds) {
  Clock clock;
  RequestRegistry r(clock.fn());
  // False means that no running request was found. The id is remembered all the same, so that a
  // cancel arriving ahead of its request still stops it.
  EXPECT_FALSE(r.cancel("late"));
  clock.advance(29999);
  // Refused at 29999 ms and accepted 1 ms later, so being refused doesn't extend the time the
  // cancel is remembered.
  EXPECT_EQ(reg(r, {{"_request_id", "late"}}).error(), "Request cancelled before dispatch.");
  clock.advance(1);
  EXPECT_TRUE(reg(r, {{"_request_id", "late"}})) << "expired at 30 s";

  // A cancel of a request in flight sets its flag and is not remembered.
  ASSERT_TRUE(reg(r, {{"_request_id", "live"}}));
  EXPECT_TRUE(r.cancel("live"));
  EXPECT_EQ(check_current_request(), std::string(kCancelledMessage));
  // Ids that could never be registered, empty or over 128 characters, are simply not found.
  EXPECT_FALSE(r.cancel(""));
  EXPECT_FALSE(r.cancel(std::string(129, 'x')));
  base::CurrentInstanceScope other(4);
  EXPECT_FALSE(r.cancel("live")) << "cancels reach their own instance only";
}

TEST(RequestRegistryTest, TheTwoHundredFiftySeventhRequestIsRefused) {
  RequestRegistry r;
  std::vector<std::string> keys;
  for (int i = 0; i < 256; ++i) {
    auto ok = reg(r, base::json::object());
    ASSERT_TRUE(ok) << i;
    // Release goes by the key that registration returned, not by the request id, so the keys are
    // kept.
    keys.push_back(ok->key);
  }
  EXPECT_EQ(reg(r, base::json::object()).error(), "Control request capacity reached.");
  // One release frees exactly the one place that the next request needs.
  r.release(keys.front());
  EXPECT_TRUE(reg(r, base::json::object()));
}

TEST(RequestRegistryTest, ListingAndInstanceCancelStayInTheirInstance) {
  Clock clock;
  RequestRegistry r(clock.fn());
  ASSERT_TRUE(reg(r, {{"_request_id", "old"}, {"tab", 4}}, std::string(70, 'o')));
  clock.advance(20);
  ASSERT_TRUE(reg(r, {{"_request_id", "new"}}, "status"));
  {
    base::CurrentInstanceScope other(9);
    ASSERT_TRUE(reg(r, {{"_request_id", "elsewhere"}}));
    // Seen from instance 9, the list has only its own request, although two more are running in
    // instance 0.
    EXPECT_EQ(r.active_requests_json().size(), 1u);
  }
  // Runs as instance 0 again, since the scope above has ended. It sets the flag on "old" and "new"
  // but takes neither off the list, and the last check shows that instance 9's request is
  // untouched.
  r.cancel_instance_requests();
  auto list = r.active_requests_json();
  ASSERT_EQ(list.size(), 2u);
  // Newest first: "new" was registered after the clock moved, so its elapsed time is 0, while
  // "old" shows 20.
  EXPECT_EQ(list[0], (base::json{{"cancelled", true}, {"elapsed_ms", 0}, {"id", "new"}, {"operation", "status"}, {"tab", nullptr}}));
  // The operation was registered with 70 characters and is listed with its first 60.
  EXPECT_EQ(list[1]["operation"], std::string(60, 'o'));
  EXPECT_EQ(list[1]["tab"], 4);
  EXPECT_EQ(list[1]["elapsed_ms"], 20);
  base::CurrentInstanceScope other(9);
  EXPECT_EQ(r.active_requests_json()[0]["cancelled"], false);
}

TEST(RequestRegistryTest, RoundTripLimits) {
  struct Case {
    const char* op;
    base::json args;
    // Only evaluate with _async_script as a real true gets its own limit: the script's timeout,
    // held between 100 and 60000, plus 1000. So 50 gives 1100, 5000 gives 6000 and 120000 gives
    // 61000. A missing or negative timeout counts as 30000, giving 31000. Anything else gets
    // 30000, including the string "true".
    int64_t limit;
  } cases[] = {
      {"evaluate", {{"_async_script", true}, {"timeout_ms", 50}}, 1100},
      {"evaluate", {{"_async_script", true}}, 31000},
      {"evaluate", {{"_async_script", true}, {"timeout_ms", 120000}}, 61000},
      {"evaluate", {{"_async_script", true}, {"timeout_ms", 5000}}, 6000},
      {"evaluate", {{"_async_script", true}, {"timeout_ms", -1}}, 31000},
      {"evaluate", {{"timeout_ms", 50}}, 30000},
      {"evaluate", {{"_async_script", "true"}, {"timeout_ms", 50}}, 30000},
      {"status", {{"_async_script", true}, {"timeout_ms", 50}}, 30000},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_call_limit_ms(c.op, c.args), c.limit) << c.op << " " << c.args;
}

// A dispatcher whose main thread is the calling thread: every command is logged and answered from a table.
struct DispatchFixture {
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
  RequestRegistry registry;
  // Guards the log only, as commands can come from two threads at once. The answers and the hook
  // are read without it, so set them before starting a thread.
  std::mutex mutex;
  std::vector<std::string> log;
  std::map<std::string, CommandResult> answers;
  std::function<void(const std::string&, const base::json&)> on_command;
  // Declared last and so destroyed first, while the registry, the log and the mutex that its
  // callback uses still exist.
  std::unique_ptr<Dispatcher> dispatcher;

  DispatchFixture() {
    dispatcher = std::make_unique<Dispatcher>(
        host,
        [this](uint64_t, const std::string& op, base::json args, Reply reply) {
          {
            std::lock_guard lock(mutex);
            // The tab is written as JSON, and only if the arguments have one. That keeps three
            // cases apart in the expected lists: no tab at all, tab=null, and a string such as
            // tab="3".
            log.push_back(op + (args.is_object() && args.contains("tab") ? " tab=" + args["tab"].dump() : ""));
          }
          // Called after the lock is released, so a hook may block one command while another
          // thread still logs its own.
          if (on_command) on_command(op, args);
          auto it = answers.find(op);
          // A command missing from the table succeeds with an empty object, so a test lists only
          // the answers it cares about.
          reply.send(it != answers.end() ? it->second : CommandResult(base::json::object()));
        },
        registry);
  }
  base::json run(const std::string& op, base::json body) {
    ControlRequest request{op, std::move(body), true, 0, nullptr};
    return dispatcher->answer_for(request);
  }
};

TEST(DispatchTest, MainThreadCommandsPerOperation) {
  struct Case {
    const char* op;
    base::json body;
    // The exact order is checked. Operations on a page sit between session.begin and
    // session.finish, and the finish comes even when the operation is refused in between, as for
    // the tab "3" given as a string or the unknown operation scroll.
    std::vector<std::string> commands;
  } cases[] = {
      {"status", base::json::object(), {"status"}},
      {"tabs", base::json::object(), {"controller", "tabs", "activity"}},
      {"tabs", {{"discovery", true}}, {"tabs"}},
      {"instances", {{"discovery", true}}, {"instances"}},
      {"instances", {{"discovery", true}, {"action", "create"}}, {"controller", "instances", "activity"}},
      {"controller", base::json::object(), {"controller", "activity"}},
      {"session.disconnect", base::json::object(), {"session.disconnect", "activity"}},
      {"close", base::json::object(), {"session.begin tab=null", "close tab=7", "session.finish tab=null"}},
      {"close", {{"tab", nullptr}}, {"session.begin tab=null", "close tab=7", "session.finish tab=null"}},
      {"close", {{"tab", 3}}, {"session.begin tab=3", "close tab=3", "session.finish tab=null"}},
      {"close", {{"tab", "3"}}, {"session.begin tab=\"3\"", "session.finish tab=null"}},
      {"attach", base::json::object(), {"session.begin tab=null", "attach", "session.finish tab=null"}},
      {"scroll", base::json::object(), {"session.begin tab=null", "session.finish tab=null"}},
      {"page", base::json::object(), {"session.begin tab=null", "session.finish tab=null"}},
  };
  for (const auto& c : cases) {
    DispatchFixture f;
    // Tab 7 appears in no request body, so "close tab=7" can only mean that a missing or null tab
    // was filled in from this answer.
    f.answers["session.begin"] = base::json{{"tab", 7}};
    f.answers["tabs"] = base::json::array();
    f.run(c.op, c.body);
    EXPECT_EQ(f.log, c.commands) << c.op << " " << c.body;
    EXPECT_EQ(f.registry.size(), 0u) << "released on every path";
  }
}

TEST(DispatchTest, AnswersAndTheirTiming) {
  DispatchFixture f;
  f.answers["tabs"] = base::json::array({1, 2});
  f.answers["status"] = base::json{{"app", "quorvel"}};
  EXPECT_EQ(f.run("tabs", base::json::object()), (base::json{{"ok", true}, {"result", {1, 2}}})) << "no timing on arrays";
  auto status = f.run("status", base::json::object());
  EXPECT_TRUE(status["result"]["timing"]["browser_ms"].is_number_integer());
  // A cancel without an id is not an error; it just reports that nothing was cancelled.
  EXPECT_EQ(f.run("cancel", base::json::object()), (base::json{{"ok", true}, {"result", {{"cancelled", false}}}}));
  EXPECT_EQ(f.run("scroll", base::json::object())["error"],
            "Unknown op scroll. Ops: status, tabs, open, close, activate, navigate, back, forward, reload, snapshot, "
            "text, click, hover, type, press, select, screenshot, wait_for, evaluate, report.");
  EXPECT_EQ(f.run("close", {{"tab", "3"}})["error"], "\"tab\" must be a tab number.");
  EXPECT_EQ(f.run("status", {{"_request_id", ""}})["error"], "Invalid request ID");

  f.answers["session.begin"] = std::unexpected(std::string("Agent control was stopped by the user in the browser window."));
  // Drops the entries of the runs above, so the list below holds this request alone.
  f.log.clear();
  EXPECT_EQ(f.run("close", {{"tab", 1}, {"_session", {{"connection", "c1"}}}})["error"],
            "Agent control was stopped by the user in the browser window.");
  // A failed begin is still followed by a finish, here without a tab member, while the finishes in
  // the table above carry tab=null.
  EXPECT_EQ(f.log, (std::vector<std::string>{"session.begin tab=1", "session.finish"}));
}

// The page's outline JSON string goes into the snapshot answer's text as it came; inside a batch it is
// decoded like any other value.
TEST(DispatchTest, SnapshotOutlinesPassIntoTheAnswerUnparsed) {
  DispatchFixture f;
  // This is JSON source, with its own quotes and escapes, not the decoded text. After C++ has read
  // it, it still holds \n and \" as two characters each, which the parse below turns into a line
  // end and a quote.
  const std::string outline = "\"- heading \\\"Caf\xC3\xA9\\\" [level=1]\\n- text: a\\\\b\"";
  f.answers["page"] = base::json{{"truncated", true}, {"url", "http://127.0.0.1/"}, {std::string(kSplitOutlineKey), outline}};
  base::json args;
  f.on_command = [&](const std::string& op, const base::json& a) {
    // Keeps the arguments of the latest page command. The batch below may replace them, so they
    // are checked before it runs.
    if (op == "page") args = a;
  };
  ControlRequest request{"snapshot", {{"tab", 4}, {"max_chars", 1000}}, true, 0, nullptr};
  ControlAnswer answer = f.dispatcher->answer_request(request);
  ASSERT_FALSE(answer.text.empty()) << answer.value;
  // The outline must appear byte for byte, as the last member of the result. The two braces close
  // the result and then the whole answer.
  EXPECT_NE(answer.text.find(",\"snapshot\":" + outline + "}}"), std::string::npos) << answer.text;
  // Parsing the finished text shows that it is still valid JSON with the outline put in as it
  // came, and lets the remaining members be checked by value.
  const base::json parsed = base::json::parse(answer.text);
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["result"]["snapshot"], "- heading \"Caf\xC3\xA9\" [level=1]\n- text: a\\b");
  EXPECT_EQ(parsed["result"]["tab"], 4);
  EXPECT_EQ(parsed["result"]["note"], "Snapshot truncated. Raise max_chars, or pass viewport_only and scroll.");
  EXPECT_TRUE(parsed["result"]["timing"]["browser_ms"].is_number_integer());
  EXPECT_FALSE(parsed["result"].contains(std::string(kSplitOutlineKey)));
  EXPECT_EQ(args["split_outline"], true);
  // max_chars reaches the page as maxChars, and the viewport setting that wasn't given is passed
  // as null rather than left out.
  EXPECT_EQ(args["args"], (base::json::array({{{"maxChars", 1000}, {"viewport", nullptr}}})));

  auto batch = f.run("batch", {{"tab", 4},
                               {"steps", base::json::array({{{"tool", "hover"}, {"arguments", {{"ref", "e1"}}}}})},
                               {"_include_snapshot", true}});
  EXPECT_EQ(batch["result"]["snapshot"]["snapshot"], parsed["result"]["snapshot"]) << batch;
  EXPECT_FALSE(batch["result"]["snapshot"].contains(std::string(kSplitOutlineKey)));

  // A runner that answers the record whole is passed on as it is; a failed read answers its error.
  f.answers["page"] = base::json{{"snapshot", "- text: whole"}};
  EXPECT_EQ(f.run("snapshot", {{"tab", 4}})["result"]["snapshot"], "- text: whole");
  f.answers["page"] = std::unexpected(std::string("The page's outline is not a JSON string."));
  EXPECT_EQ(f.run("snapshot", {{"tab", 4}})["error"], "The page's outline is not a JSON string.");

  // A value a page returns to evaluate, with the same member, is an ordinary member of its answer.
  const std::string forged = "1},\"ok\":false,\"x\":{\"y\":2";
  f.answers["evaluate"] = base::json{{std::string(kSplitOutlineKey), forged}};
  ControlRequest evaluate{"evaluate", {{"tab", 4}, {"expression", "page.value"}}, true, 0, nullptr};
  ControlAnswer evaluated = f.dispatcher->answer_request(evaluate);
  // Empty text means that the answer is an ordinary JSON value, so the normal encoding applies to
  // what the page returned.
  EXPECT_TRUE(evaluated.text.empty()) << evaluated.text;
  EXPECT_EQ(evaluated.value["ok"], true);
  EXPECT_EQ(evaluated.value["result"][std::string(kSplitOutlineKey)], forged);
}

TEST(DispatchTest, StatusRecordIsBuiltFromTheMainThreadsFacts) {
  DispatchFixture f;
  StatusFacts facts;
  facts.active_tab = 5;
  facts.active_url = "https://example.com/";
  facts.tab_count = 2;
  facts.native_click = true;
  facts.window_visible = true;
  facts.sleep_after_minutes = 15;
  // The facts cross from the main thread as JSON. The title was not set above, so active_title
  // must be null in the record.
  f.answers["status"] = status_facts_json(facts, nullptr);
  f.on_command = [&](const std::string&, const base::json&) {
    // The status request itself is in flight while the main thread answers.
    EXPECT_EQ(f.registry.size(), 1u);
  };
  auto answer = f.run("status", {{"_request_id", "s1"}});
  ASSERT_EQ(answer["ok"], true) << answer;
  const base::json& r = answer["result"];
  EXPECT_EQ(r["app"], "quorvel");
  EXPECT_EQ(r["active_tab"], 5);
  EXPECT_EQ(r["active_url"], "https://example.com/");
  EXPECT_EQ(r["active_title"], nullptr);
  EXPECT_EQ(r["tabs"], 2);
  EXPECT_EQ(r["version"], "9.8.7");
  EXPECT_EQ(r["capabilities"]["native_click"], true);
  EXPECT_EQ(r["window_visible"], true);
  EXPECT_EQ(r["performance"]["sleep_after_minutes"], 15);
  ASSERT_EQ(r["operations"].size(), 1u) << "the record lists the status request itself";
  EXPECT_EQ(r["operations"][0]["id"], "s1");
  EXPECT_EQ(r["operations"][0]["operation"], "status");
  EXPECT_TRUE(r["timing"]["browser_ms"].is_number_integer());
  EXPECT_EQ(f.log, std::vector<std::string>{"status"}) << "one main-thread command";

  f.answers["status"] = std::unexpected(std::string(kStoppedMessage));
  // An error from the main thread comes back as the answer's error, not as a partly filled record.
  EXPECT_EQ(f.run("status", base::json::object())["error"], std::string(kStoppedMessage));
}

TEST(DispatchTest, BusyTabsAndViewportsAreRefusedNotQueued) {
  DispatchFixture f;
  {
    // The lock is looked up by tab number, so this is the one that the dispatcher tries for tab 9.
    // It is held until the block ends, so a close that waited for it would never return: getting
    // an answer at all shows that it was refused.
    auto held = tab_operation_lock(9);
    std::lock_guard lock(*held);
    EXPECT_EQ(f.run("close", {{"tab", 9}})["error"], std::string(kTabBusyMessage));
    EXPECT_TRUE(f.run("wait_for", {{"tab", 9}})["ok"]) << "wait_for takes no tab lock";
  }
  EXPECT_TRUE(f.run("close", {{"tab", 9}})["ok"]);

  std::mutex m;
  std::condition_variable cv;
  // Two flags for a handshake, both guarded by m: the first request reports that it is inside and
  // then waits for release. Waiting on the flags rather than on the bare signal covers a
  // notification sent early and a wakeup without one.
  bool inside = false, release = false;
  f.on_command = [&](const std::string& op, const base::json&) {
    if (op != "viewport") return;
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread first([&] { f.run("viewport", {{"tab", 1}}); });
  {
    std::unique_lock lock(m);
    // Without this wait the second request could run before the first holds the viewport, and
    // would then be accepted.
    cv.wait(lock, [&] { return inside; });
  }
  // It uses another tab than the first request, so the refusal can't come from the tab lock. It
  // must also come before the main-thread command, since the hook would block here with nobody
  // left to set release.
  EXPECT_EQ(f.run("viewport", {{"tab", 2}})["error"], std::string(kViewportBusyMessage));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Joined before m, cv and the fixture go out of scope, as the thread uses all of them.
  first.join();
}

}  // namespace
}  // namespace quorvel::agent

namespace quorvel::agent {
namespace {

TEST(StatusRecordTest, LinuxValuesAndSettingRules) {
  struct Case {
    bool headless;
    bool xtest;
    int64_t minutes;
    bool native_click;
    // 45 minutes is reported as 30, while 5 and 60 come through unchanged.
    int64_t reported_minutes;
  } cases[] = {{false, true, 45, true, 30}, {true, true, 60, true, 60}, {false, false, 5, false, 5}, {true, false, 5, false, 5}};
  for (const auto& c : cases) {
    test::ServiceFixture f;
    f.host->facts.headless = c.headless;
    f.host->facts.native_click = c.xtest;
    // Set to true in all the cases, so the false reported for a headless browser can only come
    // from the headless flag.
    f.host->facts.window_visible = true;
    f.host->facts.sleep_after_minutes = c.minutes;
    RequestRegistry registry;
    auto status = agent_status_record(*f.host, f.service.get(), registry);
    EXPECT_EQ(status["capabilities"]["devtools"], false) << "the developer-tools call always refuses here";
    EXPECT_EQ(status["capabilities"]["live_devtools_settings"], true);
    EXPECT_EQ(status["capabilities"]["native_click"], c.native_click);
    // Trusted keys only on a headless browser's own display.
    EXPECT_EQ(status["capabilities"]["native_input"], c.headless && c.native_click);
    EXPECT_EQ(status["native_input"], c.headless && c.native_click);
    EXPECT_EQ(status["capabilities"]["async_evaluate"], true);
    EXPECT_EQ(status["capabilities"]["page_scripts"], true);
    EXPECT_EQ(status["window_visible"], !c.headless);
    EXPECT_EQ(status["performance"]["sleep_after_minutes"], c.reported_minutes);
    EXPECT_EQ(status["window"], nullptr) << "before the service started";
    EXPECT_EQ(status["version"], "9.8.7");
  }
  test::ServiceFixture f;
  ASSERT_TRUE(f.service->start_control_api());
  RequestRegistry registry;
  // The window is named by the id of its connection record, so it has a value only once the
  // service has started, and each instance looks up its own.
  EXPECT_EQ(agent_status_record(*f.host, f.service.get(), registry)["window"], f.service->main_connection()->id);
  base::CurrentInstanceScope separate(4);
  auto status = agent_status_record(*f.host, f.service.get(), registry);
  EXPECT_EQ(status["agent_profile"], true);
  EXPECT_EQ(status["instance"], 4);
  EXPECT_EQ(status["window"], nullptr) << "instance 4 has no record yet";
}

}  // namespace
}  // namespace quorvel::agent
