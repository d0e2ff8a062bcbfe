// The "native_click" command: only the active tab of the instance the window shows (or of a headless
// browser, whose display is its own) is clicked; the four
// numbers are read in order, each present and finite; the host's click answers what happened.
#include <gtest/gtest.h>

#include <limits>

#include "executor_fixture.h"

namespace quorvel::agent {
namespace {

class ClickHost : public test::TabsAgentHost {
 public:
  std::vector<std::pair<uint64_t, ClickPoint>> clicks;
  std::expected<bool, std::string> answer = true;
  std::expected<bool, std::string> native_click(uint64_t tab, const ClickPoint& point) override {
    clicks.emplace_back(tab, point);
    return answer;
  }
};

struct ClickFixture : test::ExecutorFixture {
  explicit ClickFixture(uint64_t instance) : ExecutorFixture(instance) { host->model = &model; }
  std::shared_ptr<ClickHost> host = std::make_shared<ClickHost>();
  AgentExecutor clicking{host, nullptr, registry};

  std::string click(base::json args) {
    auto [reply, receiver] = base::make_channel<CommandResult>();
    clicking.run_agent_command(instance, "native_click", std::move(args), std::move(reply));
    auto r = receiver.recv();
    if (!r) return "no answer";
    return *r ? "answered " + (*r)->dump() : (*r).error();
  }
};

TEST(AgentNativeClick, FourFiniteNumbersOnTheShownTabOnly) {
  ClickFixture f(188);
  const uint64_t behind = f.open("https://behind.example/");
  const uint64_t tab = f.open("https://shown.example/");
  ASSERT_EQ(f.model.active_tab, tab);
  const base::json point = {{"tab", tab}, {"x", 10}, {"y", 20.5}, {"viewport_width", 800}, {"viewport_height", 600}};
  auto with = [&](const char* key, base::json value) {
    base::json args = point;
    if (value.is_discarded()) args.erase(key);
    else args[key] = std::move(value);
    return args;
  };
  const base::json gone = base::json(base::json::value_t::discarded);
  struct Case {
    base::json args;
    std::string answer;
  } cases[] = {
      {with("x", gone), "Missing finite click x"},
      {with("x", "10"), "Missing finite click x"},
      {with("y", nullptr), "Missing finite click y"},
      {with("viewport_width", true), "Missing finite click viewport_width"},
      {with("viewport_height", gone), "Missing finite click viewport_height"},
      {with("x", std::numeric_limits<double>::infinity()), "Missing finite click x"},
      {with("tab", behind), R"(answered {"applied":false})"},
      {point, R"(answered {"applied":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.click(c.args), c.answer) << c.args.dump();
  ASSERT_EQ(f.host->clicks.size(), 1u) << "only the complete click on the shown tab reaches the window";
  EXPECT_EQ(f.host->clicks[0].first, tab);
  EXPECT_EQ(f.host->clicks[0].second.y, 20.5);
  EXPECT_EQ(f.host->clicks[0].second.viewport_height, 600);

  // Not the window's instance: not applied, and no numbers are read; headless, the shown tab is clicked.
  f.host->visible = false;
  EXPECT_EQ(f.click(with("x", gone)), R"(answered {"applied":false})");
  f.host->is_headless = true;
  EXPECT_EQ(f.click(point), R"(answered {"applied":true})");
  EXPECT_EQ(f.click(with("tab", behind)), R"(answered {"applied":false})");
  f.host->visible = true;
  f.host->is_headless = false;
  // The host's own refusal (a resting tab has no page view) is the answer.
  f.host->answer = std::unexpected(std::string("The page view is unavailable."));
  EXPECT_EQ(f.click(point), "The page view is unavailable.");
  EXPECT_EQ(f.host->clicks.size(), 3u);
}

}  // namespace
}  // namespace quorvel::agent
