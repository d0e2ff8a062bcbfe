// The main loop's machinery without a window: instance scoping of tasks and timers, the chrome queue and
// its hidden-instance filter, delivery after every entry, the deferred state save and the GLib source.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "agent/agent_state.h"
#include "app/once_values.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/context.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_loop.h"
#include "shell/core/routing.h"
#include "shell/core/timers.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// A context with the Personal instance (0) current and instances 1 and 2 parked; delivery scripts are kept.
struct EventLoopFixture {
  BrowserContext ctx;
  std::vector<std::string> main_scripts, sidebar_scripts;
  EventLoopFixture() {
    add_parked_instance(ctx, 1);
    add_parked_instance(ctx, 2);
    ctx.eval_in_chrome = [this](std::string s) { main_scripts.push_back(std::move(s)); };
    ctx.eval_in_sidebar = [this](std::string s) { sidebar_scripts.push_back(std::move(s)); };
  }
  BrowserEvent scoped_task(uint64_t instance, Task t) {
    return BrowserEvent{event::Scoped{std::make_unique<BrowserEvent>(BrowserEvent{event::RunTask{std::move(t)}}),
                                      instance}};
  }
};

TEST(InstanceScoping, ScopedTaskRunsInItsInstanceAndSwitchesBack) {
  EventLoopFixture f;
  f.ctx.inst->tabs[7];  // marks the Personal instance's state
  uint64_t seen_current = 99, seen_marker = 99;
  bool saw_own_tabs = true;
  route_user_event(f.ctx, f.scoped_task(2, [&](BrowserContext& c) {
    seen_current = c.current_instance;
    seen_marker = current_instance_marker();
    saw_own_tabs = c.inst->tabs.contains(7);
  }));
  EXPECT_EQ(seen_current, 2u);
  EXPECT_EQ(seen_marker, 2u);
  EXPECT_FALSE(saw_own_tabs) << "instance 2 must see its own state, not the Personal one";
  EXPECT_EQ(f.ctx.current_instance, 0u);
  EXPECT_TRUE(f.ctx.inst->tabs.contains(7));
  EXPECT_EQ(current_instance_marker(), 0u);
}

TEST(InstanceScoping, TaskOfAGoneInstanceIsDroppedAndAVisibleChangeStays) {
  EventLoopFixture f;
  bool ran = false;
  route_user_event(f.ctx, f.scoped_task(5, [&](BrowserContext&) { ran = true; }));
  EXPECT_FALSE(ran);
  // A task of hidden instance 1 that activates instance 2 leaves 2 current and visible.
  route_user_event(f.ctx, f.scoped_task(1, [&](BrowserContext& c) {
    ASSERT_TRUE(switch_instance(c, 2));
    c.visible_instance = 2;
  }));
  EXPECT_EQ(f.ctx.current_instance, 2u);
  EXPECT_EQ(f.ctx.visible_instance, 2u);
}

TEST(InstanceScoping, MarkerIsRestoredWhenAHandlerThrows) {
  EventLoopFixture f;
  f.ctx.inst->tabs[3];
  run_entry(f.ctx, [&] {
    route_user_event(f.ctx, f.scoped_task(1, [](BrowserContext& c) {
      post_to_chrome(c, base::json{{"type", "continuity"}});
      throw std::runtime_error("boom");
    }));
  });
  EXPECT_EQ(current_instance_marker(), 0u);
  EXPECT_EQ(f.ctx.current_instance, 0u);
  EXPECT_TRUE(f.ctx.inst->tabs.contains(3));
  ASSERT_EQ(f.main_scripts.size(), 1u) << "what was queued before the throw is still delivered";
}

