/*
 * Checks how visits are recorded and how history is removed again by time range, by address, by
 * age or completely. Most tests run on one connection, where the fixture's helpers add visits and
 * then compare each address's stored counters with the visits that are left. They also follow what
 * hangs on an address or host, such as page text and icons. The last two tests go through a
 * profile store's jobs, for expiry once per store and for the reply after clearing.
 */
#include "store/history.h"

#include "store/bookmarks.h"
#include "store/favicons.h"
#include "store/page_text.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

class History : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  void visit(const std::string& url, int64_t ms, const std::string& transition = "link", const std::string& title = "") {
    const std::string host = url.substr(url.find("://") + 3, url.find('/', url.find("://") + 3) - url.find("://") - 3);
    auto ok = qs::store_visit(conn, url, host, title, transition, ms);
    ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  }

  // "visit_count/typed_count/last_visit_ms", or "gone".
  std::string counters(const std::string& url) {
    auto s = conn.prepare("SELECT visit_count || '/' || typed_count || '/' || last_visit_ms FROM urls WHERE url = ?1");
    s->bind(1, url);
    auto row = s->step();
    return *row ? s->column_text(0) : "gone";
  }

  // Every address's counters agree with its remaining visits.
  void expect_counters_consistent() {
    // Counts the addresses that disagree, so 0 means all agree. The coalesce gives an address
    // without visits a last visit of 0, where max() alone would be NULL and the comparison would
    // never be true.
    EXPECT_EQ(query_int(conn,
                        "SELECT count(*) FROM urls u WHERE visit_count != (SELECT count(*) FROM visits WHERE url_id = u.id) "
                        "OR typed_count != (SELECT count(*) FROM visits WHERE url_id = u.id AND transition = 'typed') "
                        "OR last_visit_ms != coalesce((SELECT max(visited_ms) FROM visits WHERE url_id = u.id), 0)"),
              0);
    // An address must not outlive its last visit.
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM urls u WHERE NOT EXISTS (SELECT 1 FROM visits WHERE url_id = u.id)"), 0);
  }

  void icon(const std::string& host) { ASSERT_TRUE(qs::store_favicon(conn, host, "data:image/png;base64,AA", 1).has_value()); }
  // A failed lookup counts as no icon too, so a false result alone does not tell the two apart.
  bool has_icon(const std::string& host) {
    auto found = qs::load_favicon(conn, host);
    return found && found->has_value();
  }
};

TEST_F(History, RecordingKeepsTitlesAndCounters) {
  visit("https://a.test/", 1000, "typed", "First");
  visit("https://a.test/", 2000, "link", "");  // an empty title keeps the stored one
  EXPECT_EQ(query_text(conn, "SELECT title FROM urls"), "First");
  visit("https://a.test/", 2000, "typed", "Second");  // same millisecond: no second visit, title still updated
  // Two visits, not three: the typed one at 2000 was a repeat, so it raises neither the visit
  // count nor the typed count.
  EXPECT_EQ(counters("https://a.test/"), "2/1/2000");
  EXPECT_EQ(query_text(conn, "SELECT title FROM urls"), "Second");
  visit("https://a.test/", 500, "link");  // older than the last visit
  // The older visit is counted, but the last visit time only moves forward and stays at 2000.
  EXPECT_EQ(counters("https://a.test/"), "3/1/2000");
  expect_counters_consistent();

  // Unlike a visit with an empty title, an explicit update does clear the stored one. For an
  // unknown address it succeeds without creating a row.
  ASSERT_TRUE(qs::update_title(conn, "https://a.test/", "").has_value());
  EXPECT_EQ(query_text(conn, "SELECT title FROM urls"), "");
  ASSERT_TRUE(qs::update_title(conn, "https://unknown.test/", "x").has_value());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM urls"), 1);
}

