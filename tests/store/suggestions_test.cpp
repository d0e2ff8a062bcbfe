#include "store/suggestions.h"

#include "store/bookmarks.h"
#include "store/history.h"
#include "store/import_batch.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1000 * kDay;

class Suggest : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  // One address with the given counters, written directly so the ranking inputs are exact.
  void address(const std::string& url, const std::string& title, int visits, int typed, int64_t last_ms) {
    auto s = conn.prepare(
        "INSERT INTO urls (url, host, title, visit_count, typed_count, last_visit_ms) VALUES (?1, 'h', ?2, ?3, ?4, ?5)");
    s->bind(1, url).bind(2, title).bind(3, visits).bind(4, typed).bind(5, last_ms);
    ASSERT_TRUE(s->run().has_value());
  }

  qs::SuggestionCandidates candidates;
  void SetUp() override { candidates.watch(conn); }
  void TearDown() override { candidates.unwatch(conn); }

  // The history list, which the statement and the in-memory candidates must agree on. The candidates take in
  // what the connection wrote, as the database thread has them do after every job.
  std::vector<std::string> history(const std::string& query) {
    candidates.after_job(conn);
    auto got = qs::query_suggestions(conn, query, kNow);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().to_string());
    auto cached = qs::query_suggestions(conn, query, kNow, &candidates);
    EXPECT_TRUE(cached.has_value());
    std::vector<std::string> urls;
    if (got && cached) {
      EXPECT_EQ(got->history, cached->history) << query;
      for (const auto& h : got->history) urls.push_back(h.url);
    }
    return urls;
  }

  // The bookmark list, which the statement and the kept bookmarks must agree on.
  std::vector<std::string> bookmarks(const std::string& query) {
    candidates.after_job(conn);
    auto got = qs::query_suggestions(conn, query, kNow);
    EXPECT_TRUE(got.has_value());
    auto kept = qs::query_suggestions(conn, query, kNow, &candidates);
    EXPECT_TRUE(kept.has_value());
    std::vector<std::string> titles;
    if (got && kept) {
      EXPECT_EQ(got->bookmarks, kept->bookmarks) << query;
      for (const auto& b : got->bookmarks) titles.push_back(b.title);
    }
    return titles;
  }
};

TEST(SearchWords, SplitAtWhiteSpaceFoldAndKeepEight) {
  EXPECT_EQ(qs::search_words("  Garden \t\u3000 Tools  "), (std::vector<std::string>{"garden", "tools"}));
  EXPECT_EQ(qs::search_words("a b c d e f g h i").size(), 8u);
  EXPECT_EQ(qs::search_words("\xC3\x96sterreich STRASSE Stra\xC3\x9F" "e"),
            (std::vector<std::string>{"\xC3\xB6sterreich", "strasse", "strasse"}));
  EXPECT_TRUE(qs::search_words(" \n ").empty());
  // Ill-formed bytes pass through; the Kelvin sign folds to k.
  EXPECT_EQ(qs::fold_case("A\xC3(\xFF\xC3\x84Z\xE2\x84\xAA"), "a\xC3(\xFF\xC3\xA4zk");
  EXPECT_EQ(qs::search_word_patterns("50%_off"), (std::vector<std::string>{"%50\\%\\_off%"}));
}

TEST_F(Suggest, FrecencyRanksByWholeDaysThenByRecency) {
  address("https://hour.test/", "", 10, 0, kNow - 3'600'000);
  address("https://day23.test/", "", 10, 0, kNow - 23 * 3'600'000);  // same whole day: rank 10
  address("https://two-days.test/", "", 10, 0, kNow - 2 * kDay);      // 10 / 3
  address("https://typed-today.test/", "", 1, 1, kNow - 1000);        // 6
  address("https://future.test/", "", 1, 0, kNow + kDay);              // age 0: rank 1
  address("https://never.test/", "match", 0, 0, kNow);                // no visit: never suggested
  EXPECT_EQ(history(""), (std::vector<std::string>{"https://hour.test/", "https://day23.test/",
                                                   "https://typed-today.test/", "https://two-days.test/",
                                                   "https://future.test/"}));
  EXPECT_TRUE(history("match").empty());
}

TEST_F(Suggest, AtMostSixFromTheCandidateSets) {
  for (int i = 0; i < 10; ++i) address("https://x.test/" + std::to_string(i), "", 1 + i, 0, kNow);
  auto urls = history("x.test");
  ASSERT_EQ(urls.size(), 6u);
  EXPECT_EQ(urls.front(), "https://x.test/9");
}