TEST(InstanceScoping, TabEventsRunInTheOwningInstance) {
  EventLoopFixture f;
  add_parked_instance(f.ctx, 1).state->tabs[42];
  uint64_t handled_in = 99;
  f.ctx.handlers.page_load = [&](BrowserContext& c, event::PageLoad&) { handled_in = c.current_instance; };
  route_user_event(f.ctx, BrowserEvent{event::PageLoad{"https://a.test/", 42, 2}});
  EXPECT_EQ(handled_in, 1u);
  EXPECT_EQ(f.ctx.current_instance, 0u);
  handled_in = 99;
  route_user_event(f.ctx, BrowserEvent{event::PageLoad{"https://a.test/", 43, 2}});  // no owner
  EXPECT_EQ(handled_in, 99u);
  // A resting tab (no web view) gets no page messages; one over 4,000,000 bytes is dropped.
  int page_messages = 0;
  f.ctx.handlers.page_ipc = [&](BrowserContext&, event::PageIpc&) { ++page_messages; };
  f.ctx.inst->tabs[8] = Tab{.has_webview = false};
  f.ctx.inst->tabs[9];
  route_user_event(f.ctx, BrowserEvent{event::PageIpc{"https://a.test/", "{}", 8}});
  route_user_event(f.ctx, BrowserEvent{event::PageIpc{"https://a.test/", std::string(4'000'001, 'x'), 9}});
  route_user_event(f.ctx, BrowserEvent{event::PageIpc{"https://a.test/", std::string(4'000'000, 'x'), 9}});
  EXPECT_EQ(page_messages, 1);
}

// Waiting agents wake after every entry but their own looks at a tab: thirty waits at once must not keep
// each other, and the main thread, busy with looks.
TEST(PageEvents, EveryEntryWakesTheWaitsButALookAtATab) {
  EventLoopFixture f;
  agent::set_assistant_access(0, true);
  app::PageEventSignal& signal = app::page_event_signal_init();
  uint64_t before = signal.count();
  run_entry(f.ctx, [] { app::PageEventSignal::quiet_current_entry(); });
  EXPECT_EQ(signal.count(), before) << "a look wakes no wait";
  run_entry(f.ctx, [] {});
  EXPECT_EQ(signal.count(), before + 1) << "the mark is the look's alone";
  agent::set_assistant_access(0, false);
  run_entry(f.ctx, [] {});
  EXPECT_EQ(signal.count(), before + 1) << "nobody waits without assistant access";
  run_entry(f.ctx, [] { app::PageEventSignal::quiet_current_entry(); });
  agent::set_assistant_access(0, true);
  run_entry(f.ctx, [] {});
  EXPECT_EQ(signal.count(), before + 2) << "a mark never outlives its entry";
}

TEST(Timers, FireByDeadlineThenArmingOrderInTheirInstance) {
  EventLoopFixture f;
  std::vector<std::string> order;
  Instant t0 = std::chrono::steady_clock::now();
  arm_timer(f.ctx, 20ms, [&](BrowserContext&) { order.push_back("late"); }, t0);
  arm_timer(f.ctx, 10ms, [&](BrowserContext&) { order.push_back("first"); }, t0);
  arm_timer(f.ctx, 10ms, [&](BrowserContext&) { order.push_back("second"); }, t0);
  ASSERT_TRUE(switch_instance(f.ctx, 1));
  arm_timer(f.ctx, 10ms, [&](BrowserContext& c) { order.push_back("in " + std::to_string(c.current_instance)); }, t0);
  ASSERT_TRUE(switch_instance(f.ctx, 2));
  arm_timer(f.ctx, 10ms, [&](BrowserContext&) { order.push_back("gone"); }, t0);
  ASSERT_TRUE(switch_instance(f.ctx, 0));
  f.ctx.instances.erase(2);

  fire_due_timers(f.ctx, t0 + 10ms - 1ns);
  EXPECT_TRUE(order.empty()) << "nothing is due before its deadline";
  fire_due_timers(f.ctx, t0 + 10ms);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "in 1"}));
  EXPECT_EQ(f.ctx.current_instance, 0u);
  fire_due_timers(f.ctx, t0 + 20ms);
  EXPECT_EQ(order.back(), "late");
  EXPECT_TRUE(f.ctx.timers.empty());
}

