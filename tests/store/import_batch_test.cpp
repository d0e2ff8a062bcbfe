/*
 * Checks how bookmarks and visits from another browser are brought in as a named batch and how
 * that batch is undone. Imports tag their rows with the batch id, and delete_import_batch uses
 * that tag to remove them while the browser's own rows and other batches stay. The expected
 * ImportCounts list, in order, bookmarks added, visits added, duplicates, and addresses left out
 * for want of room or depth. The last test runs the same steps as jobs on a profile store.
 */
#include "store/bookmarks.h"
#include "store/import_batch.h"
#include "store_test_support.h"
#include "url/url.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

// History's own address rules live with the library; here: web addresses, fragment dropped.
std::optional<qs::HistoryAddress> test_history_url(std::string_view text) {
  auto parsed = quorvel::url::Url::parse(text);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_host()) return std::nullopt;
  std::string url = parsed->href();
  if (auto f = parsed->fragment()) url.resize(url.size() - f->size() - 1);
  return qs::HistoryAddress{url, std::string(parsed->host_serialized())};
}

qs::ImportedBookmark mark(std::string title, std::string url, int64_t added = 0) {
  return {std::move(title), {}, std::move(url), added};
}
// A missing address is what makes an item a folder; mark() always sets one, even if it is blank.
qs::ImportedBookmark dir(std::string title, std::vector<qs::ImportedBookmark> children) {
  return {std::move(title), std::move(children), std::nullopt, 0};
}

class Import : public testing::Test {
 protected:
  quorvel::test::TempDir tmp;
  qs::Connection conn = open_db(tmp.path() / "profile.sqlite");

  std::string children_of(const std::string& parent) {
    // The subquery sorts before the titles are joined, with the id settling equal positions. A
    // folder has no address and shows as "-". An aggregate without GROUP BY always yields one row,
    // so the step result is not needed.
    auto s = conn.prepare("SELECT group_concat(title || '|' || coalesce(url, '-'), ',') FROM "
                          "(SELECT * FROM bookmarks WHERE parent_guid = ?1 ORDER BY position, id)");
    s->bind(1, parent);
    (void)s->step();
    return s->column_text(0);
  }
  std::string batch_folder(const std::string& batch) {
    // Items inside the batch carry the same source, so the parent is needed to pick out the top
    // folder. An import that wrote nothing gives an empty string.
    auto s = conn.prepare("SELECT guid FROM bookmarks WHERE source = ?1 AND parent_guid = 'other'");
    s->bind(1, batch);
    auto row = s->step();
    return row && *row ? s->column_text(0) : "";
  }
  // Adds separators until the table holds total rows. The recursion starts at 1 whatever the bound
  // is, so total must be above the present count. The number printed as 16 hex digits gives each
  // row its own guid, which lets a test delete a chosen one.
  void fill_bookmarks_to(int64_t total) {
    auto s = conn.prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO bookmarks (guid, parent_guid, kind, title, position, added_ms, modified_ms) "
        "SELECT printf('%016x', i), 'favorites', 'separator', '', i, 0, 0 FROM n");
    s->bind(1, total - query_int(conn, "SELECT count(*) FROM bookmarks"));
    ASSERT_TRUE(s->run().has_value());
  }
  qs::ImportCounts visits(const std::string& batch, const std::vector<qs::ImportedVisit>& rows) {
    auto counts = qs::import_visits(conn, batch, rows, test_history_url);
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(counts.has_value()) << counts.error().to_string();
    return counts.value_or(qs::ImportCounts{});
  }
  std::string url_row(const std::string& url) {
    auto s = conn.prepare("SELECT title || '|' || visit_count || '|' || typed_count || '|' || last_visit_ms FROM urls "
                          "WHERE url = ?1");
    s->bind(1, url);
    auto row = s->step();
    return row && *row ? s->column_text(0) : "gone";
  }
};

}  // namespace

