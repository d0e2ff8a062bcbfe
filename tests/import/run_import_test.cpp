#include "import/run_import.h"

#include <gtest/gtest.h>

#include "import/fixture.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

ImportSource html_source(const fs::path& file) {
  ImportSource s;
  s.location = HtmlFileLocation{file};
  s.browser_label = "HTML file";
  return s;
}

std::string links(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<A HREF=https://x/" + std::to_string(i) + ">l</A>";
  return out;
}

TEST(RunImportTest, RefusalAndEmptyRequests) {
  quorvel::test::TempDir dir;
  ImportSource safari;
  safari.location = SafariLocation{dir.path(), {}};
  safari.needs_access = true;
  ReadRequest req;
  req.bookmarks = true;
  EXPECT_EQ(run_import(safari, req).error().message, "Quorvel needs access to Safari's folder first.");
  write_file(dir.path() / "b.html", links(3));
  ReadRequest nothing;
  auto empty = run_import(html_source(dir.path() / "b.html"), nothing);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bookmarks.empty() && empty->visits.empty() && empty->warnings.empty());
  std::atomic<bool> raised{true};
  nothing.cancel = &raised;
  EXPECT_TRUE(is_cancelled(run_import(html_source(dir.path() / "b.html"), nothing).error()));
}

TEST(RunImportTest, BookmarkCapAtItsEdge) {
  quorvel::test::TempDir dir;
  ReadRequest req;
  req.bookmarks = true;
  // One folder plus 49,999 links is 50,000 nodes; one more link is cut with the warning.
  for (int extra : {0, 1}) {
    write_file(dir.path() / "b.html", "<H3>F</H3><DL>" + links(49'999 + extra) + "</DL>");
    auto data = run_import(html_source(dir.path() / "b.html"), req);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bookmarks.at(0).children.size(), 49'999u);
    if (extra) EXPECT_EQ(data->warnings, std::vector<std::string>{"Only the first 50,000 bookmarks are imported."});
    else EXPECT_TRUE(data->warnings.empty());
  }
  std::vector<ImportedBookmark> tree{{"a", {{"b", {}, "u", 0}, {"c", {}, "u", 0}}, std::nullopt, 0}, {"d", {}, "u", 0}};
  std::size_t budget = 1;
  EXPECT_TRUE(cap_bookmark_tree(tree, budget));
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree[0].children.empty());  // a kept folder whose children were cut stays, empty
}

TEST(RunImportTest, RunningNoticeAndVisitFilter) {
  quorvel::test::TempDir dir;
  fs::path p = dir.path() / "Default";
  fs::create_directories(p);
  {
    auto c = store::Connection::open((p / "History").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c->exec(
        "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER);"
        "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"
        "INSERT INTO urls VALUES (1,'https://a.example/',NULL,0),(2,'file:///etc/passwd',NULL,0),"
        "(3,'about:blank',NULL,0),(4,'https://accounts.google.com/x',NULL,0),(5,'https://b.example/',NULL,0);"
        "INSERT INTO visits(url, visit_time, transition) VALUES (1, 13300000000000005, 0),(2, 13300000000000004, 0),"
        "(3, 13300000000000003, 0),(4, 13300000000000002, 0),(5, 13300000000000001, 0),"
        "(2, 13300000000007000, 0),(1, 13300000000006000, 0);"));
  }
  ImportSource s;
  s.location = ChromiumLocation{p, std::nullopt};
  s.browser_label = "Vivaldi";
  s.running = true;
  ReadRequest req;
  req.history = true;
  req.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
  auto data = run_import(s, req);
  ASSERT_TRUE(data) << data.error().to_string();
  EXPECT_EQ(data->warnings.at(0), "Vivaldi is running. History is read from a copy and may miss the last few minutes.");
  // Each address is judged once, for all of its visits, and the kept ones stay in order.
  ASSERT_EQ(data->visits.size(), 3u);
  EXPECT_EQ(data->visits[0].url, "https://a.example/");
  EXPECT_EQ(data->visits[1].url, "https://a.example/");
  EXPECT_NE(data->visits[0].visited_ms, data->visits[1].visited_ms);
  EXPECT_EQ(data->visits[2].url, "https://b.example/");
  req.history = false;
  req.bookmarks = true;
  EXPECT_TRUE(run_import(s, req)->warnings.empty());  // bookmarks alone: no running notice
}

}  // namespace
}  // namespace quorvel::import
