// What the library asks of the tab model in the real browser: the command bar finds open tabs by the words
// of their titles, and a history clear starts the visit recorder over so a quick revisit counts again.
#include <sqlite3.h>

#include "shell/e2e/browser_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

struct TabQueriesE2e : ::testing::Test {
  qt::TempDir data, home;
  qt::HttpServer server;
  std::unique_ptr<Browser> b;

  void SetUp() override {
    server.route("/a", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "<title>Harbour Lantern Notes</title>hi", "text/html");
    });
    server.route("/b", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "<title>Other</title>hi", "text/html"); });
    server.route("/file.bin", [](const qt::HttpRequest&) {
      auto r = qt::HttpResponse::text(200, std::string(1000, 'x'), "application/octet-stream");
      r.headers.emplace_back("Content-Disposition", "attachment; filename=file.bin");
      return r;
    });
    // A page whose link to the file is followed as soon as it shows.
    server.route("/linker", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(
          200, "<title>Linker</title><a id=l href=\"/file.bin\">file</a><script>setTimeout(() => l.click(), 200)</script>",
          "text/html");
    });
    b = std::make_unique<Browser>(data.path(), std::vector<std::string>{},
                                  std::map<std::string, std::string>{{"HOME", home.path().string()}});
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  }
  void send(const base::json& command) { b->send(command.dump()); }
  bool loaded(const std::string& url) {
    return b->wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == url; });
  }
  bool titled(const std::string& title) {
    return b->wait_for_message([&](const base::json& m) { return is_type(m, "tab") && m["tab"].value("title", "") == title; });
  }
  // The items of the answer to the query with this request number.
  base::json query(const std::string& q, uint32_t req) {
    send({{"cmd", "command.query"}, {"q", q}, {"req", req}});
    base::json items;
    b->wait_for_message([&](const base::json& m) {
      if (!is_type(m, "command.results") || m.value("req", 0u) != req) return false;
      items = m["items"];
      return true;
    });
    return items;
  }
  int64_t visit_count(const std::string& url) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data.path() / "quorvel/profile.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      return -1;
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM visits v JOIN urls u ON u.id = v.url_id WHERE u.url = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  void quit() {
    b->process().signal(SIGTERM);
    ASSERT_TRUE(b->process().wait().exited(0));
  }
};

TEST_F(TabQueriesE2e, CommandBarFindsAnOpenTabByAllWordsOfItsTitle) {
  send({{"cmd", "navigate"}, {"url", server.url("/a")}});
  ASSERT_TRUE(loaded(server.url("/a")));
  ASSERT_TRUE(titled("Harbour Lantern Notes"));
  // The active tab is never offered; a second tab makes the first one a candidate.
  send({{"cmd", "navigate"}, {"url", server.url("/b")}, {"where", "new_tab"}});
  ASSERT_TRUE(loaded(server.url("/b")));

  base::json found = query("lantern HARBOUR", 1);
  ASSERT_TRUE(found.is_array()) << b->process().err_so_far();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].value("kind", ""), "tab");
  EXPECT_EQ(found[0].value("url", ""), server.url("/a"));
  EXPECT_EQ(found[0].value("title", ""), "Harbour Lantern Notes");
  EXPECT_FALSE(found[0].value("private", true));

  // One word that no tab has: no tab item.
  base::json none = query("lantern zebra", 2);
  for (const auto& item : none) EXPECT_NE(item.value("kind", ""), "tab") << item.dump();
  // The active tab's own title finds nothing among the tabs.
  base::json active = query("Other", 3);
  for (const auto& item : active) EXPECT_NE(item.value("kind", ""), "tab") << item.dump();
}

TEST_F(TabQueriesE2e, ARevisitRightAfterClearingHistoryIsRecorded) {
  send({{"cmd", "navigate"}, {"url", server.url("/a")}});
  ASSERT_TRUE(loaded(server.url("/a")));
  ASSERT_TRUE(titled("Harbour Lantern Notes"));
  send({{"cmd", "history.clear"}, {"range", "all"}});
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) { return is_type(m, "history.cleared"); }))
      << b->process().err_so_far();
  // The same address again in the same tab, well inside the window in which a repeat is not recorded.
  std::size_t skip = b->messages().size();
  send({{"cmd", "navigate"}, {"url", server.url("/a")}});
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == server.url("/a");
  }));
  ASSERT_TRUE(b->wait_for_message_after(skip, [](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("title", "") == "Harbour Lantern Notes";
  }));
  quit();
  EXPECT_EQ(visit_count(server.url("/a")), 1) << "the visit after the clear is recorded";
}

TEST_F(TabQueriesE2e, ALinkThatDownloadsLeavesTheTabOnItsPage) {
  send({{"cmd", "navigate"}, {"url", server.url("/linker")}});
  ASSERT_TRUE(loaded(server.url("/linker")));
  ASSERT_TRUE(b->wait_for_message([](const base::json& m) { return is_type(m, "downloads.item"); }))
      << b->process().err_so_far();
  std::this_thread::sleep_for(500ms);
  // The tab's latest record is the page with the link, without an error.
  std::optional<base::json> tab;
  for (const auto& m : b->messages())
    if (is_type(m, "tab")) tab = m["tab"];
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->value("url", ""), server.url("/linker"));
  EXPECT_TRUE((*tab)["navigation_error"].is_null());
  EXPECT_EQ(tab->value("title", ""), "Linker");
}

}  // namespace
}  // namespace quorvel::shell::test