TEST_F(Import, MergeDropsDuplicatesAndPutsEverythingInOneDatedFolder) {
  ASSERT_TRUE(qs::add_bookmark(conn, "favorites", std::nullopt, "mine", "https://x.example/a").has_value());
  // A gap in the Bookmarks root's positions.
  exec_ok(conn, "INSERT INTO bookmarks (guid, parent_guid, kind, title, position, added_ms, modified_ms) "
                "VALUES ('00000000000000aa', 'other', 'separator', '', 7, 0, 0)");
  // Only B and C are new. The first, third and fifth entries repeat addresses once the fragment is
  // dropped and the host is in lower case, giving three duplicates. The folder that held only a
  // duplicate is left out too.
  std::vector<qs::ImportedBookmark> tree = {
      mark("dup by fragment", "https://x.example/a#part"),
      mark(" B  page ", "https://x.example/b", 1234),
      mark("B again", "https://X.example/b"),
      dir("", {mark("C", "https://x.example/c")}),
      dir("only duplicates", {mark("A", "https://x.example/a")}),
      mark("not web", "ftp://x.example/"),
      mark("script", "javascript:void(0)"),
      mark("blank", "   "),
      dir("empty", {}),
  };
  auto counts = qs::merge_imported_bookmarks(conn, "import:test:1", "Imported from Test · 3 Jul 2025", tree);
  ASSERT_TRUE(counts.has_value()) << counts.error().to_string();
  // Addresses that can't be bookmarked and empty folders are left out without being counted.
  EXPECT_EQ(*counts, (qs::ImportCounts{2, 0, 3, 0}));
  const std::string folder = batch_folder("import:test:1");
  ASSERT_FALSE(folder.empty());
  // The new folder goes after the highest position, 7, and not after the number of children, so a
  // gap cannot make two positions clash.
  EXPECT_EQ(query_int(conn, "SELECT position FROM bookmarks WHERE guid = '" + folder + "'"), 8);
  EXPECT_EQ(query_text(conn, "SELECT title FROM bookmarks WHERE guid = '" + folder + "'"),
            "Imported from Test \u00b7 3 Jul 2025");
  // Spaces in titles are trimmed and collapsed, and a folder without a title gets a default one.
  EXPECT_EQ(children_of(folder), "B page|https://x.example/b,Untitled folder|-");
  EXPECT_EQ(query_int(conn, "SELECT added_ms FROM bookmarks WHERE url = 'https://x.example/b'"), 1234);
  // The batch folder, B page, the untitled folder and C inside it.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks WHERE source = 'import:test:1'"), 4);

  // A second import of the same tree finds everything bookmarked and writes nothing.
  auto again = qs::merge_imported_bookmarks(conn, "import:test:2", "again", tree);
  ASSERT_TRUE(again.has_value());
  // All five web addresses in the tree are now duplicates, including the two the first import
  // added.
  EXPECT_EQ(*again, (qs::ImportCounts{0, 0, 5, 0}));
  EXPECT_EQ(batch_folder("import:test:2"), "");
}

TEST_F(Import, MergeStopsAtTheRowLimit) {
  std::vector<qs::ImportedBookmark> tree = {
      dir("folder", {mark("f1", "https://y.example/1"), mark("f2", "https://y.example/2")}),
      mark("x", "https://y.example/x"),
      mark("y", "https://y.example/y"),
  };
  // One row is free below the limit of 50,000. A batch needs at least two, its own folder and one
  // item, so nothing is written and all four addresses count as left out.
  fill_bookmarks_to(49999);
  auto none = qs::merge_imported_bookmarks(conn, "import:a:1", "A", tree);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (qs::ImportCounts{0, 0, 0, 4}));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks"), 49999);

  // Frees a second row by removing one of the separators added above.
  exec_ok(conn, "DELETE FROM bookmarks WHERE guid = printf('%016x', 1)");
  auto one = qs::merge_imported_bookmarks(conn, "import:a:2", "A", tree);
  ASSERT_TRUE(one.has_value());
  // The batch folder takes one of the two free rows. The tree's folder would need two more to hold
  // anything, so it is passed over with f1 and f2, x takes the last row and y is left out: one
  // added, three not.
  EXPECT_EQ(*one, (qs::ImportCounts{1, 0, 0, 3}));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks"), 50000);
  EXPECT_EQ(children_of(batch_folder("import:a:2")), "x|https://y.example/x");
}

