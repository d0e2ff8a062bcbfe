#include "library/history_panel.h"

#include <set>

#include <gtest/gtest.h>

#include "library/fixture.h"

namespace quorvel::library {
namespace {

using base::json;

class HistoryCommands : public ::testing::Test {
 protected:
  HistoryCommands() { host.db = &profile.db; }
  void run(json cmd) {
    panel->handle_history_command(cmd);
    profile.settle();
  }
  void exec(std::string sql) {
    auto ok = profile.query([sql](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(ok.has_value()) << sql << ": " << ok.error().to_string();
  }
  // One address with one visit at `ms`.
  void visit(const std::string& url, const std::string& title, int64_t ms) {
    exec("INSERT INTO urls(url, host, title, visit_count, last_visit_ms) VALUES('" + url + "', 'h.test', '" + title +
         "', 1, " + std::to_string(ms) + "); INSERT INTO visits(url_id, visited_ms, transition) VALUES(last_insert_rowid(), " +
         std::to_string(ms) + ", 'link')");
  }
  json search(json cmd) {
    host.sent.clear();
    cmd["cmd"] = "history.search";
    run(cmd);
    return host.sent.empty() ? json() : host.sent.back();
  }

  test::Profile profile;
  test::FakeHost host;
  HistoryRecorder recorder{host};
  std::shared_ptr<HistoryPanel> panel = HistoryPanel::create(host, recorder);
};

TEST_F(HistoryCommands, PagingInsideOneMillisecondLosesNothing) {
  const int64_t now = host.wall_ms;
  std::string sql;
  for (int i = 0; i < 250; ++i) {
    sql += "INSERT INTO urls(url, host, visit_count, last_visit_ms) VALUES('https://h.test/" + std::to_string(i) +
           "', 'h.test', 1, " + std::to_string(now) + "); INSERT INTO visits(url_id, visited_ms, transition) "
           "VALUES(last_insert_rowid(), " + std::to_string(now) + ", 'link');";
  }
  exec(sql);
  std::set<std::string> seen;
  json cmd = {{"limit", 100}, {"req", 1}};
  int pages = 0;
  for (; pages < 10; ++pages) {
    json page = search(cmd);
    ASSERT_EQ(page["type"], "history.results");
    EXPECT_EQ(page["req"], 1);
    for (const auto& item : page["items"]) EXPECT_TRUE(seen.insert(item["url"].get<std::string>()).second) << item;
    if (page["next_before_ms"].is_null()) break;
    cmd["before_ms"] = page["next_before_ms"];
    cmd["before_id"] = page["next_before_id"];
  }
  EXPECT_EQ(seen.size(), 250u);
  EXPECT_EQ(pages, 2);  // three pages, the last without a cursor
}

TEST_F(HistoryCommands, WordsEscapingAndLimits) {
  visit("https://a.test/100%25", "100% sure", host.wall_ms - 10);
  visit("https://a.test/x", "100 sure", host.wall_ms - 11);
  visit("https://a.test/under", "snake_case", host.wall_ms - 12);
  visit("https://a.test/plain", "snakeXcase", host.wall_ms - 13);
  visit("https://a.test/nine", "one two three four five six seven eight", host.wall_ms - 14);
  auto urls = [](const json& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"]) out.push_back(item["url"]);
    return out;
  };
  EXPECT_EQ(urls(search({{"q", "100%"}})), std::vector<std::string>{"https://a.test/100%25"});
  EXPECT_EQ(urls(search({{"q", "_case"}})), std::vector<std::string>{"https://a.test/under"});
  EXPECT_EQ(urls(search({{"q", std::string(300, ' ') + "SNAKE" + std::string(300, ' ')}})).size(), 2u);
  // The ninth word is not looked at.
  EXPECT_EQ(urls(search({{"q", "eight seven six five four three two one nomatch"}})),
            std::vector<std::string>{"https://a.test/nine"});
  EXPECT_EQ(search({{"limit", 0}})["items"].size(), 1u);
  EXPECT_TRUE(search({})["req"].is_null());

  testing::internal::CaptureStderr();
  EXPECT_TRUE(search({{"q", std::string(257, 'a')}}).is_null());
  EXPECT_TRUE(search({{"before_ms", 0}}).is_null());
  EXPECT_TRUE(search({{"before_ms", 1.5}}).is_null());
  EXPECT_TRUE(search({{"before_ms", "5"}}).is_null());
  EXPECT_TRUE(search({{"before_id", 5}}).is_null());
  EXPECT_FALSE(search({{"q", std::string(256, 'a')}}).is_null());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ignored history.search: invalid arguments\nignored history.search: invalid arguments\n"
                     "ignored history command: "),
            0u)
      << err;
}

TEST_F(HistoryCommands, LimitAboveTheMaximumGivesTwoHundred) {
  std::string sql;
  for (int i = 0; i < 205; ++i) {
    sql += "INSERT INTO urls(url, host, visit_count) VALUES('https://h.test/" + std::to_string(i) +
           "', 'h.test', 1); INSERT INTO visits(url_id, visited_ms, transition) VALUES(last_insert_rowid(), " +
           std::to_string(host.wall_ms - 1000 + i) + ", 'link');";
  }
  exec(sql);
  EXPECT_EQ(search({{"limit", 5000}})["items"].size(), 200u);
  EXPECT_EQ(search({{"limit", 201}})["items"].size(), 200u);
}

TEST_F(HistoryCommands, ClearHourKeepsSiteStateAllForgetsItAndUnusedIcons) {
  const int64_t now = host.wall_ms;
  visit("https://old.test/", "old", now - 3'600'001);
  visit("https://new.test/", "new", now - 3'600'000);
  exec("INSERT INTO site_zoom VALUES('old.test', 1.5); "
       "INSERT INTO verdict_corrections(host, head, label, created_ms) VALUES('old.test', 'slop', 1, 1); "
       "INSERT INTO site_rules VALUES('old.test', 'no_score', 1); "
       "INSERT INTO favicons VALUES('h.test', 'data:image/png;base64,AA', 1); "
       "INSERT INTO favicons VALUES('kept.test', 'data:image/png;base64,AA', 1); "
       "INSERT INTO bookmarks(guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
       "VALUES('0123456789abcdef', 'other', 'url', 'k', 'https://kept.test/', 0, 1, 1)");
  auto state = [&] {
    return profile.count("SELECT (SELECT count(*) FROM visits) * 10000 + (SELECT count(*) FROM site_zoom) * 1000 + "
                         "(SELECT count(*) FROM verdict_corrections) * 100 + (SELECT count(*) FROM site_rules) * 10 + "
                         "(SELECT count(*) FROM favicons)");
  };
  run({{"cmd", "history.clear"}, {"range", "hour"}});
  EXPECT_EQ(state(), 1 * 10000 + 1000 + 100 + 10 + 2);  // the visit on the edge of the hour went
  EXPECT_EQ(host.sent.back(), json({{"type", "history.cleared"}, {"range", "hour"}, {"site_data", false}, {"history", true}}));
  EXPECT_EQ(host.site_rule_forgets, 0);
  EXPECT_EQ(host.website_data_clears, 1);
  EXPECT_EQ(host.recent_title_clears, 1);

  run({{"cmd", "history.clear"}, {"range", "all"}});
  EXPECT_EQ(state(), 1);  // only the bookmarked host's icon stays
  EXPECT_EQ(profile.text("SELECT host FROM favicons"), "kept.test");
  EXPECT_EQ(host.site_rule_forgets, 1);
  EXPECT_EQ(host.sent.back()["range"], "all");
}

TEST_F(HistoryCommands, SiteDataOnlyAndItsFailure) {
  visit("https://a.test/", "a", host.wall_ms);
  host.sent.clear();
  panel->handle_history_command({{"cmd", "history.clear"}, {"range", "week"}, {"site_data", true}, {"history", false}});
  ASSERT_EQ(host.site_data_clears.size(), 1u);
  EXPECT_TRUE(host.sent.empty());  // answered from the removal's callback
  host.site_data_clears[0](base::Status{});
  EXPECT_EQ(host.sent.back(), json({{"type", "history.cleared"}, {"range", "week"}, {"site_data", true}, {"history", false}}));

  host.sent.clear();
  testing::internal::CaptureStderr();
  panel->handle_history_command({{"cmd", "history.clear"}, {"range", "day"}, {"site_data", true}});
  host.site_data_clears[1](std::unexpected(base::Error("network session gone")));
  profile.settle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "clearing site data failed: network session gone\n");
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0]["text"], "Couldn't clear cookies and site data. Try again.");
  EXPECT_EQ(host.sent[1], json({{"type", "history.cleared"}, {"range", "day"}, {"site_data", false}, {"history", true}}));
  EXPECT_EQ(profile.count("SELECT count(*) FROM visits"), 0);
}

