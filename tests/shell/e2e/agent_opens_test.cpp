// Tabs through the control service of a real "--agent" browser: many opens at once, every request answered
// and every answer that names a tab naming one that is there with the address asked for; and resting under
// the agent's session.
#include <future>
#include <set>
#include <thread>

#include "shell/e2e/agent_e2e_fixture.h"

namespace quorvel::shell::test {
namespace {

struct AgentOpensE2e : AgentBrowserE2e {};

// More clients than the browser keeps connections alive for, all at once.
constexpr int kSimultaneousOpens = 30;

TEST_F(AgentOpensE2e, SimultaneousOpensAreEachAnsweredWithATabOfTheirOwn) {
  server.route_prefix("/page/", [](const qt::HttpRequest& r) {
    return html("<title>" + r.path.substr(6) + "</title><p>" + r.path + "</p>");
  });
  launch();
  std::vector<std::string> urls;
  for (int i = 0; i < kSimultaneousOpens; ++i) urls.push_back(server.url("/page/" + std::to_string(i)));
  // Each client connects and sends its request at once, as a client does, all of them together.
  std::vector<std::future<base::json>> answers;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < kSimultaneousOpens; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      start.wait();
      agent::test::RawClient c(port);
      if (!c.connected()) return base::json("not connected");
      base::json body{{"url", urls[static_cast<std::size_t>(i)]}, {"background", true}};
      if (!c.send(agent::test::request("open", token, body.dump()))) return base::json("send failed");
      std::string response = c.read_response();
      if (response.empty()) return base::json("no answer");
      return base::json::parse(agent::test::body_of(response), nullptr, false);
    }));
  }
  go.set_value();

  std::map<uint64_t, std::string> opened;  // tab -> the address its open asked for
  for (int i = 0; i < kSimultaneousOpens; ++i) {
    base::json a = answers[static_cast<std::size_t>(i)].get();
    EXPECT_TRUE(a.is_object()) << "open " << i << " was not answered: " << a;
    if (!a.is_object()) continue;
    if (a.value("ok", false) != true) {
      // A refusal is an answer, and it says why.
      EXPECT_TRUE(a.contains("error") && a["error"].is_string() && !a["error"].get<std::string>().empty()) << a;
      continue;
    }
    ASSERT_TRUE(a["result"].contains("tab")) << a;
    const uint64_t tab = a["result"]["tab"].get<uint64_t>();
    EXPECT_FALSE(opened.contains(tab)) << "two opens answered with tab " << tab;
    opened[tab] = urls[static_cast<std::size_t>(i)];
    EXPECT_EQ(a["result"].value("url", ""), urls[static_cast<std::size_t>(i)]) << a;
  }
  EXPECT_EQ(opened.size(), static_cast<std::size_t>(kSimultaneousOpens)) << "every open had its tab\n" << b->process().err_so_far();

  std::map<uint64_t, std::string> listed;
  for (const auto& t : result("tabs")) listed[t.value("tab", 0u)] = t.value("url", "");
  for (const auto& [tab, url] : opened) {
    ASSERT_TRUE(listed.contains(tab)) << "tab " << tab << " answered for " << url << " is not in the strip";
    EXPECT_EQ(listed[tab], url) << "tab " << tab;
  }
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

// Tabs an assistant opened rest while its session goes on, as any others do, except the one it works in;
// a rested tab wakes when the assistant asks for it again.
TEST_F(AgentOpensE2e, TabsOfAnAgentSessionRestButTheAgentsOwn) {
  server.route_prefix("/page/", [](const qt::HttpRequest& r) {
    return html("<title>" + r.path.substr(6) + "</title><p>" + r.path + "</p>");
  });
  launch();
  std::vector<uint64_t> tabs;
  for (int i = 0; i < 3; ++i) {
    base::json opened = result("open", {{"url", server.url("/page/" + std::to_string(i))}, {"background", true}});
    ASSERT_TRUE(opened.contains("tab")) << opened;
    tabs.push_back(opened["tab"].get<uint64_t>());
  }
  auto discarded = [&](uint64_t tab) {
    std::optional<bool> state;
    for (const auto& m : b->messages()) {
      if (is_type(m, "tab") && m["tab"].value("id", uint64_t{0}) == tab) state = m["tab"].value("discarded", false);
      if (is_type(m, "tabs"))
        for (const auto& t : m["tabs"])
          if (t.value("id", uint64_t{0}) == tab) state = t.value("discarded", false);
    }
    return state.value_or(false);
  };
  const std::size_t seen = b->messages().size();
  b->send(base::json{{"cmd", "perf.rest"}}.dump());
  ASSERT_TRUE(b->wait_for_message_after(seen, [](const base::json& m) { return is_type(m, "toast"); }));
  EXPECT_TRUE(eventually([&] { return discarded(tabs[0]) && discarded(tabs[1]); }))
      << "the tabs the assistant left rest under its session\n" << b->process().err_so_far() << result("tabs");
  EXPECT_FALSE(discarded(tabs[2])) << "the tab the assistant works in stays awake";

  base::json text = result("text", {{"tab", tabs[0]}});
  EXPECT_NE(text.dump().find("/page/0"), std::string::npos) << "a rested tab wakes with its page: " << text;
  EXPECT_TRUE(eventually([&] { return !discarded(tabs[0]); }));
  b->process().signal(SIGTERM);
  EXPECT_TRUE(b->process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
