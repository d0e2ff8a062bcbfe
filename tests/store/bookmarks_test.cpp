/*
 * Checks the bookmark tree kept in an SQLite table, by calling the store functions on a new
 * database and comparing their results and the table afterwards. Tests build folders and items
 * through the store calls, or with plain SQL where many rows are needed or the calls would refuse
 * the data. Refusals are compared by error kind, successes by the loaded tree or by titles and
 * positions. The rules covered include the fixed roots, the row and depth limits, dense positions,
 * icons and damaged cycles. The last test sends one edit through a job and waits for its callback.
 */
#include <functional>

#include "store/bookmarks.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

// Each test gets a new fixture and so a new database. `dir` is declared before `conn`, so the
// connection is destroyed before the folder that holds its file.
class Bookmarks : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  // A chain of folders below `parent`, `count` deep; returns the deepest guid.
  std::string folder_chain(std::string parent, int count, int tag = 0) {
    // Plain SQL skips the checks of the store calls. The guid is two 8-digit hex numbers and a
    // terminator, 17 chars in all: tag 1 and i 10 give 000000010000000a. Two chains in one test
    // need different tags, or their guids would collide. With `count` 0 the given parent comes
    // back.
    for (int i = 0; i < count; ++i) {
      char guid[17];
      std::snprintf(guid, sizeof guid, "%08x%08x", tag, i);
      auto s = conn.prepare(
          "INSERT INTO bookmarks (guid, parent_guid, kind, title, position, added_ms, modified_ms) "
          "VALUES (?1, ?2, 'folder', 'f', 0, 0, 0)");
      s->bind(1, guid).bind(2, parent);
      EXPECT_TRUE(s->run().has_value());
      parent = guid;
    }
    return parent;
  }

  // Gives the children of `parent` as title@position, so that one string checks both order and
  // numbering: "A@0,B@1". The id settles the order of rows with equal positions.
  std::string titles(const std::string& parent) {
    auto s = conn.prepare("SELECT group_concat(title || '@' || position, ',') FROM "
                          "(SELECT * FROM bookmarks WHERE parent_guid = ?1 ORDER BY position, id)");
    s->bind(1, parent);
    (void)s->step();
    return s->column_text(0);
  }

  // The title also ends the address, so different titles make different addresses. Without an
  // index the item goes last. A failure is recorded and gives an empty guid, and the test goes on.
  std::string add(const std::string& parent, const std::string& title, std::optional<uint32_t> index = {}) {
    auto guid = qs::add_bookmark(conn, parent, index, title, "https://example.com/" + title);
    EXPECT_TRUE(guid.has_value()) << guid.error().to_string();
    return guid.value_or("");
  }

  std::string folder(const std::string& parent, const std::string& name) {
    auto made = qs::create_bookmark_folder(conn, parent, name);
    EXPECT_TRUE(made.has_value()) << made.error().to_string();
    return made ? made->guid : "";
  }

  // The two roots are rows too, so a new database gives 2; the tree's top node, "root", has no
  // row.
  int64_t rows() { return query_int(conn, "SELECT count(*) FROM bookmarks"); }
};

// An empty result equals no kind, so an error that is not a bookmark error fails the comparison.
std::optional<qs::BookmarkError> kind_of(const quorvel::base::Error& e) { return qs::as_bookmark_error(e); }

// Searches a loaded tree depth first. The result points into `node`, so it is valid only while the
// caller keeps that tree; null means that the guid is absent.
const qs::BookmarkNode* find(const qs::BookmarkNode& node, const std::string& guid) {
  if (node.guid == guid) return &node;
  for (const auto& child : node.children) {
    if (auto* hit = find(child, guid)) return hit;
  }
  return nullptr;
}

}  // namespace

TEST_F(Bookmarks, AFreshTreeHasTheTwoEmptyRoots) {
  auto tree = qs::load_bookmark_tree(conn);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->guid, "root");
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].guid, "favorites");
  EXPECT_EQ(tree->children[0].title, "Favorites");
  EXPECT_EQ(tree->children[1].guid, "other");
  EXPECT_EQ(tree->children[1].title, "Bookmarks");
  EXPECT_TRUE(tree->children[0].children.empty() && tree->children[1].children.empty());
}