TEST_F(HistoryCommands, DeleteAndMissingDatabase) {
  visit("https://a.test/", "a", host.wall_ms - 5);
  testing::internal::CaptureStderr();
  run({{"cmd", "history.delete_url"}, {"url", "ftp://a.test/"}});
  run({{"cmd", "history.delete_url"}});
  run({{"cmd", "history.clear"}, {"range", "month"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ignored history.delete_url: invalid URL\nignored history command: missing \"url\"\n"
            "ignored history command: unknown range month\n");
  run({{"cmd", "history.delete_url"}, {"url", "https://A.test/"}});  // compared byte for byte: not stored
  EXPECT_EQ(profile.count("SELECT count(*) FROM urls"), 1);
  run({{"cmd", "history.delete_url"}, {"url", "https://a.test/"}});
  EXPECT_EQ(profile.count("SELECT count(*) FROM urls"), 0);
  EXPECT_TRUE(host.sent.empty());

  host.db = nullptr;
  run({{"cmd", "history.search"}, {"req", 3}});
  run({{"cmd", "history.clear"}, {"range", "all"}});
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0], json({{"type", "history.results"}, {"items", json::array()}, {"next_before_ms", nullptr},
                                {"unavailable", true}, {"req", 3}}));
  EXPECT_EQ(host.sent[1]["text"], "History is unavailable: Quorvel couldn't open its data file.");
}

}  // namespace
}  // namespace quorvel::library