TEST(ChromeQueue, HiddenInstanceFilter) {
  struct Case {
    const char* type;
    const char* delivered_type;  // nullptr: nothing reaches the chrome
  } cases[] = {
      {"tabs", nullptr},
      {"toast", nullptr},
      {"agent", "instances"},
      {"continuity", "continuity"},
      {"continuity.result", "continuity.result"},
      {"continuity.preview", "continuity.preview"},
      {"update.status", nullptr},
      {"instances", nullptr},
  };
  for (const auto& c : cases) {
    EventLoopFixture f;
    f.ctx.sidebar_window_open = true;
    ASSERT_TRUE(switch_instance(f.ctx, 1));  // hidden: the window shows instance 0
    post_to_chrome(f.ctx, base::json{{"type", c.type}});
    auto lists = f.ctx.chrome_queue.borrow();
    if (!c.delivered_type) {
      EXPECT_TRUE(lists->main.empty()) << c.type;
      EXPECT_TRUE(lists->sidebar.empty()) << c.type;
      continue;
    }
    ASSERT_EQ(lists->main.size(), 1u) << c.type;
    EXPECT_EQ(base::json::parse(lists->main[0])["type"], c.delivered_type);
    // The stand-in instance list goes to the main chrome only.
    EXPECT_EQ(lists->sidebar.size(), std::string(c.type) == "agent" ? 0u : 1u) << c.type;
  }
}

TEST(ChromeQueue, OneScriptPerChromePerEntryInOrder) {
  EventLoopFixture f;
  run_entry(f.ctx, [] {});
  EXPECT_TRUE(f.main_scripts.empty()) << "an entry that posts nothing evaluates nothing";
  run_entry(f.ctx, [&] {
    for (int i = 1; i <= 3; ++i) post_to_chrome(f.ctx, base::json{{"type", "toast"}, {"n", i}});
    post_to_chrome_or_sidebar(f.ctx, true, base::json{{"type", "init"}});  // no sidebar window: dropped
  });
  ASSERT_EQ(f.main_scripts.size(), 1u);
  EXPECT_EQ(f.main_scripts[0],
            "if (window.quorvel) for (const m of [{\"n\":1,\"type\":\"toast\"},{\"n\":2,\"type\":\"toast\"},"
            "{\"n\":3,\"type\":\"toast\"}]) { try { window.quorvel.receive(m); } catch (e) { console.error(e); } }");
  EXPECT_TRUE(f.sidebar_scripts.empty());

  f.ctx.sidebar_window_open = true;
  run_entry(f.ctx, [&] {
    post_to_chrome(f.ctx, base::json{{"type", "a"}});
    post_to_chrome_or_sidebar(f.ctx, false, base::json{{"type", "main-only"}});
    post_to_chrome(f.ctx, base::json{{"type", "b"}});
  });
  ASSERT_EQ(f.main_scripts.size(), 2u);
  ASSERT_EQ(f.sidebar_scripts.size(), 1u);
  EXPECT_NE(f.main_scripts[1].find(R"({"type":"a"},{"type":"main-only"},{"type":"b"})"), std::string::npos);
  EXPECT_NE(f.sidebar_scripts[0].find(R"([{"type":"a"},{"type":"b"}])"), std::string::npos);
}

TEST(DeferredStateSave, TenChangesWriteStateJsonOnce) {
  test::TempDir dir;
  setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
  EventLoopFixture f;
  auto state_file = dir.path() / "state.json";
  Instant before = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    f.ctx.inst->app_state.settings.block_ai = (i % 2) == 0;
    arm_ui_timer(f.ctx);
  }
  ASSERT_EQ(f.ctx.timers.size(), 1u) << "one save for the whole burst";
  EXPECT_GE(f.ctx.timers.begin()->first.first, before + 500ms);
  EXPECT_FALSE(std::filesystem::exists(state_file));
  fire_due_timers(f.ctx, before + 2s);
  ASSERT_TRUE(std::filesystem::exists(state_file));
  EXPECT_FALSE(f.ctx.inst->state_save.pending());
  // The last value of the burst is what was written.
  EXPECT_EQ(app::load_state_file(dir.path()).settings.block_ai, false);

  // A save overtaken by a direct one (which clears the mark) writes nothing when its timer fires.
  std::filesystem::remove(state_file);
  arm_ui_timer(f.ctx);
  f.ctx.inst->state_save = app::DeferredStateSave();
  fire_due_timers(f.ctx, before + 10s);
  EXPECT_FALSE(std::filesystem::exists(state_file));
  unsetenv("QUORVEL_PROFILE_DIR");
}