TEST_F(Bookmarks, BookmarkingAnAddressTwiceReturnsTheOldestItem) {
  // The stored forms differ from these arguments: the host becomes lowercase, and the title loses
  // its outer spaces and keeps one between words.
  auto first = qs::bookmark_url(conn, "https://Example.com/page", "  A   page ");
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_TRUE(first->created);
  EXPECT_TRUE(qs::is_valid_bookmark_guid(first->guid));
  EXPECT_EQ(first->guid.size(), 16u);
  const auto* node = find(first->tree, first->guid);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->title, "A page");
  EXPECT_EQ(node->url, "https://example.com/page");
  // add_bookmark accepts an address that is already stored, while bookmark_url looks for an
  // existing item first. With two matches it must answer with the older guid, not the one on the
  // favorites bar.
  auto fav = qs::add_bookmark(conn, "favorites", std::nullopt, "dup", "https://example.com/page");
  ASSERT_TRUE(fav.has_value());
  auto again = qs::bookmark_url(conn, "https://example.com/page", "other title");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->guid, first->guid);
  // The two roots, `first` and `fav`: the repeated call added no row.
  EXPECT_EQ(rows(), 4);
  auto ftp = qs::bookmark_url(conn, "ftp://example.com/", "x");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(kind_of(ftp.error()), qs::BookmarkError::NotWebUrl);
  EXPECT_EQ(rows(), 4);
}

TEST_F(Bookmarks, NamesAndRenames) {
  auto blank = qs::create_bookmark_folder(conn, "other", " \t ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(kind_of(blank.error()), qs::BookmarkError::EmptyFolderName);
  std::string f = folder("other", "Work");
  std::string u = add(f, "x");
  EXPECT_EQ(kind_of(qs::rename_bookmark(conn, f, "  ").error()), qs::BookmarkError::EmptyFolderName);
  // Unlike a folder, a bookmark may lose its title; with an empty one its entry reads "@0".
  ASSERT_TRUE(qs::rename_bookmark(conn, u, "  ").has_value());
  EXPECT_EQ(titles(f), "@0");
  // The root check comes before the others: moving "other" into "other" reports Root, not
  // IntoItself.
  for (std::string root : {"other", "favorites"}) {
    EXPECT_EQ(kind_of(qs::rename_bookmark(conn, root, "x").error()), qs::BookmarkError::Root);
    EXPECT_EQ(kind_of(qs::move_bookmark(conn, root, "other", 0).error()), qs::BookmarkError::Root);
    EXPECT_EQ(kind_of(qs::delete_bookmark(conn, root).error()), qs::BookmarkError::Root);
  }
  // This guid is well formed but has no row. The parent in the next check does exist, but it is a
  // bookmark and cannot hold children.
  EXPECT_EQ(kind_of(qs::rename_bookmark(conn, "0000000000000000", "x").error()), qs::BookmarkError::NoSuchItem);
  EXPECT_EQ(kind_of(qs::create_bookmark_folder(conn, u, "in a url").error()), qs::BookmarkError::NoSuchFolder);
}

TEST_F(Bookmarks, TheTableHoldsAtMostFiftyThousandRows) {
  // 49,996 separators and the two roots make 49,998 rows, which leaves room for two more.
  // Separators and roots therefore count towards the limit.
  exec_ok(conn,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 49996) "
          "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
          "SELECT printf('%016x', i), 'other', 'separator', '', NULL, i, 0, 0 FROM n");
  ASSERT_EQ(rows(), 49998);
  add("favorites", "a");  // 49,999 rows after
  add("favorites", "b");  // 50,000 rows after
  auto full = qs::add_bookmark(conn, "favorites", std::nullopt, "c", "https://example.com/c");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(kind_of(full.error()), qs::BookmarkError::Full);
  EXPECT_EQ(rows(), 50000);
}