TEST_F(Import, NoImportedItemLandsBelowTheDeepestLevelTheTreeShows) {
  // 97 nested folders (depths 0 to 96); at depth 97 a bookmark and a folder holding one.
  qs::ImportedBookmark bottom = dir("d96", {mark("kept", "https://z.example/kept"),
                                            dir("too deep", {mark("cut", "https://z.example/cut")})});
  // Builds from the inside out, so that d0 ends up outermost. Each finished level is moved into
  // its parent, which avoids copying the whole tree at every step.
  for (int d = 95; d >= 0; --d) {
    qs::ImportedBookmark up = dir("d" + std::to_string(d), {});
    up.children.push_back(std::move(bottom));
    bottom = std::move(up);
  }
  auto counts = qs::merge_imported_bookmarks(conn, "import:deep:1", "Deep", {bottom});
  ASSERT_TRUE(counts.has_value()) << counts.error().to_string();
  // The folder that is too deep is dropped, and the address inside it is counted as left out.
  EXPECT_EQ(*counts, (qs::ImportCounts{1, 0, 0, 1}));
  const std::string kept = query_text(conn, "SELECT guid FROM bookmarks WHERE url = 'https://z.example/kept'");
  // The root is level 0, other is 1 and the batch folder 2, so d0 is at 3, d96 at 99 and the
  // bookmark at 100.
  EXPECT_EQ(qs::bookmark_folder_depth(conn, kept).value(), 100u);
  // It is part of the tree that is read (the tree shows level 100 and nothing below).
  auto tree = qs::load_bookmark_tree(conn).value();
  const qs::BookmarkNode* node = &tree;
  for (int level = 0; level < 100 && !node->children.empty(); ++level) {
    // Under the root the second child is other, where imports go; from there on the first child
    // leads down. One hundred steps from the root reach level 100.
    node = node->guid == "root" ? &node->children[1] : &node->children[0];
  }
  EXPECT_EQ(node->guid, kept);
}

TEST(ImportCount, CountsAddressesOfAnyDepthWithoutRecursion) {
  qs::ImportedBookmark deep = dir("bottom", {mark("a", "https://a.example/"), mark("b", "https://b.example/")});
  // Each round wraps the tree in one more folder with one more address, so the total is 20,000
  // plus the two at the bottom.
  for (int i = 0; i < 20000; ++i) {
    qs::ImportedBookmark up = dir("", {mark("x", "https://x.example/")});
    up.children.push_back(std::move(deep));
    deep = std::move(up);
  }
  // Moved, not copied, into the list: a copy of the tree would recurse as deep as the tree is.
  std::vector<qs::ImportedBookmark> pending;
  pending.push_back(std::move(deep));
  EXPECT_EQ(qs::count_imported_urls(pending), 20002u);
  // Release it iteratively too, so the test itself does not recurse that deep.
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node.children) pending.push_back(std::move(child));
    // By now the children have been moved to the list and only emptied shells are left, so
    // destroying them does not go down the tree.
    node.children.clear();
  }
}