TEST(EventLoop, PostsFromAnotherThreadRunInOrderAndFailAfterTheLoopEnds) {
  EventLoopFixture f;
  std::vector<int> ran;
  EventProxy proxy;
  {
    EventLoop loop(f.ctx);
    proxy = loop.proxy(1);
    std::thread worker([&] {
      for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(post_task_to_main(proxy, [&ran, i](BrowserContext& c) {
          ran.push_back(i);
          EXPECT_EQ(c.current_instance, 1u);
          post_to_chrome(c, base::json{{"type", "continuity"}});
        }));
    });
    worker.join();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ran.size() < 5 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // A timer wakes the loop by itself.
    bool fired = false;
    arm_timer(f.ctx, 30ms, [&](BrowserContext&) { fired = true; });
    while (!fired && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(fired);
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(f.main_scripts.size(), 5u) << "each event is followed by its own delivery";
  bool late = false;
  EXPECT_FALSE(post_task_to_main(proxy, [&](BrowserContext&) { late = true; }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace quorvel::shell

#include "shell/core/shutdown.h"

namespace quorvel::shell {
namespace {

TEST(ShutDown, EveryQuitRunsTheExitStepsOnceAndKeepsAPendingSave) {
  test::TempDir dir;
  setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
  BrowserContext ctx;
  std::vector<std::string> order;
  ctx.exit_steps.push_back([&](BrowserContext&) { order.push_back("sessions"); });
  ctx.exit_steps.push_back([&](BrowserContext&) { order.push_back("control files"); });
  int ended = 0;
  ctx.end_loop = [&](int status) {
    EXPECT_EQ(status, 0);
    ++ended;
  };
  ctx.inst->app_state.settings.block_ai = false;
  arm_ui_timer(ctx);  // a change 0 ms before quitting
  {
    EventLoop loop(ctx);
    // An installed update asks to quit: the next event ends the browser through shut-down.
    ASSERT_TRUE(post_task_to_main(loop.proxy(0), [](BrowserContext& c) { c.quit_requested = true; }));
    loop.dispatch_pending(std::chrono::steady_clock::now());
    shut_down(ctx);  // a second way out (the window's close button) changes nothing
  }
  EXPECT_EQ(order, (std::vector<std::string>{"sessions", "control files"}));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "state.json")) << "the waiting save is written, not lost";
  EXPECT_FALSE(app::load_state_file(dir.path()).settings.block_ai);
  unsetenv("QUORVEL_PROFILE_DIR");
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

TEST(EventLoop, StorePosterRunsTasksInTheStoresInstance) {
  BrowserContext ctx;
  add_parked_instance(ctx, 3);
  uint64_t ran_in = 99;
  std::shared_ptr<store::MainThreadPoster> poster;
  {
    EventLoop loop(ctx);
    poster = std::make_shared<ProxyPoster>(loop.proxy(3));
    std::thread db([&] { poster->post([&](store::ContextRef c) { ran_in = c.get().current_instance; }); });
    db.join();
    loop.dispatch_pending(std::chrono::steady_clock::now());
  }
  EXPECT_EQ(ran_in, 3u);
  EXPECT_EQ(ctx.current_instance, 0u);
  poster->post([&](store::ContextRef) { ran_in = 100; });  // the loop has ended: dropped
  EXPECT_EQ(ran_in, 3u);
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

// A task that posts its successor while it runs: one pass takes only what waited when it began, so a
// steady stream of posts leaves room for the loop's other sources between passes.
void post_chain(const EventProxy& proxy, int& ran, int length) {
  post_task_to_main(proxy, [&proxy, &ran, length](BrowserContext&) {
    ++ran;
    if (ran < length) post_chain(proxy, ran, length);
  });
}

TEST(EventLoop, APassTakesOnlyTheEventsThatWaitedWhenItBegan) {
  BrowserContext ctx;
  EventLoop loop(ctx);
  EventProxy proxy = loop.proxy(0);
  int ran = 0;
  post_chain(proxy, ran, 1000);
  loop.dispatch_pending(std::chrono::steady_clock::now());
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(g_main_context_pending(g_main_context_default())) << "the successor wakes the next pass";
  loop.dispatch_pending(std::chrono::steady_clock::now());
  EXPECT_EQ(ran, 2);
  while (ran < 1000) loop.dispatch_pending(std::chrono::steady_clock::now());
  EXPECT_EQ(ran, 1000);
}

}  // namespace
}  // namespace quorvel::shell
