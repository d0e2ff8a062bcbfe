// The control service's round trip to the main thread on the shell's real event loop, through the shell's
// AgentHost: instance switching, cancels and deadlines while the call waits or while its task is queued.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/requests.h"
#include "base/instance.h"
#include "shell/agent/agent_host.h"
#include "shell/core/context.h"
#include "shell/core/event_loop.h"

namespace quorvel::shell {
namespace {

using agent::CommandResult;
using agent::Reply;

struct RoundTrip {
  BrowserContext ctx;
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<ShellAgentHost> host;
  std::atomic<int64_t> clock{1000000};
  agent::RequestRegistry registry{[this] { return clock.load(); }};

  RoundTrip() {
    add_parked_instance(ctx, 2);
    loop = std::make_unique<EventLoop>(ctx);
    host = std::make_shared<ShellAgentHost>(ctx, loop->proxy(0));
  }
  // Iterates the main loop on this thread until `done` holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, FALSE), std::this_thread::yield();
  }
};

TEST(AgentRoundTrip, RunsInTheRequestsInstanceAndSwitchesBack) {
  RoundTrip t;
  std::atomic<bool> finished{false};
  uint64_t seen_instance = 99, seen_marker = 99;
  CommandResult result;
  std::thread worker([&] {
    base::CurrentInstanceScope scope(2);
    result = agent::ui_call(*t.host,
                            [&](uint64_t, const std::string& op, base::json args, Reply reply) {
                              seen_instance = t.ctx.current_instance;
                              seen_marker = base::current_instance_id();
                              reply.send(base::json{{"op", op}, {"args", args}});
                            },
                            "status", base::json{{"x", 1}});
    finished = true;
  });
  t.run_until([&] { return finished.load(); });
  worker.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (base::json{{"op", "status"}, {"args", {{"x", 1}}}}));
  EXPECT_EQ(seen_instance, 2u);
  EXPECT_EQ(seen_marker, 2u);
  EXPECT_EQ(t.ctx.current_instance, 0u) << "switched back";
}

TEST(AgentRoundTrip, AGoneInstanceIsAnsweredNotDropped) {
  RoundTrip t;
  std::atomic<bool> finished{false};
  bool ran = false;
  CommandResult result;
  std::thread worker([&] {
    base::CurrentInstanceScope scope(7);
    result = agent::ui_call(*t.host, [&](uint64_t, const std::string&, base::json, Reply) { ran = true; }, "status",
                            base::json::object());
    finished = true;
  });
  t.run_until([&] { return finished.load(); });
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.error(), "This browser instance is unavailable.");
}

TEST(AgentRoundTrip, AnUnansweredReplyIsADisconnect) {
  RoundTrip t;
  std::atomic<bool> finished{false};
  CommandResult result;
  std::thread worker([&] {
    result = agent::ui_call(*t.host, [](uint64_t, const std::string&, base::json, Reply) {}, "status",
                            base::json::object());
    finished = true;
  });
  t.run_until([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(result.error(), "Browser reply disconnected");
}

TEST(AgentRoundTrip, ACancelEndsAWaitingCallBeforeTheMainThreadAnswers) {
  RoundTrip t;
  std::atomic<bool> reached{false}, finished{false};
  std::optional<Reply> held;
  CommandResult result;
  std::chrono::steady_clock::time_point cancelled_at, returned_at;
  std::thread worker([&] {
    auto registered = t.registry.register_request(nullptr, nullptr, "status", nullptr);
    ASSERT_TRUE(registered);
    result = agent::ui_call(*t.host,
                            [&](uint64_t, const std::string&, base::json, Reply reply) {
                              held = std::move(reply);  // answered only after the caller gave up
                              reached = true;
                            },
                            "status", base::json::object());
    returned_at = std::chrono::steady_clock::now();
    t.registry.release(registered->key);
    finished = true;
  });
  t.run_until([&] { return reached.load(); });
  cancelled_at = std::chrono::steady_clock::now();
  t.registry.cancel_instance_requests();
  worker.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(result.error(), std::string(agent::kCancelledMessage));
  held->send(base::json::object());  // a late answer is dropped unseen
  // Reported, not asserted: a busy machine may stretch it.
  std::printf("cancel to return: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 returned_at - cancelled_at).count()));
}

TEST(AgentRoundTrip, AnOverdueQueuedTaskNeverRuns) {
  RoundTrip t;
  std::atomic<bool> finished{false};
  bool ran = false;
  CommandResult result;
  std::thread worker([&] {
    base::json deadline = 50;
    auto registered = t.registry.register_request(nullptr, &deadline, "status", nullptr);
    ASSERT_TRUE(registered);
    result = agent::ui_call(*t.host, [&](uint64_t, const std::string&, base::json, Reply) { ran = true; },
                            "status", base::json::object());
    t.registry.release(registered->key);
    finished = true;
  });
  // Once the task is queued the deadline passes; the loop is not iterated until the caller has given up.
  while (!g_main_context_pending(nullptr)) std::this_thread::yield();
  t.clock += 50;
  while (!finished.load()) std::this_thread::yield();
  worker.join();
  EXPECT_EQ(result.error(), std::string(agent::kDeadlineMessage));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

// A call the main thread took but whose answer never came (a page whose script never yields) is told from
// one the main thread never took (its loop held), by the same time limit: a script's, 1.1 s here.
TEST(AgentRoundTrip, ABusyPageIsToldFromAHeldLoop) {
  const base::json args = {{"_async_script", true}, {"timeout_ms", 100}};
  for (const bool iterate : {true, false}) {
    RoundTrip t;
    std::atomic<bool> finished{false};
    std::optional<Reply> held;
    CommandResult result;
    std::thread worker([&] {
      result = agent::ui_call(*t.host, [&](uint64_t, const std::string&, base::json, Reply reply) { held = std::move(reply); },
                              "evaluate", args);
      finished = true;
    });
    if (iterate) {
      t.run_until([&] { return finished.load(); });
    } else {
      while (!finished.load()) std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(result.error(), std::string(iterate ? agent::kBusyPageMessage : agent::kNoAnswerMessage));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

}  // namespace
}  // namespace quorvel::shell
