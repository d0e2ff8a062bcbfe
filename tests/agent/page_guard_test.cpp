// The page commands' worlds and the sign-in guard at the moment of reading: the bridge and the service's
// own scripts go to the browser's world, an agent's expression to the page's; a password field that a
// page shows after its load turns it into a sign-in page before anything is read; "viewport" reaches the
// device emulation with the tab it names.
#include <gtest/gtest.h>

#include "agent/sensitive_sites.h"
#include "executor_fixture.h"

namespace quorvel::agent {
namespace {

using test::ExecutorFixture;

// Answers page scripts as a page would: the probe for sign-in fields with `secret_field`, anything else
// with {"ok": "read"}; and records which world each script went to.
class PageHost : public test::TabsAgentHost {
 public:
  bool secret_field = false;
  std::vector<std::string> worlds;  // "page" or "browser", in call order
  std::optional<uint64_t> emulated_tab;

  InstanceRun run_in_instance(uint64_t, std::move_only_function<void()> body) override {
    body();
    return InstanceRun::ran;
  }
  void call_async_in_page(uint64_t, std::string, std::function<void(base::Result<std::string>)> done) override {
    worlds.push_back("page");
    done(std::string(R"({"ok":"read"})"));
  }
  void call_async_in_browser_world(uint64_t, std::string expression,
                                   std::function<void(base::Result<std::string>)> done) override {
    const bool probe = expression.find("one-time-code") != std::string::npos;
    worlds.push_back(probe ? "browser probe" : "browser");
    done(std::string(probe ? (secret_field ? R"({"ok":true})" : R"({"ok":false})") : R"({"ok":"read"})"));
  }
  void call_text_in_page(uint64_t, std::string, std::function<void(base::Result<std::string>)> done) override {
    worlds.push_back("browser");
    done(std::string(R"({"ok":"read"})"));
  }
  void emulate_device(uint64_t tab, const base::json& args,
                      std::function<void(std::expected<base::json, std::string>)> done) override {
    emulated_tab = tab;
    done(base::json{{"tab", tab}, {"width", args.value("width", 0)}});
  }
};

struct GuardFixture : ExecutorFixture {
  explicit GuardFixture(uint64_t instance) : ExecutorFixture(instance) { page->model = &model; }
  std::shared_ptr<PageHost> page = std::make_shared<PageHost>();
  AgentExecutor guarded{page, nullptr, registry};

  CommandResult call(const std::string& op, base::json args) {
    auto [reply, receiver] = base::make_channel<CommandResult>();
    guarded.run_agent_command(instance, op, std::move(args), std::move(reply));
    auto answer = receiver.recv();
    return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
  }
};

struct Read {
  const char* label;
  std::string op;
  base::json args;
  std::vector<std::string> worlds_when_clean;  // after the probe
};

std::vector<Read> reads(uint64_t tab) {
  return {
      {"evaluate", "evaluate", {{"tab", tab}, {"expression", "document.title"}}, {"page"}},
      {"snapshot", "page", {{"tab", tab}, {"call", "snapshot"}, {"args", base::json::array()}}, {"browser"}},
      {"text", "page", {{"tab", tab}, {"call", "text"}, {"args", base::json::array({1000})}}, {"browser"}},
      {"run_script", "browser_script", {{"tab", tab}, {"expression", "1"}, {"_async_script", true}}, {"browser"}},
  };
}

TEST(AgentPageGuardTest, APasswordFieldShownAfterTheLoadRefusesTheReadAndMarksTheTab) {
  for (bool secret : {false, true}) {
    for (std::size_t i = 0; i < 4; ++i) {
      GuardFixture f(130 + i + (secret ? 10 : 0));
      const uint64_t tab = f.open("https://shop.example/account");
      const Read read = reads(tab)[i];
      SCOPED_TRACE(std::string(read.label) + (secret ? " with a password field" : " without one"));
      f.page->secret_field = secret;
      auto answer = f.call(read.op, read.args);
      ASSERT_FALSE(f.page->worlds.empty());
      EXPECT_EQ(f.page->worlds[0], "browser probe") << "the field is looked for first, out of the page's reach";
      if (!secret) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(std::vector<std::string>(f.page->worlds.begin() + 1, f.page->worlds.end()), read.worlds_when_clean);
        EXPECT_EQ(tab_sensitivity(f.model, tab), kNotSensitive);
        continue;
      }
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_NE(answer.error().find("shop.example is a sign-in page."), std::string::npos) << answer.error();
      EXPECT_EQ(f.page->worlds.size(), 1u) << "nothing of the page was read";
      EXPECT_EQ(tab_sensitivity(f.model, tab), kSignInPage);
      EXPECT_EQ(f.call("tabs", base::json::object())->at(0).value("restricted", false), true);
    }
  }
}

TEST(AgentPageGuardTest, TheServicesOwnScriptsAndWhatIsNotAReadGoUnprobed) {
  GuardFixture f(150);
  const uint64_t tab = f.open("https://shop.example/");
  // A capture's measurements and the design ruler run in the browser's world, without the probe.
  ASSERT_TRUE(f.call("browser_script", {{"tab", tab}, {"expression", "1"}}));
  EXPECT_EQ(f.page->worlds, (std::vector<std::string>{"browser"}));
  f.page->worlds.clear();
  ASSERT_TRUE(f.call("page", {{"tab", tab}, {"call", "hasText"}, {"args", base::json::array({"x"})}}));
  EXPECT_EQ(f.page->worlds, (std::vector<std::string>{"browser"}));
}

TEST(AgentPageGuardTest, ViewportReachesTheDeviceEmulationWithItsTab) {
  GuardFixture f(151);
  const uint64_t first = f.open("https://a.example/");
  const uint64_t second = f.open("https://b.example/");
  f.model.activate_tab(second);
  auto named = f.call("viewport", {{"tab", first}, {"width", 800}});
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->value("width", 0), 800);
  EXPECT_EQ(f.page->emulated_tab, first);
  auto active = f.call("viewport", {{"width", 400}});
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(f.page->emulated_tab, second);
  f.page->emulated_tab.reset();
  EXPECT_EQ(f.call("viewport", {{"tab", 9999}}).error(), "No tab 9999. List tabs to see the open ones.");
  EXPECT_FALSE(f.page->emulated_tab);
}

}  // namespace
}  // namespace quorvel::agent