TEST_F(Bookmarks, ItemsGoNoDeeperThanLevelOneHundred) {
  // "other" is level 1; 98 folders below it reach level 99.
  std::string level99 = folder_chain("other", 98);
  EXPECT_EQ(qs::bookmark_folder_depth(conn, level99).value(), 99u);
  std::string level100 = folder("" + level99, "deepest");
  EXPECT_EQ(qs::bookmark_folder_depth(conn, level100).value(), 100u);
  // The folder itself may be at level 100, but an item in it would be at 101.
  auto too_deep = qs::add_bookmark(conn, level100, std::nullopt, "x", "https://example.com/");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(kind_of(too_deep.error()), qs::BookmarkError::TooDeep);

  // A folder whose subtree is 3 levels high fits below a level-96 folder, not below a level-97 one.
  std::string top = folder("favorites", "moving");
  std::string mid = folder(top, "mid");
  std::string low = folder(mid, "low");
  add(low, "leaf");
  // Tag 1 keeps these guids apart from those of the first chain. "favorites" is level 1, so 95
  // folders below it reach level 96.
  std::string level96 = folder_chain("favorites", 95, 1);
  std::string level97 = folder(level96, "97");
  // Below level 97 the three folders would be at 98, 99 and 100 and the leaf at 101. The check has
  // to add the height of the moved subtree to the target's depth; the target alone would pass.
  auto refused = qs::move_bookmark(conn, top, level97, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(kind_of(refused.error()), qs::BookmarkError::TooDeep);
  // One level higher, the leaf lands exactly on 100 and `low` on 99.
  ASSERT_TRUE(qs::move_bookmark(conn, top, level96, 0).has_value());
  EXPECT_EQ(qs::bookmark_folder_depth(conn, low).value(), 99u);
}

TEST_F(Bookmarks, AFolderCannotMoveIntoItsOwnSubtree) {
  std::string a = folder("other", "a");
  std::string b = folder(a, "b");
  std::string c = folder(b, "c");
  // The folder itself, its child and its grandchild: any of these moves would cut the subtree off
  // from the roots.
  for (const auto& target : {a, b, c}) {
    auto moved = qs::move_bookmark(conn, a, target, 0);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(kind_of(moved.error()), qs::BookmarkError::IntoItself);
  }
  EXPECT_EQ(qs::bookmark_parent(conn, a).value(), "other");
  // The other direction is allowed: `c` leaves the subtree, and index 0 pushes `a` to position 1.
  ASSERT_TRUE(qs::move_bookmark(conn, c, "other", 0).has_value());
  EXPECT_EQ(titles("other"), "c@0,a@1");
}

TEST_F(Bookmarks, MovingAndDeletingKeepPositionsDense) {
  std::string a = add("other", "A"), b = add("other", "B"), c = add("other", "C");
  // The index counts among the siblings that remain once the item is taken out: A put at 1 in B, C
  // gives B, A, C. Counted with A still in place, 1 would mean "before B" and change nothing.
  ASSERT_TRUE(qs::move_bookmark(conn, a, "other", 1).has_value());
  EXPECT_EQ(titles("other"), "B@0,A@1,C@2");
  // An index past the end, here the largest uint32_t, is no error and puts the item last.
  ASSERT_TRUE(qs::move_bookmark(conn, b, "other", 4294967295u).has_value());
  EXPECT_EQ(titles("other"), "A@0,C@1,B@2");
  // Both lists are renumbered when an item changes parent: the old one closes the gap that C left.
  ASSERT_TRUE(qs::move_bookmark(conn, c, "favorites", 0).has_value());
  EXPECT_EQ(titles("other"), "A@0,B@1");
  EXPECT_EQ(titles("favorites"), "C@0");
  add("other", "D", 1);
  EXPECT_EQ(titles("other"), "A@0,D@1,B@2");
  ASSERT_TRUE(qs::delete_bookmark(conn, a).has_value());
  EXPECT_EQ(titles("other"), "D@0,B@1");
  std::string f = folder("other", "F");
  add(folder(f, "G"), "deep");
  // The delete takes G and its bookmark along with F. Left are the two roots, C, D and B, hence 5
  // rows.
  ASSERT_TRUE(qs::delete_bookmark(conn, f).has_value());
  EXPECT_EQ(rows(), 5);
  EXPECT_EQ(kind_of(qs::delete_bookmark(conn, f).error()), qs::BookmarkError::NoSuchItem);
}

TEST_F(Bookmarks, FavoritesBarItemsCarryTheirSiteIcon) {
  // The prefix has 22 characters, so the two strings are 32,768 and 32,769 characters long: the
  // longest icon the tree carries, and one character more.
  std::string small = "data:image/png;base64," + std::string(32768 - 22, 'A');
  std::string big = "data:image/png;base64," + std::string(32769 - 22, 'A');
  auto icon = conn.prepare("INSERT INTO favicons VALUES (?1, ?2, 0)");
  icon->bind(1, "small.example").bind(2, small);
  ASSERT_TRUE(icon->run().has_value());
  // SQLite refuses new values for a statement that has been stepped until it is reset.
  icon->reset();
  icon->bind(1, "big.example").bind(2, big);
  ASSERT_TRUE(icon->run().has_value());
  icon->reset();
  icon->bind(1, "text.example").bind(2, "data:text/plain,x");
  ASSERT_TRUE(icon->run().has_value());
  // The icon is stored under the lowercase host, so this address must be matched without regard to
  // case.
  auto on_bar = qs::add_bookmark(conn, "favorites", std::nullopt, "s", "https://SMALL.example/a").value();
  auto big_bar = qs::add_bookmark(conn, "favorites", std::nullopt, "b", "https://big.example/").value();
  auto text_bar = qs::add_bookmark(conn, "favorites", std::nullopt, "t", "https://text.example/").value();
  // This item and the next share the host that has a usable icon, but only direct children of
  // "favorites" carry one.
  auto deeper = qs::add_bookmark(conn, folder("favorites", "sub"), std::nullopt, "d", "https://small.example/b").value();
  auto elsewhere = qs::add_bookmark(conn, "other", std::nullopt, "o", "https://small.example/c").value();
  auto tree = qs::load_bookmark_tree(conn).value();
  EXPECT_EQ(find(tree, on_bar)->icon, small);
  EXPECT_FALSE(find(tree, big_bar)->icon.has_value());
  EXPECT_FALSE(find(tree, text_bar)->icon.has_value());
  EXPECT_FALSE(find(tree, deeper)->icon.has_value());
  EXPECT_FALSE(find(tree, elsewhere)->icon.has_value());
}

TEST_F(Bookmarks, TheTreeStopsAtLevelOneHundred) {
  // 99 folders below level 1 reach level 100. The bookmark at level 101 goes in by SQL, because
  // add_bookmark would refuse it as TooDeep.
  std::string level100 = folder_chain("other", 99);
  exec_ok(conn,
          "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
          "VALUES ('ffffffffffffffff', '" + level100 + "', 'url', 'hidden', 'https://example.com/', 0, 0, 0)");
  auto tree = qs::load_bookmark_tree(conn).value();
  const auto* node = find(tree, level100);
  // Loading does not fail on the extra level: the folder at the limit appears, without its child.
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->children.empty());
  EXPECT_EQ(find(tree, "ffffffffffffffff"), nullptr);
}

