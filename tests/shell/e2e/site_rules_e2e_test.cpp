// Site rules in the running browser: a rule set from the chrome is shown in the "site" message, comes back
// after a restart from the profile database, and is forgotten when all history is cleared. The report's
// Rescan and corrections, and the pages that open in the person's default browser, by real input.
#include <csignal>

#include "shell/e2e/browser_support.h"
#include "shell/e2e/library_screen_support.h"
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

// The site menu's permission and site-data commands for the page on screen: the engine manages neither, so
// the read answers "not supported" with the request's number, a save or a clear fails with its message and
// then the same text as an error notice, a kind outside the list gets no answer, and an origin that no
// longer matches the page gets "the page changed".
TEST(SiteRulesE2e, SiteControlsAnswerForThePageOnScreenOnly) {
  qt::TempDir data;
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>1", "text/html"); });
  const std::string one = server.url("/one");
  std::string origin = server.url("");
  if (origin.ends_with('/')) origin.pop_back();
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return m.value("type", "") == "loaded" && m.value("url", "") == one; }));
  base::json tab;
  for (const auto& m : b.messages())
    if (m.value("type", "") == "loaded" && m.value("url", "") == one) tab = m["tab"];
  ASSERT_TRUE(tab.is_number()) << "the loaded message names the tab";

  std::size_t mark = b.messages().size();
  b.send(base::json{{"cmd", "site_permissions"}, {"tab", tab}, {"origin", origin}, {"req", 7}}.dump());
  ASSERT_TRUE(wait_after(b, mark, [&](const base::json& m) {
    return m.value("type", "") == "site_permissions" && m.value("req", 0) == 7 && m["supported"] == false &&
           m["clear_supported"] == false && m["origin"] == origin && m["tab"] == tab;
  })) << b.process().err_so_far();

  const std::string refused = "Couldn't save this permission. Try again.";
  mark = b.messages().size();
  b.send(base::json{{"cmd", "site_permission"}, {"tab", tab}, {"origin", origin}, {"kind", "usb"}, {"state", "allow"}, {"req", 8}}.dump());
  b.send(base::json{{"cmd", "site_permission"}, {"tab", tab}, {"origin", origin}, {"kind", "camera"}, {"state", "allow"}, {"req", 9}}.dump());
  ASSERT_TRUE(wait_after(b, mark, [&](const base::json& m) {
    return m.value("type", "") == "toast" && m.value("text", "") == refused && m.value("level", "") == "error";
  })) << b.process().err_so_far();
  std::vector<base::json> answers;
  auto all = b.messages();
  for (std::size_t i = mark; i < all.size(); ++i)
    if (all[i].value("type", "") == "site_operation" || all[i].value("type", "") == "toast") answers.push_back(all[i]);
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[0]["type"], "site_operation") << "the failure first, then its notice";
  EXPECT_EQ(answers[0].value("req", 0), 9) << "a kind outside the list gets no answer";
  EXPECT_EQ(answers[0]["ok"], false);
  EXPECT_EQ(answers[0]["message"], refused);
  EXPECT_EQ(answers[1]["text"], refused);

  mark = b.messages().size();
  b.send(base::json{{"cmd", "site_clear_data"}, {"tab", tab}, {"origin", origin + "/"}, {"req", 10}}.dump());
  EXPECT_TRUE(wait_after(b, mark, [](const base::json& m) {
    return m.value("type", "") == "toast" && m.value("text", "") == "The page changed. Open site controls again.";
  })) << "an origin with a path is not the page's";
  mark = b.messages().size();
  b.send(base::json{{"cmd", "site_clear_data"}, {"tab", tab}, {"origin", origin}, {"req", 11}}.dump());
  EXPECT_TRUE(wait_after(b, mark, [](const base::json& m) {
    return m.value("type", "") == "site_operation" && m.value("req", 0) == 11 &&
           m.value("message", "") == "Couldn't finish clearing site data. Some data may already be removed.";
  })) << b.process().err_so_far();
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// By pointer on a private display: Rescan reads the page again; Yes or No on a judgement reaches the
// browser, which keeps it in the profile database and shows it in the page's next report; the site menu
// opens the page in the default browser, and the settings the change log and the privacy policy (the
// addresses are printed where the default browser would get them).
struct ReportAndSiteControls : LibraryScreen {};

TEST_F(ReportAndSiteControls, TheirButtonsReachTheBrowser) {
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<title>One</title><p>A page about one thing.</p>", "text/html");
  });
  const std::string one = server.url("/one");
  start({{"QUORVEL_TEST_FAKE_LAUNCHER", "1"}});
  if (IsSkipped() || HasFatalFailure()) return;
  b->send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
  auto report_of_one = [&](const base::json& m) {
    return m.value("type", "") == "report" && m.contains("report") && m["report"].value("url", "") == one;
  };
  ASSERT_TRUE(b->wait_for_message(report_of_one)) << b->process().err_so_far();
  ASSERT_TRUE(until_js("!reportActions.hidden && !correctVerdict.hidden"));

  std::size_t skip = command_count(), mark = b->messages().size();
  ASSERT_TRUE(click("document.getElementById('rescanBtn')"));
  EXPECT_TRUE(wait_command(skip, "rescan"));
  EXPECT_TRUE(b->wait_for_message_after(mark, report_of_one)) << "the page is read again" << b->process().err_so_far();

  ASSERT_TRUE(click("document.querySelector('#correctVerdict summary')"));
  ASSERT_TRUE(until_js("correctVerdict.open"));
  skip = command_count();
  mark = b->messages().size();
  ASSERT_TRUE(click("document.querySelector('#correct-ai_built button[data-label=false]')"));
  auto correct = wait_command(skip, "correct");
  ASSERT_TRUE(correct);
  EXPECT_EQ(*correct, (base::json{{"cmd", "correct"}, {"head", "ai_built"}, {"label", false}}));
  EXPECT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return report_of_one(m) && m.value("corrections", base::json()) == base::json{{"ai_built", false}};
  })) << b->process().err_so_far();
  EXPECT_TRUE(until_js("document.querySelector('#correct-ai_built button[data-label=false]').getAttribute('aria-pressed')",
                       "\"true\""));
  EXPECT_TRUE(eventually([&] {
    return query_sql(db(), "SELECT host || ':' || head || ':' || label FROM verdict_corrections") == std::vector<std::string>{"127.0.0.1:ai_built:0"};
  })) << "the correction is kept";

  auto launched = [&](const std::string& address) {
    return b->process().wait_for_output("default-browser: " + address + "\n", kPatience);
  };
  ASSERT_TRUE(click("document.getElementById('siteBtn')"));
  ASSERT_TRUE(click("document.getElementById('siteOpenExternal')"));
  EXPECT_TRUE(launched(one)) << b->process().out_so_far();

  // The settings fill their connection log and model list when those answers come, which moves the
  // buttons at the bottom: they are clicked once both have come.
  mark = b->messages().size();
  key("ctrl+comma");
  ASSERT_TRUE(until_js("Quorvel.panels.current() === 'settings'"));
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "net.log"); }));
  ASSERT_TRUE(b->wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "local.models"); }));
  click_in_view(*b, *input, "#settingsChangelog");
  EXPECT_TRUE(launched("https://quorvel.app/changelog"));
  click_in_view(*b, *input, "#settingsPrivacyPolicy");
  EXPECT_TRUE(launched("https://quorvel.app/privacy"));
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
