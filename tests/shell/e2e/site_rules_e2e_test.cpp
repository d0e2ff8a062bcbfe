// Site rules in the running browser: a rule set from the chrome is shown in the "site" message, comes back
// after a restart from the profile database, and is forgotten when all history is cleared.
#include <csignal>

#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

bool site_rule_is(const base::json& m, bool always_show, bool no_score) {
  return m.is_object() && m.value("type", "") == "site" && m.value("host", base::json()) == "127.0.0.1" &&
         m.contains("rule") && m["rule"] == base::json{{"always_show", always_show}, {"no_score", no_score}};
}

// A matching message among those delivered after the first `skip`.
bool wait_after(Browser& b, std::size_t skip, const std::function<bool(const base::json&)>& match) {
  return b.wait_for_message_after(skip, match);
}

std::string site_messages(Browser& b) {
  std::string out;
  for (const auto& m : b.messages())
    if (m.value("type", "") == "site") out += m.dump() + "\n";
  return out;
}

TEST(SiteRulesE2e, ARuleIsShownKeptAcrossARestartAndForgottenWithTheHistory) {
  qt::TempDir data;
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>1", "text/html"); });
  const std::string one = server.url("/one");
  auto open_one = [&](Browser& b) {
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return m.value("type", "") == "loaded" && m.value("url", "") == one; }));
  };
  {
    Browser b(data.path());
    open_one(b);
    b.send(base::json{{"cmd", "site_rule"}, {"rule", "always_show"}, {"on", true}}.dump());
    ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return site_rule_is(m, true, false); }))
        << site_messages(b) << b.process().err_so_far();
    std::this_thread::sleep_for(300ms);  // the row's write job
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  Browser b(data.path());
  open_one(b);
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return site_rule_is(m, true, false); }))
      << b.process().err_so_far();
  std::size_t before = b.messages().size();
  b.send(base::json{{"cmd", "history.clear"}, {"range", "all"}}.dump());
  EXPECT_TRUE(wait_after(b, before, [](const base::json& m) { return site_rule_is(m, false, false); }))
      << b.process().err_so_far();
}

}  // namespace
}  // namespace quorvel::shell::test