TEST_F(Bookmarks, ACyclicTableStillTerminates) {
  // Two folders that name each other as parent: damaged, but every walk must end.
  exec_ok(conn,
          "PRAGMA foreign_keys = OFF;"
          "INSERT INTO bookmarks (guid, parent_guid, kind, title, position, added_ms, modified_ms) VALUES "
          "('aaaaaaaaaaaaaaaa', 'bbbbbbbbbbbbbbbb', 'folder', 'a', 0, 0, 0),"
          "('bbbbbbbbbbbbbbbb', 'aaaaaaaaaaaaaaaa', 'folder', 'b', 0, 0, 0);"
          "PRAGMA foreign_keys = ON;");
  // Climbing from either folder never meets a root. The walk gives up with a depth above 100
  // instead of an error, and add_bookmark turns that into TooDeep.
  auto depth = qs::bookmark_folder_depth(conn, "aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(depth.has_value());
  EXPECT_GT(*depth, 100u);
  EXPECT_EQ(kind_of(qs::add_bookmark(conn, "aaaaaaaaaaaaaaaa", std::nullopt, "x", "https://e.example/").error()),
            qs::BookmarkError::TooDeep);
  // The target is too deep as well, but lying inside the moved subtree is reported first.
  EXPECT_EQ(kind_of(qs::move_bookmark(conn, "aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", 0).error()),
            qs::BookmarkError::IntoItself);
  // The tree is read from the roots downwards, so the cycle is left out and does not make loading
  // fail.
  auto tree = qs::load_bookmark_tree(conn);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(find(*tree, "aaaaaaaaaaaaaaaa"), nullptr);
  // The cycle's height is unbounded, so it cannot be moved anywhere; it can be deleted.
  EXPECT_EQ(kind_of(qs::move_bookmark(conn, "bbbbbbbbbbbbbbbb", "other", 0).error()), qs::BookmarkError::TooDeep);
  // Deleting one folder removes the other too, as each is below the other; only the roots remain.
  ASSERT_TRUE(qs::delete_bookmark(conn, "aaaaaaaaaaaaaaaa").has_value());
  EXPECT_EQ(rows(), 2);
}

// A guid is one of the two root names or exactly 16 hex digits in either case. The top node's
// "root" does not count, though the tree uses it.
TEST(BookmarkGuid, ValidForms) {
  EXPECT_TRUE(qs::is_valid_bookmark_guid("other"));
  EXPECT_TRUE(qs::is_valid_bookmark_guid("favorites"));
  EXPECT_TRUE(qs::is_valid_bookmark_guid("0123456789ABCDEF"));
  EXPECT_FALSE(qs::is_valid_bookmark_guid("0123456789abcde"));
  EXPECT_FALSE(qs::is_valid_bookmark_guid("0123456789abcdeg"));
  EXPECT_FALSE(qs::is_valid_bookmark_guid("root"));
}

TEST(BookmarkJobs, AnEditRoundTripAnswersOnTheMainLoop) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto opened = qs::open_profile_store(dir.path(), loop);
  ASSERT_TRUE(opened.has_value());
  // The callback refers to this local, so the test has to wait for the answer before it leaves the
  // scope.
  std::promise<quorvel::base::Result<qs::BookmarkedUrl>> done;
  qs::bookmark_url_job(opened->store, "https://example.com/", "Example",
                       [&done](quorvel::shell::BrowserContext&, auto result) { done.set_value(std::move(result)); });
  auto result = done.get_future().get();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->created);
  // children[1] is "other", where bookmark_url puts a new item.
  EXPECT_EQ(result->tree.children[1].children.size(), 1u);
  qs::shutdown_profile_store(opened->store);
}
