// The process-wide values computed once or set once, the agent options and the profile-name rules.
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/agent_options.h"
#include "app/once_values.h"
#include "app/profile.h"
#include "app/signals.h"
#include "base/thread.h"
#include "app/utf8_text.h"
#include "test_support/run_process.h"

namespace app = quorvel::app;

TEST(OnceValues, ScriptNamespaceIsOneValueForEveryThread) {
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &app::script_namespace_once(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(std::regex_match(*seen[0], std::regex("_x[0-9a-f]{16}"))) << *seen[0];
  const uint8_t bytes[8] = {0x00, 0x01, 0x0a, 0x7f, 0x80, 0xab, 0xf0, 0xff};
  EXPECT_EQ(app::script_namespace_from(bytes), "_x00010a7f80abf0ff");
}

TEST(OnceValues, StartupTraceOnlyForExactlyOne) {
  EXPECT_TRUE(app::startup_trace_value_enabled(std::string("1")));
  for (const char* v : {"", "0", "01", "1 ", " 1", "true", "yes"})
    EXPECT_FALSE(app::startup_trace_value_enabled(std::string(v))) << "[" << v << "]";
  EXPECT_FALSE(app::startup_trace_value_enabled(std::nullopt));
}

TEST(OnceValues, SetOnceKeepsTheFirstValue) {
  app::SetOnce<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

TEST(OnceValues, AgentOptionsReadBeforeStart_upStayDefault) {
  EXPECT_EQ(app::agent_options(), app::AgentOptions{});
  app::AgentOptions agent;
  agent.agent = true;
  EXPECT_FALSE(app::store_agent_options(agent));
  EXPECT_FALSE(app::agent_options().agent);
}

TEST(OnceValues, InterfaceLanguageStartsEnglish) {
  EXPECT_EQ(app::interface_language(), "en");
  app::set_interface_language("de");
  EXPECT_EQ(app::interface_language(), "de");
  app::set_interface_language("en");
}

TEST(OnceValues, PageEventSignalWakesWaiters) {
  app::PageEventSignal& s = app::page_event_signal_init();
  uint64_t before = s.count();
  std::thread raiser([&] { s.raise(); });
  uint64_t after = s.wait_past(before, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  raiser.join();
  EXPECT_EQ(after, before + 1);
}

TEST(AgentOptions, Validation) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    app::AgentOptions want;
    std::vector<std::string> rest;
  };
  auto opts = [](bool agent, bool headless, uint16_t port, bool main, bool sensitive) {
    app::AgentOptions o;
    o.agent = agent;
    o.headless = headless;
    o.control_port = port;
    o.main_profile = main;
    o.allow_sensitive = sensitive;
    return o;
  };
  const std::string cdp = "--cdp-port needs WebView2 (Windows). On Linux use --agent and the control API or `quorvel mcp`.";
  const std::vector<Case> cases = {
      {{}, "", {}, {}},
      {{"x", "--other", "-p"}, "", {}, {"x", "--other", "-p"}},
      {{"--agent=yes"}, "", opts(true, false, 0, false, false), {}},
      {{"--headless"}, "", opts(true, true, 0, false, false), {}},
      {{"--headless="}, "--headless takes no value.", {}, {}},
      {{"--control-port=0"}, "", opts(true, false, 0, false, false), {}},
      {{"--control-port=+8080"}, "", opts(true, false, 8080, false, false), {}},
      {{"--control-port", "00080", "u"}, "", opts(true, false, 80, false, false), {"u"}},
      {{"--control-port", "1", "--control-port=2"}, "", opts(true, false, 2, false, false), {}},
      {{"--control-port"}, "--control-port needs a port number", {}, {}},
      {{"--control-port", "--agent"}, "--control-port: --agent is not a port number", {}, {}},
      {{"--control-port", "65536"}, "--control-port: 65536 is not a port number", {}, {}},
      {{"--control-port="}, "--control-port:  is not a port number", {}, {}},
      {{"--control-port=-1"}, "--control-port: -1 is not a port number", {}, {}},
      {{"--cdp-port=0"}, "--cdp-port needs a fixed port, not 0", {}, {}},
      {{"--remote-debugging-port=0"}, "--remote-debugging-port needs a fixed port, not 0", {}, {}},
      {{"--remote-debugging-port=9222"}, cdp, {}, {}},
      {{"--main-profile"}, "--allow-sensitive and --main-profile only apply with --agent", {}, {}},
      {{"--allow-sensitive"}, "--allow-sensitive and --main-profile only apply with --agent", {}, {}},
      {{"--control-port", "9000", "--main-profile"}, "", opts(true, false, 9000, true, false), {}},
      {{"--cdp-port", "9222", "--main-profile", "--headless"},
       "--cdp-port can't be combined with --main-profile: the DevTools port has no token, so any program on this "
       "computer could use your signed-in sessions. Use the control API or `quorvel mcp` with --main-profile "
       "instead.",
       {}, {}},
      {{"--headless", "--main-profile"}, "--headless requires an isolated agent profile; omit --main-profile.", {}, {}},
      {{"--agent", "--main-profile", "--allow-sensitive"}, "", opts(true, false, 0, true, true), {}},
      {{"-agent", "--Agent"}, "", {}, {"-agent", "--Agent"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "] ";
    auto got = app::validate_agent_options(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << shown;
      EXPECT_EQ(got.error(), c.error) << shown;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << shown << got.error();
    EXPECT_EQ(got->options, c.want) << shown;
    EXPECT_EQ(got->rest, c.rest) << shown;
  }
}

TEST(ProfileName, Rules) {
  EXPECT_EQ(app::check_profile_name("Work-1").value(), "work-1");
  EXPECT_EQ(app::check_profile_name(std::string(40, 'Z')).value(), std::string(40, 'z'));
  for (std::string bad : {std::string(), std::string(41, 'a'), std::string("a_b"), std::string("a b"),
                          std::string("caf\xc3\xa9"), std::string("a/b"), std::string("..")}) {
    auto r = app::check_profile_name(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().to_string(), "Profile names use 1\u201340 letters, numbers or hyphens");
  }
}

TEST(Utf8Text, ValidatesAndReplaces) {
  EXPECT_TRUE(app::is_valid_utf8("plain \xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x80", "a\x80"})
    EXPECT_FALSE(app::is_valid_utf8(bad)) << bad;
  EXPECT_EQ(app::replace_invalid_utf8("a\xffz\xe2\x80"), "a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(SignalHandlers, FirstSignalRunsTheFirstInstallersActionWithDefaultsRestored) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> seen;
  std::string thread_name;
  std::vector<bool> default_while_running;
  ASSERT_TRUE(app::install_signal_handlers([&](int sig) {
    std::vector<bool> defaults;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now {};
      ::sigaction(s, nullptr, &now);
      defaults.push_back(now.sa_handler == SIG_DFL);
    }
    std::lock_guard lock(mu);
    seen.push_back(sig);
    thread_name = quorvel::base::current_thread_name();
    default_while_running = defaults;
    cv.notify_all();
  }));
  EXPECT_FALSE(app::install_signal_handlers([](int) { ADD_FAILURE() << "a later action ran"; }));
  ::raise(SIGHUP);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<int>{SIGHUP});
  EXPECT_EQ(thread_name, "quorvel-signals");
  // The action runs with the default handling back: a second signal would end the process.
  EXPECT_EQ(default_while_running, (std::vector<bool>{true, true, true}));
}

TEST(SignalHandlers, SecondInterruptEndsAShutdownThatHangs) {
  quorvel::test::ProcessOptions options;
  options.timeout = std::chrono::seconds(10);
  quorvel::test::ChildProcess child(QUORVEL_SIGNAL_PROBE, {}, options);
  ASSERT_TRUE(child.wait_for_output("ready\n"));
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait_for_output("shutting down 2\n")) << child.out_so_far();
  child.signal(SIGINT);
  auto r = child.wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGINT) << r.out;
}