TEST_F(Import, HistoryChunksAreBoundedAndCountDuplicates) {
  std::vector<qs::ImportedVisit> chunk;
  // Spreads 2000 visits, exactly the limit, over ten addresses. Each gets 200, and address 0 has
  // the times 1000, 1010 and so on up to 2990.
  for (int i = 0; i < 2000; ++i) chunk.push_back({"https://h.example/" + std::to_string(i % 10), "T", "link", 1000 + i});
  EXPECT_EQ(visits("import:h:1", chunk), (qs::ImportCounts{0, 2000, 0, 0}));
  chunk.push_back({"https://h.example/x", "", "link", 5});
  // One visit over the limit refuses the whole call; the first 2000 are not stored either.
  auto refused = qs::import_visits(conn, "import:h:2", chunk, test_history_url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "at most 2000 visits per call");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM visits"), 2000);

  // The first row repeats a visit from the earlier batch, so duplicates are found across batches.
  // The two rows for the typed address are stored. The visit at time 0 and the two the address
  // rules refuse are dropped without being counted.
  EXPECT_EQ(visits("import:h:3", {{"https://h.example/0", "T", "link", 1000},
                                  {"https://h.example/typed#f", "  Typed   one ", "typed", 9000},
                                  {"https://h.example/typed", "later title", "reload", 9001},
                                  {"https://h.example/none", "", "link", 0},
                                  {"javascript:alert(1)", "", "link", 5},
                                  {"javascript:alert(1)", "", "link", 6}}),
            (qs::ImportCounts{0, 2, 1, 0}));
  EXPECT_EQ(url_row("https://h.example/0"), "T|200|0|2990");
  // Both rows land on one address because the fragment is dropped. The first title stays, with its
  // spaces collapsed, and the later one does not replace it.
  EXPECT_EQ(url_row("https://h.example/typed"), "Typed one|2|1|9001");
  // The reload was stored as a link.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(transition) FROM visits WHERE url_id = "
                             "(SELECT id FROM urls WHERE url = 'https://h.example/typed')"),
            "typed,link");
  EXPECT_EQ(url_row("https://h.example/none"), "gone");
}

TEST_F(Import, UndoRestoresCountersAndLeavesOtherBatchesAlone) {
  // The browser's own history and bookmark.
  exec_ok(conn,
          "INSERT INTO urls (url, host, title, visit_count, typed_count, last_visit_ms) "
          "VALUES ('https://own.example/', 'own.example', 'Own', 2, 1, 500);"
          "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 400, 'typed'), (1, 500, 'link');");
  ASSERT_TRUE(qs::add_bookmark(conn, "other", std::nullopt, "own", "https://own.example/").has_value());
  const std::string before_own = url_row("https://own.example/");

  EXPECT_EQ(visits("import:a:1", {{"https://own.example/", "", "typed", 9000},
                                  {"https://own.example/", "", "typed", 9100},
                                  {"https://only-a.example/", "A", "link", 100}}),
            (qs::ImportCounts{0, 3, 0, 0}));
  EXPECT_EQ(visits("import:b:1", {{"https://own.example/", "", "link", 7000},
                                  {"https://only-b.example/", "B", "typed", 200}}),
            (qs::ImportCounts{0, 2, 0, 0}));
  ASSERT_TRUE(qs::merge_imported_bookmarks(conn, "import:a:1", "A", {dir("f", {mark("a", "https://only-a.example/")})})
                  .has_value());
  ASSERT_TRUE(qs::merge_imported_bookmarks(conn, "import:b:1", "B", {mark("b", "https://only-b.example/")}).has_value());
  // The browser's own 2 visits plus 2 from batch a and 1 from batch b make 5, and 1 plus 2 typed
  // make 3. The empty titles did not replace Own.
  EXPECT_EQ(url_row("https://own.example/"), "Own|5|3|9100");

  ASSERT_TRUE(qs::delete_import_batch(conn, "import:a:1").has_value());
  // Without batch a two typed visits fewer remain, and the last visit falls back to batch b's
  // 7000, the latest one left.
  EXPECT_EQ(url_row("https://own.example/"), "Own|3|1|7000");
  EXPECT_EQ(url_row("https://only-a.example/"), "gone");
  EXPECT_EQ(url_row("https://only-b.example/"), "B|1|1|200");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks WHERE source = 'import:a:1'"), 0);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks WHERE source = 'import:b:1'"), 2);

  ASSERT_TRUE(qs::delete_import_batch(conn, "import:b:1").has_value());
  EXPECT_EQ(url_row("https://own.example/"), before_own);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM visits"), 2);
  // The two built-in folders and the browser's own bookmark.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks"), 3);
  // Counters never go below zero, even when they had drifted.
  EXPECT_EQ(visits("import:c:1", {{"https://own.example/", "", "typed", 12000}}), (qs::ImportCounts{0, 1, 0, 0}));
  // Forces the counters out of step with the three visits stored at this point.
  exec_ok(conn, "UPDATE urls SET visit_count = 0, typed_count = 0 WHERE url = 'https://own.example/'");
  ASSERT_TRUE(qs::delete_import_batch(conn, "import:c:1").has_value());
  // The undo subtracts the batch's visits and stops at zero; a recount would have given 2 and 1.
  // The last visit time, however, is taken from the visits that remain.
  EXPECT_EQ(url_row("https://own.example/"), "Own|0|0|500");
}