TEST_F(History, RangeDeletesRecountWhatRemainsAndDropEmptiedAddresses) {
  visit("https://old.test/a", 1000, "typed");
  visit("https://old.test/a", 5000, "typed");
  visit("https://old.test/a", 6000, "link");
  visit("https://new.test/b", 5500, "link");
  visit("https://keep.test/c", 100, "typed");
  icon("old.test");
  icon("new.test");
  ASSERT_TRUE(qs::store_page_text(conn, "https://new.test/b", "some words", 1).has_value());

  // The last "hour": everything from 5000 on.
  ASSERT_TRUE(qs::clear_history(conn, 5000).has_value());
  EXPECT_EQ(counters("https://old.test/a"), "1/1/1000");
  EXPECT_EQ(counters("https://new.test/b"), "gone");
  EXPECT_EQ(counters("https://keep.test/c"), "1/1/100");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM page_content"), 0);
  EXPECT_TRUE(has_icon("old.test"));
  EXPECT_FALSE(has_icon("new.test"));
  expect_counters_consistent();

  // Expiry works from the other end: visits older than 500 go, so the one at 100 is removed and
  // the one at 1000 stays.
  ASSERT_TRUE(qs::expire_old_visits(conn, 500).has_value());
  EXPECT_EQ(counters("https://keep.test/c"), "gone");
  EXPECT_EQ(counters("https://old.test/a"), "1/1/1000");
  expect_counters_consistent();
}

TEST_F(History, OrphanIconsGoUnlessABookmarkNamesTheHost) {
  visit("https://plain.test/", 10);
  visit("https://ported.test/", 10);
  visit("https://pathed.test/", 10);
  for (const char* h : {"plain.test", "ported.test", "pathed.test", "unused.test"}) icon(h);
  // The bookmark's port is ignored when its host is compared with the icon's, as is the path in
  // the next one.
  ASSERT_TRUE(qs::add_bookmark(conn, "other", {}, "p", "https://ported.test:8443/x").has_value());
  ASSERT_TRUE(qs::add_bookmark(conn, "other", {}, "q", "https://pathed.test/deep").has_value());
  // A host that only occurs inside another host's address does not keep the icon.
  ASSERT_TRUE(qs::add_bookmark(conn, "other", {}, "r", "https://www.plain.test.example/").has_value());

  ASSERT_TRUE(qs::delete_history_url(conn, "https://plain.test/").has_value());
  EXPECT_FALSE(has_icon("plain.test"));
  EXPECT_TRUE(has_icon("unused.test"));  // deleting one address only touches its own host

  // Clearing from 0 on covers every visit here and sweeps all icons left without a use, including
  // unused.test, which never had a visit.
  ASSERT_TRUE(qs::clear_history(conn, 0).has_value());
  EXPECT_TRUE(has_icon("ported.test"));
  EXPECT_TRUE(has_icon("pathed.test"));
  EXPECT_FALSE(has_icon("unused.test"));
}

TEST_F(History, DeletingOneAddressTakesItsVisitsAndPageText) {
  visit("https://a.test/", 10);
  visit("https://a.test/", 20);
  visit("https://a.test/other", 30);
  icon("a.test");
  ASSERT_TRUE(qs::store_page_text(conn, "https://a.test/", "text", 1).has_value());
  ASSERT_TRUE(qs::delete_history_url(conn, "https://a.test/").has_value());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM visits"), 1);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM page_content"), 0);
  EXPECT_TRUE(has_icon("a.test"));  // another address still uses the host
  // Deleting an address that is not stored counts as success.
  ASSERT_TRUE(qs::delete_history_url(conn, "https://missing.test/").has_value());
}

