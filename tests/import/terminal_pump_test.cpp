#include "import/terminal_pump.h"

#include <map>

#include <gtest/gtest.h>

namespace quorvel::import {
namespace {

struct FakeLoop {
  int64_t now = 0;
  std::vector<std::pair<int64_t, std::move_only_function<void()>>> timers;
  // Runs the earliest timer; false when none is armed.
  bool run_next() {
    if (timers.empty()) return false;
    auto t = std::move(timers.front());
    timers.erase(timers.begin());
    now = t.first;
    t.second();
    return true;
  }
};

TEST(TerminalPumpTest, TwentyChunksGoOutEightAtATimeFiftyMillisecondsApart) {
  FakeLoop loop;
  std::vector<std::pair<int64_t, std::string>> posted;
  TerminalPane pane;
  pane.open = true;
  pane.session_key = 7;
  pane.output = std::make_shared<TerminalOutput>();
  for (int i = 0; i < 20; ++i) pane.output->chunks.push_back("c" + std::to_string(i));
  pane.post_to_chrome = [&](const base::ordered_json& m) {
    posted.emplace_back(loop.now, m.contains("data") ? m["data"].get<std::string>() : m["type"].get<std::string>());
  };
  pane.arm_timer = [&](std::chrono::milliseconds d, std::move_only_function<void()> f) {
    loop.timers.emplace_back(loop.now + d.count(), std::move(f));
  };
  pump_terminal_output(pane, 7);
  ASSERT_TRUE(loop.run_next());
  ASSERT_TRUE(loop.run_next());
  std::map<int64_t, int> per_run;
  for (const auto& [t, _] : posted) ++per_run[t];
  EXPECT_EQ(per_run, (std::map<int64_t, int>{{0, 8}, {50, 8}, {100, 4}}));
  EXPECT_EQ(posted.back().second, "c19");
  // The reader ends: the next run closes the pane and arms nothing more.
  pane.output->reader_ended = true;
  ASSERT_TRUE(loop.run_next());
  EXPECT_EQ(posted.back(), (std::pair<int64_t, std::string>{150, "terminal.closed"}));
  EXPECT_FALSE(pane.open);
  EXPECT_FALSE(loop.run_next());
}

TEST(TerminalPumpTest, AnotherSessionStopsTheOldPump) {
  std::vector<std::move_only_function<void()>> timers;
  int posts = 0;
  TerminalPane pane;
  pane.open = true;
  pane.session_key = 1;
  pane.output = std::make_shared<TerminalOutput>();
  pane.output->chunks.push_back("x");
  pane.post_to_chrome = [&](const base::ordered_json&) { ++posts; };
  pane.arm_timer = [&](std::chrono::milliseconds, std::move_only_function<void()> f) { timers.push_back(std::move(f)); };
  pump_terminal_output(pane, 1);
  ASSERT_EQ(timers.size(), 1u);
  pane.session_key = 2;
  pane.output->chunks.push_back("y");
  timers[0]();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(timers.size(), 1u);
}

}  // namespace
}  // namespace quorvel::import