TEST_F(Import, TheBrowsersOwnSourceIsNeverABatch) {
  exec_ok(conn, "INSERT INTO urls (url, host) VALUES ('https://own.example/', 'own.example');"
                "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 400, 'link');");
  // plonix is the source that marks the browser's own rows, so accepting it here would delete the
  // user's real history.
  auto refused = qs::delete_import_batch(conn, "plonix");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM visits"), 1);
  // Refused even with no rows, so the batch id is checked whatever the chunk holds. An empty id is
  // refused as well.
  EXPECT_FALSE(qs::import_visits(conn, "plonix", {}, test_history_url).has_value());
  EXPECT_FALSE(qs::merge_imported_bookmarks(conn, "", "x", {}).has_value());
}

TEST_F(Import, AChunkTreatsEachAddressAsTheRowsWouldOneByOne) {
  exec_ok(conn,
          "INSERT INTO urls (url, host, title, visit_count, typed_count, last_visit_ms) VALUES "
          "('https://untitled.example/', 'untitled.example', '', 1, 0, 5000),"
          "('https://titled.example/', 'titled.example', 'Kept', 1, 1, 100);"
          "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 5000, 'link'), (2, 100, 'typed');");
  // Eight rows give six visits and two duplicates, one against a stored visit and one within the
  // chunk itself. Rows for the same address are mixed with others on purpose, and their times are
  // not in order.
  EXPECT_EQ(visits("import:c:1", {{"https://new-b.example/", "", "link", 300},
                                  {"https://untitled.example/", "", "typed", 4000},
                                  {"https://untitled.example/", "First title", "link", 3000},
                                  {"https://untitled.example/", "Second title", "link", 5000},  // stored already
                                  {"https://titled.example/", "Other", "link", 900},
                                  {"https://new-a.example/", "A", "typed", 200},
                                  {"https://new-a.example/", "A again", "link", 200},  // same time: the first counts
                                  {"https://new-b.example/", "B", "typed", 100}}),
            (qs::ImportCounts{0, 6, 2, 0}));
  EXPECT_EQ(url_row("https://untitled.example/"), "First title|3|1|5000");  // its newer own visit stays last
  // A stored title is kept; only an address without one takes a title from the rows.
  EXPECT_EQ(url_row("https://titled.example/"), "Kept|2|1|900");
  EXPECT_EQ(url_row("https://new-a.example/"), "A|1|1|200");
  // The first row had no title, so the second supplies it. The last visit is the highest time,
  // 300, although the row with 100 came later.
  EXPECT_EQ(url_row("https://new-b.example/"), "B|2|1|300");
  // New addresses are numbered in the order the rows first name them.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(url, ' ') FROM (SELECT url FROM urls WHERE id > 2 ORDER BY id)"),
            "https://new-b.example/ https://new-a.example/");
  // Only new-a has visits at 200; the typed one came first, and the link with the same time was
  // dropped.
  EXPECT_EQ(query_text(conn, "SELECT transition FROM visits WHERE visited_ms = 200"), "typed");
}

