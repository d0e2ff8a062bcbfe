#include "library/command_bar.h"

#include <future>

#include <gtest/gtest.h>

#include "base/time.h"
#include "library/fixture.h"

namespace quorvel::library {
namespace {

using base::json;

class CommandBarTest : public ::testing::Test {
 protected:
  CommandBarTest() { host.db = &profile.db; }
  void exec(std::string sql) {
    auto ok = profile.query([sql](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  }
  void history(const std::string& url, const std::string& title, int visits, int64_t last_ms) {
    exec("INSERT INTO urls(url, host, title, visit_count, typed_count, last_visit_ms) VALUES('" + url + "', 'h', '" +
         title + "', " + std::to_string(visits) + ", 0, " + std::to_string(last_ms) +
         "); INSERT INTO visits(url_id, visited_ms, transition) VALUES(last_insert_rowid(), " + std::to_string(last_ms) +
         ", 'link')");
  }
  json query(const std::string& q, uint32_t req = 1) {
    host.sent.clear();
    bar->handle_command_bar({{"cmd", "command.query"}, {"q", q}, {"req", req}});
    profile.settle();
    return host.sent.empty() ? json() : host.sent.back();
  }
  static std::vector<std::string> kinds_and_urls(const json& msg) {
    std::vector<std::string> out;
    for (const auto& item : msg["items"]) out.push_back(item["kind"].get<std::string>() + " " + item["url"].get<std::string>());
    return out;
  }

  test::Profile profile;
  test::FakeHost host;
  std::shared_ptr<CommandBar> bar = CommandBar::create(host);
};

TEST_F(CommandBarTest, TabsBookmarksHistoryListedOnce) {
  const int64_t now = base::now_ms();
  host.strip = {
      {1, "Rust book", "https://doc.rust.test/book", false, true},  // active: left out
      {2, "Rust book", "https://doc.rust.test/book", true, false},
      {3, "Rust local file", "", false, false},
      {4, "", "", false, false},
  };
  exec("INSERT INTO bookmarks(guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES "
       "('000000000000000a', 'other', 'url', 'Rust book', 'https://doc.rust.test/book', 0, 1, 1),"
       "('000000000000000b', 'other', 'url', 'Rust std', 'https://std.rust.test/', 1, 1, 1)");
  history("https://std.rust.test/", "Rust std", 3, now);                     // bookmarked: listed as the bookmark
  history("https://old.rust.test/", "Rust old", 50, now - 30 * int64_t{86'400'000});   // 50 / 31
  history("https://new.rust.test/", "Rust new " + std::string(600, 'x'), 2, now);  // 2 / 1
  history("https://often.rust.test/", "Rust often", 40, now - 9 * int64_t{86'400'000});    // 40 / 10
  history("ftp://files.rust.test/", "Rust ftp", 90, now);
  json msg = query("  rust  ", 5);
  EXPECT_EQ(msg["req"], 5);
  EXPECT_EQ(kinds_and_urls(msg), (std::vector<std::string>{
                                     "tab https://doc.rust.test/book", "tab ", "bookmark https://std.rust.test/",
                                     "history https://often.rust.test/", "history https://new.rust.test/",
                                     "history https://old.rust.test/"}));
  EXPECT_EQ(msg["items"][0]["private"], true);
  EXPECT_EQ(msg["items"][0]["tab"], 2);
  EXPECT_EQ(msg["items"][4]["title"].get<std::string>().size(), 512u);

  EXPECT_EQ(query("   ", 9), json({{"type", "command.results"}, {"items", json::array()}, {"req", 9}}));
  EXPECT_TRUE(query(std::string(257, 'a')).is_null());
}

TEST_F(CommandBarTest, TabLimitOrderAndAllWords) {
  for (TabId id = 1; id <= 6; ++id) host.strip.push_back({id, "alpha beta gamma delta", "https://t" + std::to_string(id) + ".test/", false, false});
  host.db = nullptr;
  json msg = query("ALPHA");
  ASSERT_EQ(msg["items"].size(), 5u);
  EXPECT_EQ(msg["items"][0]["tab"], 1);
  EXPECT_EQ(msg["items"][4]["tab"], 5);
  // Ten words: all ten count for tabs.
  EXPECT_EQ(query("a b c d e f g h i alpha")["items"].size(), 0u);
  EXPECT_EQ(query("al ph a be ta ga mm a de alpha")["items"].size(), 5u);
}

TEST_F(CommandBarTest, OvertakenQueriesAreNotAnswered) {
  history("https://one.test/", "one two three", 1, base::now_ms());
  std::promise<void> release;
  auto gate = release.get_future().share();
  store::submit_db_read(profile.db, [gate](store::Connection&) { gate.wait(); });
  host.sent.clear();
  bar->handle_command_bar({{"cmd", "command.query"}, {"q", "o"}, {"req", 1}});
  bar->handle_command_bar({{"cmd", "command.query"}, {"q", "on"}, {"req", 2}});
  bar->handle_command_bar({{"cmd", "command.query"}, {"q", "one"}, {"req", 3}});
  release.set_value();
  profile.settle();  // 1 and 2 come back as overtaken and are dropped
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0]["req"], 3);
  EXPECT_EQ(host.sent[0]["items"].size(), 1u);

  testing::internal::CaptureStderr();
  bar->handle_command_bar({{"cmd", "command.query"}, {"q", "x"}});
  bar->handle_command_bar({{"cmd", "command.search"}, {"q", "x"}, {"req", 1}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ignored command bar message: \"req\" must be an unsigned 32-bit integer\n"
            "ignored command bar message: unknown cmd\n");
}

}  // namespace
}  // namespace quorvel::library

#include "library/library.h"

namespace quorvel::library {
namespace {

class NoLauncher : public FileLauncher {
 public:
  base::Status open_file(const std::string&) override { return base::fail("no"); }
  void reveal_file(const std::string&, RevealDone done) override { done(base::fail("no")); }
};

TEST(LibraryEntry, RoutesEachNamespace) {
  test::FakeHost host;  // no database: every namespace answers at once
  Library library(host, std::make_unique<NoLauncher>());
  for (const char* cmd : {"bookmarks.tree", "history.search", "downloads.list"}) {
    EXPECT_TRUE(library.handle_command(cmd, {{"cmd", cmd}}));
  }
  EXPECT_TRUE(library.handle_command("command.query", {{"cmd", "command.query"}, {"q", " "}, {"req", 1}}));
  EXPECT_FALSE(library.handle_command("tabs.new", {{"cmd", "tabs.new"}}));
  ASSERT_EQ(host.sent.size(), 4u);
  EXPECT_EQ(host.sent[0]["type"], "bookmarks");
  EXPECT_EQ(host.sent[1]["type"], "history.results");
  EXPECT_EQ(host.sent[2]["type"], "downloads");
  EXPECT_EQ(host.sent[3]["type"], "command.results");
}

}  // namespace
}  // namespace quorvel::library
