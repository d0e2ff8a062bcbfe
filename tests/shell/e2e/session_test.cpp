// The open tabs survive a restart: two pages grouped from the rail are saved at exit and come back in the
// same order and group, the shown one awake and the other resting.
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

// The latest tab list.
base::json last_tabs(Browser& b) {
  // Walks the whole message history and lets each match overwrite the one before, so the newest
  // list wins; with no match the result stays null.
  base::json out;
  for (const auto& m : b.messages())
    if (is_type(m, "tabs")) out = m;
  return out;
}

std::vector<std::string> urls(const base::json& list) {
  std::vector<std::string> out;
  // An entry that is no object still adds an empty string, so positions and count match the tab
  // list.
  for (const auto& t : list["tabs"]) out.push_back(t.is_object() ? t.value("url", "") : "");
  return out;
}

TEST(SessionE2e, GroupedTabsComeBackAfterARestart) {
  qt::TempDir data;
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>1", "text/html"); });
  server.route("/two", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Two</title>2", "text/html"); });
  const std::string one = server.url("/one"), two = server.url("/two");
  // Declared outside the block because it must outlive the first browser and be compared with what
  // the second one reports.
  std::vector<std::string> order;
  {
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == one; }))
        << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", two}, {"where", "new_tab"}}.dump());
    // Each address is counted instead of tied to a position, so a list sent before the second tab
    // has its address does not match and the wait goes on.
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
      if (!is_type(m, "tabs")) return false;
      auto u = urls(m);
      return u.size() == 2 && std::count(u.begin(), u.end(), one) == 1 &&
             std::count(u.begin(), u.end(), two) == 1;
    })) << last_tabs(b).dump() << b.process().err_so_far();
    // Order and ids come from the same list, so the restart is checked against the order the
    // browser reported, not an assumed one.
    base::json list = last_tabs(b);
    order = urls(list);
    uint64_t first = list["tabs"][0]["id"], second = list["tabs"][1]["id"];
    b.send(base::json{{"cmd", "tab.combine"}, {"tab", second}, {"with", first}}.dump());
    // The signal is sent only once the group is reported; otherwise the browser could exit before
    // carrying out the command.
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "tabs") && m["groups"].size() == 1; }));
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  std::ifstream in(data.path() / "quorvel" / "session.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // With exceptions off, a missing or broken file gives a value that is not an object, and the
  // next check fails showing the text read.
  auto saved = base::json::parse(text, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << text;
  ASSERT_EQ(saved["tabs"].size(), 2u) << text;
  // Both tabs must carry the same group, named after the host their addresses share, without the
  // port.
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
  // A tab without the field counts as resting, so only an explicit false adds one: false and true
  // give 1 + 0 = 1.
  for (const auto& t : list["tabs"]) awake += t.value("discarded", true) ? 0 : 1;
  EXPECT_EQ(awake, 1);
  again.process().signal(SIGTERM);
  EXPECT_TRUE(again.process().wait().exited(0));
}


// Corrections and site rules reach the profile database for the shown public page; a private tab's are
// not written at all.
TEST(SessionE2e, CorrectionsAndSiteRulesAreStoredForPublicTabsOnly) {
  qt::TempDir data;
  qt::HttpServer server;
  server.route("/one", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>One</title>1", "text/html"); });
  const std::string one = server.url("/one");
  {
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(base::json{{"cmd", "navigate"}, {"url", one}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == one; }));
    b.send(base::json{{"cmd", "correct"}, {"head", "slop"}, {"label", true}}.dump());
    // No row for this head may appear in the table compared at the end.
    b.send(base::json{{"cmd", "correct"}, {"head", "tone"}, {"label", true}}.dump());
    b.send(base::json{{"cmd", "site_rule"}, {"rule", "no_score"}, {"on", true}}.dump());
    b.send(base::json{{"cmd", "site_rule"}, {"rule", "always_show"}, {"on", true}}.dump());
    // Switched on and off again, this rule must leave no row behind.
    b.send(base::json{{"cmd", "site_rule"}, {"rule", "always_show"}, {"on", false}}.dump());
    // A private tab on another host: nothing of it is stored.
    b.send(base::json{{"cmd", "navigate"}, {"url", "http://localhost:" + std::to_string(server.port()) + "/one"},
                      {"where", "new_private_tab"}}.dump());
    // The commands below name no tab, so the private page must be loaded before they are sent. Its
    // host differs from the public one, so a stored row would stand out.
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
      return is_type(m, "loaded") && m.value("url", "").starts_with("http://localhost:");
    }));
    b.send(base::json{{"cmd", "correct"}, {"head", "spoof"}, {"label", false}}.dump());
    b.send(base::json{{"cmd", "site_rule"}, {"rule", "no_score"}, {"on", true}}.dump());
    // The test waits for no reply to these commands, so this pause gives them time to be handled
    // before the signal.
    std::this_thread::sleep_for(300ms);
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
    EXPECT_NE(b.process().err_so_far().find("ignored correction: unknown verdict"), std::string::npos);
  }
  sqlite3* db = nullptr;
  // Read-only opening fails on a missing database instead of creating an empty one.
  ASSERT_EQ(sqlite3_open_v2((data.path() / "quorvel/profile.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Returns one string per row with columns joined by a bar. After a failed prepare the statement
  // is null, stepping it yields no row, and the result is empty.
  auto rows = [&](const char* sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        // SQLite owns this text and may release it at the next step, so it is copied into the row
        // at once; an SQL NULL comes back as a null pointer.
        auto text = sqlite3_column_text(st, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  };
  // The query has no filter, so the whole table is compared and one extra row from any tab fails
  // the test.
  EXPECT_EQ(rows("SELECT host, head, label FROM verdict_corrections"), std::vector<std::string>{"127.0.0.1|slop|1"});
  EXPECT_EQ(rows("SELECT host, rule FROM site_rules"), std::vector<std::string>{"127.0.0.1|no_score"});
  sqlite3_close(db);
}

}  // namespace
}  // namespace quorvel::shell::test