TEST_F(Suggest, PercentAndUnderscoreAreLiteral) {
  address("https://a.test/50%_off", "", 1, 0, kNow);
  address("https://a.test/50xyoff", "", 1, 0, kNow);
  address("https://a.test/50%off", "50 percent", 1, 0, kNow);
  EXPECT_EQ(history("50%_off"), (std::vector<std::string>{"https://a.test/50%_off"}));
  EXPECT_EQ(history("50_"), std::vector<std::string>{});
}

TEST_F(Suggest, EveryWordMustMatchTitleOrAddress) {
  address("https://garden.test/", "Tools for beds", 3, 0, kNow);
  address("https://garden.test/seeds", "Seeds", 2, 0, kNow);
  EXPECT_EQ(history("GARDEN tools"), (std::vector<std::string>{"https://garden.test/"}));
  EXPECT_EQ(history("garden").size(), 2u);
}

TEST_F(Suggest, NonAsciiTitlesMatchWhateverTheCaseOnEitherSide) {
  address("https://at.test/", "\xC3\x96sterreich Reisen", 1, 0, kNow);  // Österreich
  address("https://de.test/", "Gro\xC3\x9F" "e STRASSE", 1, 0, kNow);   // Große STRASSE
  EXPECT_EQ(history("\xC3\x96sterreich"), (std::vector<std::string>{"https://at.test/"}));  // typed as stored
  EXPECT_EQ(history("\xC3\xB6sterreich"), (std::vector<std::string>{"https://at.test/"}));
  EXPECT_EQ(history("\xC3\x96STERREICH"), (std::vector<std::string>{"https://at.test/"}));
  EXPECT_EQ(history("stra\xC3\x9F" "e gross"), (std::vector<std::string>{"https://de.test/"}));

  ASSERT_TRUE(qs::add_bookmark(conn, "other", {}, "\xC3\x96sterreich", "https://at.test/").has_value());
  EXPECT_EQ(bookmarks("\xC3\xB6sterreich"), (std::vector<std::string>{"\xC3\x96sterreich"}));

  // An accent stored as a letter with a combining mark is found typed as one character, and the other way.
  address("https://cafe.test/", "Cafe\xCC\x81 Noir", 1, 0, kNow);        // café, decomposed
  address("https://creme.test/", "Cr\xC3\xA8me", 1, 0, kNow);            // crème, composed
  EXPECT_EQ(history("caf\xC3\xA9"), (std::vector<std::string>{"https://cafe.test/"}));
  EXPECT_EQ(history("CAF\xC3\x89"), (std::vector<std::string>{"https://cafe.test/"}));
  EXPECT_EQ(history("cre\xCC\x80me"), (std::vector<std::string>{"https://creme.test/"}));
  EXPECT_EQ(qs::fold_case("E\xCC\x81T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST_F(Suggest, BookmarksDirectlyInFavoritesComeFirst) {
  auto folder = qs::create_bookmark_folder(conn, "favorites", "Sub");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(qs::add_bookmark(conn, "favorites", {}, "fav garden", "https://f.test/").has_value());
  ASSERT_TRUE(qs::add_bookmark(conn, folder->guid, {}, "sub garden", "https://s.test/").has_value());
  ASSERT_TRUE(qs::add_bookmark(conn, "other", {}, "other garden", "https://o.test/").has_value());
  exec_ok(conn, "UPDATE bookmarks SET modified_ms = 100 WHERE title = 'fav garden'");
  exec_ok(conn, "UPDATE bookmarks SET modified_ms = 300 WHERE title = 'sub garden'");
  exec_ok(conn, "UPDATE bookmarks SET modified_ms = 200 WHERE title = 'other garden'");
  EXPECT_EQ(bookmarks("Garden"), (std::vector<std::string>{"fav garden", "sub garden", "other garden"}));
  EXPECT_TRUE(bookmarks("").empty());  // no words: no bookmarks
}

TEST_F(Suggest, CandidatesKeptInMemoryFollowEveryChange) {
  address("https://a.test/", "Alpha", 1, 0, kNow);
  EXPECT_EQ(history("alpha"), (std::vector<std::string>{"https://a.test/"}));
  ASSERT_TRUE(qs::store_visit(conn, "https://b.test/", "b.test", "Alpha two", "typed", kNow).has_value());
  EXPECT_EQ(history("alpha"), (std::vector<std::string>{"https://b.test/", "https://a.test/"}));
  ASSERT_TRUE(qs::delete_history_url(conn, "https://b.test/").has_value());
  EXPECT_EQ(history("alpha"), (std::vector<std::string>{"https://a.test/"}));

  // A commit from another connection to the same file.
  {
    auto other = open_db(dir.path() / "profile.sqlite");
    ASSERT_TRUE(qs::update_title(other, "https://a.test/", "Renamed").has_value());
  }
  EXPECT_TRUE(history("alpha").empty());
  EXPECT_EQ(history("renamed").size(), 1u);
}

TEST_F(Suggest, VisitsAndImportsMoveEntriesAtTheEdgesOfBothListsWithoutAReread) {
  // 5100 addresses, newest and most visited first: the recency list holds e0..e4999, the popularity list
  // e0..e999.
  exec_ok(conn, "BEGIN");
  for (int i = 0; i < 5100; ++i) {
    address("https://e" + std::to_string(i) + ".test/", "e" + std::to_string(i) + "z", 10'000 - i, 0,
            kNow - int64_t{i} * 1000);
  }
  exec_ok(conn, "COMMIT");
  auto only = [&](int i) { return history("e" + std::to_string(i) + "z"); };
  auto one = [](int i) { return std::vector<std::string>{"https://e" + std::to_string(i) + ".test/"}; };
  EXPECT_EQ(only(4999), one(4999));
  EXPECT_TRUE(only(5000).empty());

  // A visit to an address outside both lists puts it first by recency; the last one drops out.
  ASSERT_TRUE(qs::store_visit(conn, "https://e5050.test/", "e5050.test", "", "link", kNow + 5).has_value());
  EXPECT_EQ(only(5050), one(5050));
  EXPECT_TRUE(only(4999).empty());
  EXPECT_EQ(only(4998), one(4998));
  EXPECT_FALSE(candidates.stale());

  // Typed visits lift an old address into the popularity list, pushing its last entry out; that one stays
  // among the recent ones.
  exec_ok(conn, "UPDATE urls SET visit_count = 20000, typed_count = 10, last_visit_ms = 1 WHERE url = 'https://e5070.test/'");
  EXPECT_EQ(only(5070), one(5070));
  EXPECT_EQ(only(999), one(999));
  EXPECT_FALSE(candidates.stale());

  // An import chunk of newer visits to new addresses pushes 100 more out of the recency list.
  std::vector<qs::ImportedVisit> chunk;
  for (int i = 0; i < 100; ++i) {
    chunk.push_back({"https://n" + std::to_string(i) + ".test/", "n" + std::to_string(i) + "z", "link", kNow + 10 + i});
  }
  auto imported = qs::import_visits(conn, "import:t:1", chunk, [](std::string_view u) {
    return std::optional<qs::HistoryAddress>({std::string(u), "n.test"});
  });
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(only(4898), one(4898));
  EXPECT_TRUE(only(4899).empty());
  EXPECT_EQ(history("n42z"), std::vector<std::string>{"https://n42.test/"});
  EXPECT_FALSE(candidates.stale());

  // A title change follows too; a deleted address makes the lists be read again.
  ASSERT_TRUE(qs::update_title(conn, "https://e7.test/", "Renamed").has_value());
  EXPECT_TRUE(only(7).empty());
  EXPECT_EQ(history("renamed"), one(7));
  EXPECT_FALSE(candidates.stale());
  ASSERT_TRUE(qs::delete_history_url(conn, "https://e8.test/").has_value());
  candidates.after_job(conn);
  EXPECT_TRUE(candidates.stale());
  EXPECT_TRUE(only(8).empty());
  EXPECT_EQ(only(4899), one(4899));  // back in, now that there is room
}

TEST_F(Suggest, AnImportHandsOverTheValuesItLeftAndTheyMatchTheTable) {
  address("https://a.test/", "", 1, 0, 5000);
  address("https://b.test/", "Kept bee", 3, 1, 100);
  address("https://c.test/", "Cee", 9, 0, 50);
  exec_ok(conn, "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 5000, 'link'), (3, 50, 'link')");
  EXPECT_EQ(history(""), (std::vector<std::string>{"https://c.test/", "https://b.test/", "https://a.test/"}));
  auto imported = qs::import_visits(
      conn, "import:t:1",
      {{"https://a.test/", "", "typed", 4000},
       {"https://a.test/", "First ay", "link", 6000},
       {"https://a.test/", "Second ay", "link", 5000},  // stored already
       {"https://b.test/", "Other", "link", 900},
       {"https://c.test/", "", "link", 50},  // stored already: the address is not written
       {"https://d.test/", "Dee", "typed", 700},
       {"https://d.test/", "Dee again", "link", 700}},  // the same time: one visit
      [](std::string_view u) { return std::optional<qs::HistoryAddress>({std::string(u), "t"}); }, &candidates);
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(*imported, (qs::ImportCounts{0, 4, 3, 0}));
  // a: 3 visits, 1 typed (8); b: 4 and 1 (9); c: 9; d: 1 and 1 (6). Equal popularity goes by last visit.
  EXPECT_EQ(history(""), (std::vector<std::string>{"https://b.test/", "https://c.test/", "https://a.test/",
                                                   "https://d.test/"}));
  EXPECT_EQ(history("ay"), std::vector<std::string>{"https://a.test/"});
  EXPECT_EQ(history("kept"), std::vector<std::string>{"https://b.test/"});
  EXPECT_TRUE(history("other").empty());
  EXPECT_FALSE(candidates.stale());
  // Values handed over by a failed chunk are never taken: nothing is handed over.
  EXPECT_FALSE(qs::import_visits(conn, "plonix", {{"https://a.test/", "", "link", 1}}, nullptr, &candidates).has_value());
  EXPECT_EQ(history("ay"), std::vector<std::string>{"https://a.test/"});
}

TEST_F(Suggest, StatementAndMemoryAgreeOnALargerHistory) {
  exec_ok(conn, "BEGIN");
  for (int i = 0; i < 7000; ++i) {
    const std::string title = (i % 3 ? "Garden " : "\xC3\x96sterreich ") + std::to_string(i % 97);
    address("https://h" + std::to_string(i) + ".test/p", title, 1 + i % 13, i % 5, kNow - int64_t{i} * 3'600'001);
  }
  exec_ok(conn, "COMMIT");
  for (const char* q : {"", "garden", "\xC3\xB6ster 4", "h12", "1", "zzz"}) history(q);
}

TEST_F(Suggest, TheRankingReadsTheFrecencyIndex) {
  auto s = conn.prepare(
      "EXPLAIN QUERY PLAN SELECT id FROM urls ORDER BY typed_count * 5 + visit_count DESC LIMIT 1000");
  std::string plan;
  while (*s->step()) plan += s->column_text(3) + "\n";
  EXPECT_NE(plan.find("urls_frecency"), std::string::npos) << plan;
}

TEST(SuggestJob, AQuerySupersededBeforeItRunsIsAnsweredStale) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto opened = qs::open_profile_store(dir.path(), loop);
  ASSERT_TRUE(opened);
  {
    // The read thread has read the (empty) candidates once, as it does at start.
    std::promise<void> warmed;
    qs::submit_db_read(opened->store, [&warmed](qs::Connection&) { warmed.set_value(); });
    warmed.get_future().get();
  }
  EXPECT_FALSE(opened->store.candidates->stale());
  qs::store_visit_job(opened->store, "https://garden.test/", "garden.test", "Garden", "typed", 10);

  ASSERT_TRUE(run_on_db(opened->store, [](qs::Connection&) { return true; }));  // the visit is in
  // The kept candidates took the visit in from the write itself.
  EXPECT_FALSE(opened->store.candidates->stale());

  // Hold the read thread so that both queries wait in its queue.
  std::promise<void> release;
  auto released = release.get_future().share();
  qs::submit_db_read(opened->store, [released](qs::Connection&) { released.wait(); });

  auto& counter = qs::command_bar_generation();
  std::promise<qs::SuggestOutcome> first, second;
  const uint64_t g1 = counter.fetch_add(1) + 1;
  qs::suggest_job(opened->store, "gar", g1, [&](quorvel::shell::BrowserContext&, qs::SuggestOutcome o) { first.set_value(std::move(o)); });
  const uint64_t g2 = counter.fetch_add(1) + 1;
  qs::suggest_job(opened->store, "garden", g2, [&](quorvel::shell::BrowserContext&, qs::SuggestOutcome o) { second.set_value(std::move(o)); });
  release.set_value();

  auto a = first.get_future().get();
  auto b = second.get_future().get();
  EXPECT_TRUE(a.stale);
  EXPECT_FALSE(b.stale);
  ASSERT_TRUE(b.lists.has_value());
  ASSERT_EQ(b.lists->history.size(), 1u);
  EXPECT_EQ(b.lists->history[0].title, "Garden");
}

}  // namespace
