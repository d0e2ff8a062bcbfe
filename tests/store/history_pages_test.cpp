/*
 * Checks how stored visits are read back as pages, newest first, and turned into the message that
 * carries them. The tests record visits, ask for pages through the fixture's helpers and feed the
 * returned cursor into the next request. The later tests cover word search, with and without page
 * text, and the JSON built for a good page and for a failed query.
 */
#include "store/history_pages.h"

#include "store/favicons.h"
#include "store/history.h"
#include "store/page_text.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

class HistoryPages : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  void visit(const std::string& path, int64_t ms, const std::string& title = "", const std::string& host = "a.test") {
    ASSERT_TRUE(qs::store_visit(conn, "https://" + host + "/" + path, host, title, "link", ms).has_value());
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed query
  // the caller goes on with an empty page.
  qs::HistoryPage page(qs::HistoryPageRequest r) {
    auto got = qs::query_history_page(conn, r);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().to_string());
    return got.value_or(qs::HistoryPage{});
  }

  static std::vector<int64_t> times(const qs::HistoryPage& p) {
    std::vector<int64_t> out;
    for (const auto& r : p.rows) out.push_back(r.visited_ms);
    return out;
  }
};

TEST_F(HistoryPages, PagesEndOnMillisecondBoundaries) {
  visit("x", 5000);
  visit("y", 4000);
  visit("z", 4000);
  // Two rows would cut between the visits of 4000, so the page stops early at 5000. The bound is
  // exclusive: the next page starts below 5000.
  auto first = page({.limit = 2});
  EXPECT_EQ(times(first), (std::vector<int64_t>{5000}));
  EXPECT_EQ(first.next_before_ms, 5000);
  // A reader that sends back only the time still gets both visits of 4000 on the next page.
  auto second = page({.before_ms = first.next_before_ms, .limit = 2});
  EXPECT_EQ(times(second), (std::vector<int64_t>{4000, 4000}));
  EXPECT_EQ(second.next_before_ms, std::nullopt);
}

TEST_F(HistoryPages, VisitsSharingAMillisecondBeyondAPageAreNotSkipped) {
  for (const char* p : {"a", "b", "c", "d", "e"}) visit(p, 4000);
  visit("older", 3000);
  std::vector<std::string> seen;
  qs::HistoryPageRequest r{.limit = 2};
  // The bound of ten ends the test even if a cursor stops moving forward.
  for (int i = 0; i < 10; ++i) {
    auto p = page(r);
    for (const auto& row : p.rows) seen.push_back(row.url);
    if (!p.next_before_ms) break;
    EXPECT_LE(p.rows.size(), 2u);
    r.before_ms = p.next_before_ms;
    // The time alone is not enough here: asking for visits before 4000 would skip c, b and a. The
    // id marks the place among visits of the same millisecond, which come highest id first.
    r.before_id = p.next_before_id;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"https://a.test/e", "https://a.test/d", "https://a.test/c",
                                            "https://a.test/b", "https://a.test/a", "https://a.test/older"}));
}

TEST_F(HistoryPages, LimitsAreClampedAndAnEmptyHistoryHasNoCursor) {
  EXPECT_TRUE(page({}).rows.empty());
  EXPECT_EQ(page({}).next_before_ms, std::nullopt);
  for (int i = 0; i < 600; ++i) visit(std::to_string(i), 1000 + i);
  EXPECT_EQ(page({.limit = 0}).rows.size(), 1u);
  // 600 visits are stored so that the upper clamp of 500 shows; a limit of 0 becomes 1.
  EXPECT_EQ(page({.limit = 1000}).rows.size(), 500u);
  EXPECT_EQ(page({}).rows.front().visited_ms, 1599);
}

TEST_F(HistoryPages, WordsMatchTitlesAddressesAndPageTextWhenIncluded) {
  visit("austria", 3000, "\xC3\x96sterreich");
  visit("plain", 2000, "Plain page");
  ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/plain", "deep inside the body: zebra", 1).has_value());

  auto found = page({.query = "\xC3\x96sterreich"});  // typed as stored
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.rows[0].url, "https://a.test/austria");
  // The bytes C3 B6 are the small form of C3 96, so case folding has to reach beyond ASCII.
  EXPECT_EQ(page({.query = "\xC3\xB6STERREICH"}).rows.size(), 1u);

  EXPECT_TRUE(page({.query = "zebra"}).rows.empty());
  // Every word must match, but not in the same place: zebra is only in the page text, plain is in
  // the title and address.
  EXPECT_EQ(page({.query = "Zebra plain", .include_page_text = true}).rows.size(), 1u);
  EXPECT_TRUE(page({.query = "zebra missing", .include_page_text = true}).rows.empty());
}

TEST_F(HistoryPages, IconsOfThePagesHostsAndTheChromeMessage) {
  visit("1", 20, "One", "a.test");
  visit("2", 10, "Two", "b.test");
  ASSERT_TRUE(qs::store_favicon(conn, "a.test", "data:image/png;base64,AA", 1).has_value());
  // With one row per page b.test is left for later, so the cursor is time 20 and id 1, and only
  // a.test appears under icons.
  auto p = page({.limit = 1});
  quorvel::base::json req = 7;
  auto message = qs::history_results_message(p, &req);
  EXPECT_EQ(message.dump(),
            R"({"icons":{"a.test":"data:image/png;base64,AA"},"items":[{"host":"a.test","title":"One",)"
            R"("url":"https://a.test/1","visited_ms":20}],"next_before_id":1,"next_before_ms":20,"req":7,)"
            R"("type":"history.results"})");

  auto failed = qs::history_results_message(std::unexpected(quorvel::base::Error("boom")), &req);
  EXPECT_EQ(failed.dump(), R"({"items":[],"next_before_ms":null,"req":7,"type":"history.results","unavailable":true})");
}

}  // namespace