TEST(ImportJobs, StepsAndTheUndoAnswerOnTheMainLoop) {
  quorvel::test::TempDir dir;
  auto opened = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>());
  ASSERT_TRUE(opened.has_value());
  const qs::ProfileStore& store = opened->store;

  // The history rules come with the job: here they refuse one host.
  auto rules = [](std::string_view text) -> std::optional<qs::HistoryAddress> {
    if (text.find("refused.example") != std::string_view::npos) return std::nullopt;
    return test_history_url(text);
  };
  std::promise<std::pair<std::string, quorvel::base::Result<qs::ImportCounts>>> history;
  std::string state = "import state";  // the submitter's own, carried through unchanged
  qs::import_batch_job(store, "import:jobs:1",
                       {{"https://kept.example/", "Kept", "typed", 10}, {"https://refused.example/", "", "link", 11}},
                       rules,
                       [&history, state = std::move(state)](quorvel::shell::BrowserContext& ctx,
                                                             quorvel::base::Result<qs::ImportCounts> r) mutable {
                         EXPECT_EQ(ctx.instance, "test");
                         history.set_value({std::move(state), std::move(r)});
                       });
  auto [carried, counts] = history.get_future().get();
  EXPECT_EQ(carried, "import state");
  ASSERT_TRUE(counts.has_value());
  // The refused row is not counted at all, neither as a duplicate nor as left out.
  EXPECT_EQ(*counts, (qs::ImportCounts{0, 1, 0, 0}));

  std::promise<quorvel::base::Result<qs::ImportCounts>> merged;
  // This overload takes a folder title and a bookmark tree. It uses the same batch id as the
  // visits, so a single undo removes both.
  qs::import_batch_job(store, "import:jobs:1", "Imported from Test", {mark("K", "https://kept.example/#top")},
                       [&](quorvel::shell::BrowserContext&, quorvel::base::Result<qs::ImportCounts> r) {
                         merged.set_value(std::move(r));
                       });
  auto merge = merged.get_future().get();
  ASSERT_TRUE(merge.has_value());
  // A visit to the same address does not make the bookmark a duplicate; only existing bookmarks
  // do.
  EXPECT_EQ(*merge, (qs::ImportCounts{1, 0, 0, 0}));

  // A successful undo says nothing and ends the import; a failed one is reported, and still ends it.
  for (const std::string batch : {"import:jobs:1", "plonix"}) {
    std::promise<void> cancelled;
    // Capturing has to start before the job is posted and end after its callback has run, or the
    // message could be missed. Each round closes its own capture before the next one opens
    // another.
    testing::internal::CaptureStderr();
    qs::undo_import_batch_job(store, batch, [&](quorvel::shell::BrowserContext&) { cancelled.set_value(); });
    cancelled.get_future().get();
    const std::string err = testing::internal::GetCapturedStderr();
    if (batch == "plonix") {
      EXPECT_EQ(err, "import rollback failed: invalid import batch id \"plonix\"\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  // Adds up the rows left in three tables, so 0 means that each of them is empty. The built-in
  // bookmark folders have the source plonix and are kept out of the sum.
  auto left = run_on_db(store, [](qs::Connection& c) {
    return query_int(c, "SELECT (SELECT count(*) FROM urls) + (SELECT count(*) FROM visits) + "
                        "(SELECT count(*) FROM bookmarks WHERE source <> 'plonix')");
  });
  EXPECT_EQ(left, 0);
  qs::shutdown_profile_store(store);
}
