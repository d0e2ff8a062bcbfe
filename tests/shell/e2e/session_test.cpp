// The open tabs survive a restart: two pages grouped from the rail are saved at exit and come back in the
// same order and group, the shown one awake and the other resting.
#include <algorithm>
#include <fstream>

#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

bool is_type(const base::json& m, std::string_view type) { return m.is_object() && m.value("type", "") == type; }

// The latest tab list.
base::json last_tabs(Browser& b) {
  base::json out;
  for (const auto& m : b.messages())
    if (is_type(m, "tabs")) out = m;
  return out;
}

std::vector<std::string> urls(const base::json& list) {
  std::vector<std::string> out;
  for (const auto& t : list["tabs"]) out.push_back(t.is_object() ? t.value("url", "") : "");
  return out;
}

TEST(SessionE2e, GroupedTabsComeBackAfterARestart) {
  qt::TempDir data;
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>1", "text/html"); });
  server.route("/two", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Two</title>2", "text/html"); });
  const std::string one = server.url("/one"), two = server.url("/two");
  std::vector<std::string> order;
  {
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == one; }))
        << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", two}, {"where", "new_tab"}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
      if (!is_type(m, "tabs")) return false;
      auto u = urls(m);
      return u.size() == 2 && std::count(u.begin(), u.end(), one) == 1 &&
             std::count(u.begin(), u.end(), two) == 1;
    })) << last_tabs(b).dump() << b.process().err_so_far();
    base::json list = last_tabs(b);
    order = urls(list);
    uint64_t first = list["tabs"][0]["id"], second = list["tabs"][1]["id"];
    b.send(base::json{{"cmd", "tab.combine"}, {"tab", second}, {"with", first}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "tabs") && m["groups"].size() == 1; }));
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  std::ifstream in(data.path() / "quorvel" / "session.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  auto saved = base::json::parse(text, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << text;
  ASSERT_EQ(saved["tabs"].size(), 2u) << text;
  EXPECT_EQ(saved["tabs"][0]["group"], 0);
  EXPECT_EQ(saved["tabs"][1]["group"], 0);
  EXPECT_EQ(saved["groups"][0]["name"], "127.0.0.1");

  Browser again(data.path());
  ASSERT_TRUE(again.wait_ready()) << again.process().err_so_far();
  ASSERT_TRUE(again.wait_for_message([&](const base::json& m) {
    return is_type(m, "tabs") && urls(m) == order && m["groups"].size() == 1;
  })) << last_tabs(again).dump() << again.process().err_so_far();
  base::json list = last_tabs(again);
  int awake = 0;
  for (const auto& t : list["tabs"]) awake += t.value("discarded", true) ? 0 : 1;
  EXPECT_EQ(awake, 1);
  again.process().signal(SIGTERM);
  EXPECT_TRUE(again.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