TEST_F(History, ClearAllAndEraseEmptyDifferentTables) {
  // Runs twice, the second time over rows that the first clearing left behind. INSERT OR REPLACE
  // lets the keyed rows be written again, while the plain inserts add two more downloads.
  auto fill = [&] {
    visit("https://a.test/", 10);
    exec_ok(conn, "INSERT OR REPLACE INTO site_zoom VALUES ('a.test', 1.5)");
    exec_ok(conn, "INSERT OR REPLACE INTO verdict_corrections (host, head, label, created_ms) VALUES ('a.test','slop',1,1)");
    exec_ok(conn, "INSERT OR REPLACE INTO site_rules VALUES ('a.test','no_score',1)");
    exec_ok(conn, "INSERT INTO downloads (url, file_name, state, started_ms) VALUES ('https://a.test/f','f','completed',1)");
    exec_ok(conn, "INSERT INTO downloads (url, file_name, state, started_ms) VALUES ('https://a.test/g','g','in_progress',2)");
    exec_ok(conn, "INSERT OR REPLACE INTO knowledge_pages (id,url,title,excerpt,note,project,saved_ms) "
                  "VALUES ('k1','https://a.test/k','t','','','',1)");
    exec_ok(conn, "INSERT OR REPLACE INTO evidence_board VALUES ('e1','{}',1)");
    ASSERT_TRUE(qs::add_bookmark(conn, "favorites", {}, "b", "https://b.test/").has_value());
    icon("b.test");
  };
  auto count = [&](const char* table) { return query_int(conn, std::string("SELECT count(*) FROM ") + table); };

  fill();
  // Without a start time the per-site settings go as well as the visits, but downloads, saved
  // pages, the evidence board and bookmarks stay.
  ASSERT_TRUE(qs::clear_history(conn, std::nullopt).has_value());
  for (const char* t : {"visits", "urls", "site_zoom", "verdict_corrections", "site_rules"}) EXPECT_EQ(count(t), 0) << t;
  EXPECT_EQ(count("downloads"), 2);
  EXPECT_EQ(count("knowledge_pages"), 1);
  EXPECT_EQ(count("evidence_board"), 1);
  // The two built-in folders, favorites and other, are rows of this table too, so one added
  // bookmark makes three.
  EXPECT_EQ(count("bookmarks"), 3);
  EXPECT_TRUE(has_icon("b.test"));  // a bookmarked host keeps its icon

  fill();
  ASSERT_TRUE(qs::erase_browsing_data(conn).has_value());
  // Icons are in this list because the bookmark that protected b.test's icon is erased as well.
  for (const char* t : {"visits", "urls", "site_zoom", "verdict_corrections", "site_rules", "favicons", "knowledge_pages",
                        "knowledge_edges", "evidence_board"}) {
    EXPECT_EQ(count(t), 0) << t;
  }
  // Both runs' downloads in progress stay; the finished ones go.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(state) FROM downloads"), "in_progress,in_progress");
  // The built-in folders survive the erase, since new bookmarks need them as parents.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(guid) FROM (SELECT guid FROM bookmarks ORDER BY guid)"), "favorites,other");
}

TEST(HistoryJobs, OldVisitsExpireOncePerStoreNotOncePerProcess) {
  quorvel::test::TempDir dir_a, dir_b;
  auto loop = std::make_shared<TestLoop>();
  auto a = qs::open_profile_store(dir_a.path(), loop);
  auto b = qs::open_profile_store(dir_b.path(), loop);
  ASSERT_TRUE(a && b);
  // 400 days in milliseconds is 34,560,000,000, too large for a 32-bit int, hence the LL. The
  // visit at 1000 is then almost 400 days old and the other one second old, on either side of the
  // expiry age.
  const int64_t now = 400LL * 86'400'000;
  for (auto* store : {&a->store, &b->store}) {
    qs::store_visit_job(*store, "https://old.test/", "old.test", "", "link", 1000);
    qs::store_visit_job(*store, "https://new.test/", "new.test", "", "link", now - 1000);
  }
  // The result says whether this call started the expiry: true the first time for a store, false
  // after that.
  EXPECT_TRUE(qs::expire_old_visits_once(a->store, now));
  EXPECT_FALSE(qs::expire_old_visits_once(a->store, now));
  EXPECT_TRUE(qs::expire_old_visits_once(b->store, now));  // the second instance's file is expired as well
  for (auto* store : {&a->store, &b->store}) {
    auto urls = run_on_db(*store, [](qs::Connection& c) { return query_text(c, "SELECT group_concat(url) FROM urls"); });
    EXPECT_EQ(urls, "https://new.test/");
  }
}

TEST(HistoryJobs, ClearingPostsItsReplyWithTheScope) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto opened = qs::open_profile_store(dir.path(), loop);
  ASSERT_TRUE(opened);
  qs::store_visit_job(opened->store, "https://a.test/", "a.test", "", "link", 10);
  std::promise<qs::HistoryCleared> done;
  // The JSON handed in comes back unchanged in reply, while the all flag follows from the missing
  // start time.
  qs::clear_history_job(opened->store, std::nullopt, {{"type", "history.cleared"}, {"range", "all"}},
                        [&](quorvel::shell::BrowserContext&, qs::HistoryCleared c) { done.set_value(std::move(c)); });
  auto cleared = done.get_future().get();
  EXPECT_TRUE(cleared.outcome.has_value());
  EXPECT_TRUE(cleared.all);
  EXPECT_EQ(cleared.reply["range"], "all");
}

}  // namespace
