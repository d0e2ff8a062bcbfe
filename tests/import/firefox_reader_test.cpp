/*
 * Writes Firefox profiles by hand, as places.sqlite databases and compressed bookmark backups, and
 * checks what the readers make of them. make_places and make_big_places build the databases,
 * mozlz4 builds the backups, and FirefoxProfile holds the folder and makes the read requests. Some
 * tests call one reader directly. Others go through read_firefox_source, which also decides when a
 * backup stands in for the database and which warnings or error messages result. Faulty input gets
 * as much attention as good input: damaged files, folder loops, nesting that is too deep and sizes
 * at their limits.
 */
#include "import/firefox_reader.h"

#include <lz4.h>

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "import/fixture.h"
#include "import/import_controller.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Builds a backup file: eight magic bytes, the unpacked size in four bytes with the lowest first,
// then one LZ4 block. A size of 300, for example, is written as 2C 01 00 00. The two optional
// arguments spoil the size or the last magic byte and leave the rest valid.
std::string mozlz4(std::string_view json, std::optional<uint32_t> declared = std::nullopt, char magic7 = '\0') {
  std::string out("mozLz40");
  out += magic7;
  uint32_t size = declared.value_or(static_cast<uint32_t>(json.size()));
  for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  // LZ4_compressBound gives the worst case for this input, so the compressor cannot run out of
  // room. Only the n bytes it wrote go into the file.
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(json.size()))), '\0');
  int n = LZ4_compress_default(json.data(), block.data(), static_cast<int>(json.size()), static_cast<int>(block.size()));
  out.append(block.data(), static_cast<std::size_t>(n));
  return out;
}

// The profile is a folder inside the temporary directory and not the directory itself, so the
// "copies" folder lies beside it and does not add files to the profile.
struct FirefoxProfile {
  quorvel::test::TempDir dir;
  fs::path p() const { return dir.path() / "abcd.default"; }
  ReadRequest req(bool bookmarks, bool history) const {
    ReadRequest r;
    r.bookmarks = bookmarks;
    r.history = history;
    r.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
    return r;
  }
};

// Creates the three tables and then runs rows_sql, which may hold several statements. Rows for
// moz_bookmarks are given without column names, so the order counts: id, type, fk, parent,
// position, title, dateAdded, guid. Type 1 is a bookmark, 2 a folder and 3 a separator. A failed
// ASSERT returns from this helper only; the calling test goes on with the failure recorded.
void make_places(const fs::path& file, std::string_view rows_sql) {
  fs::create_directories(file.parent_path());
  auto c = store::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER DEFAULT 0);"
                      "CREATE TABLE moz_historyvisits(id INTEGER PRIMARY KEY, place_id INTEGER, visit_date INTEGER,"
                      " visit_type INTEGER);"
                      "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER,"
                      " position INTEGER, title TEXT, dateAdded INTEGER, guid TEXT);"));
  ASSERT_TRUE(c->exec(rows_sql)) << rows_sql;
}

TEST(FirefoxReaderTest, PlacesBookmarks) {
  FirefoxProfile pr;
  // The toolbar's rows are not stored in display order. By position they run 13, 11, 10, 12, 15,
  // and once the separator 11 and the bookmark 12 without a place are gone, 13, 10 and 15 remain.
  make_places(pr.p() / "places.sqlite", R"(
    INSERT INTO moz_places(id, url, title) VALUES (1, 'https://a/', 'A'), (2, 'https://b/', 'B');
    INSERT INTO moz_bookmarks VALUES
      (1, 2, NULL, 0, 0, 'root', 0, 'root________'),
      (2, 2, NULL, 1, 0, 'menu', 0, 'menu________'),
      (3, 2, NULL, 1, 1, 'toolbar', 0, 'toolbar_____'),
      (4, 2, NULL, 1, 3, 'mobile', 0, 'mobile______'),
      (10, 1, 2, 3, 2, 'second', 1999, 'x1'),
      (11, 3, NULL, 3, 1, NULL, NULL, 'sep'),
      (12, 1, NULL, 3, 3, 'no place', 5000, 'x2'),
      (13, 1, 1, 3, 0, NULL, -5, 'x3'),
      (14, 2, NULL, 2, 0, 'empty folder', NULL, 'x4'),
      (15, 2, NULL, 3, 4, NULL, 0, 'x5');)");
  auto nodes = read_places_bookmarks(pr.p(), pr.req(true, false));
  ASSERT_TRUE(nodes) << nodes.error().to_string();
  // The mobile root has nothing in it and gives no folder, which leaves the menu and the toolbar.
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].title, "Bookmarks menu");
  EXPECT_EQ((*nodes)[0].children.at(0).title, "empty folder");
  EXPECT_FALSE((*nodes)[0].children.at(0).url);
  const auto& bar = (*nodes)[1];
  EXPECT_EQ(bar.title, "Bookmarks toolbar");
  ASSERT_EQ(bar.children.size(), 3u);  // the separator and the place-less bookmark are gone
  EXPECT_EQ(bar.children[0].url, "https://a/");
  // The bookmark has no title of its own, and the title "A" of its place is not used instead.
  EXPECT_EQ(bar.children[0].title, "");
  // A date before 1970, here -5, becomes 0. Dates are stored in microseconds and cut to
  // milliseconds without rounding, so 1999 gives 1.
  EXPECT_EQ(bar.children[0].added_ms, 0);
  EXPECT_EQ(bar.children[1].added_ms, 1);
  EXPECT_FALSE(bar.children[2].url);  // an empty folder stays
}

TEST(FirefoxReaderTest, AFolder129LevelsDownKeepsNoContents) {
  FirefoxProfile pr;
  // Folders 101..229 nest 1..129 levels below the menu root; the folders at 128 and 129 levels hold a link.
  std::string sql = "INSERT INTO moz_places(id, url) VALUES (1, 'https://kept/'), (2, 'https://gone/');"
                    "INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, 'root', 0, 'root________'),"
                    "(2, 2, NULL, 1, 0, 'menu', 0, 'menu________')";
  // The folder at each level has id 100 + level and hangs from the one before it: level 1 from the
  // menu, id 2, and level 5 is row 105 with parent 104.
  for (int level = 1; level <= 129; ++level) {
    sql += ", (" + std::to_string(100 + level) + ", 2, NULL, " + std::to_string(level == 1 ? 2 : 99 + level) +
           ", 0, 'f" + std::to_string(level) + "', 0, 'g" + std::to_string(level) + "')";
  }
  // Parent 228 is the folder at level 128 and parent 229 the one at level 129. The link "kept" has
  // position 1, behind f129 at position 0, which is why it is children[1] below.
  sql += ", (300, 1, 1, 228, 1, 'kept', 0, 'k1'), (301, 1, 2, 229, 0, 'gone', 0, 'k2');";
  make_places(pr.p() / "places.sqlite", sql);
  auto nodes = read_places_bookmarks(pr.p(), pr.req(true, false));
  ASSERT_TRUE(nodes) << nodes.error().to_string();
  ASSERT_EQ(nodes->size(), 1u);
  const ImportedBookmark* at = &(*nodes)[0];
  // Walks down the first child of each folder, so a level that is missing or out of order fails
  // with its number. Afterwards at points to f128.
  for (int level = 1; level <= 128; ++level) {
    ASSERT_FALSE(at->children.empty()) << level;
    at = &at->children[0];
    ASSERT_EQ(at->title, "f" + std::to_string(level));
  }
  ASSERT_EQ(at->children.size(), 2u);
  EXPECT_EQ(at->children[1].url, "https://kept/");
  // The folder one level too deep still appears, but empty: its link is dropped and the read as a
  // whole succeeds.
  EXPECT_EQ(at->children[0].title, "f129");
  EXPECT_FALSE(at->children[0].url);
  EXPECT_TRUE(at->children[0].children.empty());
}

// With no way to copy "places.sqlite" it is read in place: one warning, from the history half only.
TEST(FirefoxReaderTest, ReadInPlaceWarnsOnceForHistory) {
  FirefoxProfile pr;
  make_places(pr.p() / "places.sqlite", R"(INSERT INTO moz_places(id, url, title) VALUES (1, 'https://a/', 'A');
    INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES (1, 5000000, 1);
    INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, 'root', 0, 'root________'),
      (2, 2, NULL, 1, 0, 'menu', 0, 'menu________'), (3, 1, 1, 2, 0, 'a', 0, 'x1');)");
  // A plain file at the place of the copy folder makes each copy fail, which forces the read in
  // place.
  write_file(pr.dir.path() / "not-a-folder", "copies cannot go here");
  const std::vector<std::string> in_place = {"Read while Firefox was running; the newest history may be missing."};
  // Both halves, bookmarks alone and history alone. With both, a reader that warned once for each
  // half would give two entries where one is expected.
  for (auto [bookmarks, history] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
    auto req = pr.req(bookmarks, history);
    req.copy.root = pr.dir.path() / "not-a-folder";
    ImportedData out;
    auto read = read_firefox_source(FirefoxLocation{pr.p()}, req, out);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(out.warnings, history ? in_place : std::vector<std::string>{}) << bookmarks << history;
    EXPECT_EQ(out.bookmarks.size(), bookmarks ? 1u : 0u);
    EXPECT_EQ(out.visits.size(), history ? 1u : 0u);
  }
}

TEST(FirefoxReaderTest, BackupFormatAndFaults) {
  // The backup has a separator, which is dropped, and an empty menu folder, which gives no node,
  // so the toolbar with two children is what remains.
  std::string ok = R"({"children":[{"root":"toolbarFolder","children":[
      {"type":"text/x-moz-place","title":"A","uri":"https://a/","dateAdded":1999},
      {"type":"text/x-moz-place-separator"},
      {"type":"text/x-moz-place-container","title":"F","children":[{"type":"text/x-moz-place","title":"B"}]}]},
    {"root":"bookmarksMenuFolder","children":[]}]})";
  quorvel::test::TempDir dir;
  fs::path f = dir.path() / "b.jsonlz4";
  write_file(f, mozlz4(ok));
  auto nodes = read_bookmark_backup(f);
  ASSERT_TRUE(nodes) << nodes.error().to_string();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].title, "Bookmarks toolbar");
  ASSERT_EQ((*nodes)[0].children.size(), 2u);
  EXPECT_EQ((*nodes)[0].children[0].added_ms, 1);
  // Bookmark B has no address in the file. It comes through with an empty one, not with none,
  // since a node without an address would be a folder.
  EXPECT_EQ((*nodes)[0].children[1].children.at(0).url, "");

  // nest(n) is n levels deep: an object inside n - 1 arrays, so nest(2) is [{}]. The object put
  // around it adds one more level, which makes nest(126) the 127-level text and nest(127) the
  // 128-level one.
  auto nest = [](int n) { return std::string(n - 1, '[') + "{}" + std::string(n - 1, ']'); };
  std::string deep127 = R"({"children":)" + nest(126) + "}";
  // Pins the limit to its number, 64 MiB. The cases below build on the constant, so without this
  // line a changed limit would go unnoticed here.
  ASSERT_EQ(kMaxBackupBytes, 67'108'864u);
  std::string deep128 = R"({"children":)" + nest(127) + "}";
  // Each case differs from a good file in one respect. The "too large" case has small content, so
  // its declared size alone must set off the message. A declared size of 10 leaves no room for the
  // real text, and 128 levels are one more than the parser accepts.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {mozlz4(ok, std::nullopt, 'x'), "not a Firefox bookmark backup"},
      {"mozLz40", "not a Firefox bookmark backup"},
      {mozlz4(ok, kMaxBackupBytes + 1), "the bookmark backup is too large"},
      {mozlz4(ok, 10), "the bookmark backup is damaged"},
      {mozlz4("[1]"), "the bookmark backup is damaged"},
      {mozlz4(R"({"title":"a","title":"b"})"), "the bookmark backup is damaged"},
      {mozlz4(R"({"dateAdded":1.5})"), "the bookmark backup is damaged"},
      {mozlz4(R"({} x)"), "the bookmark backup is damaged"},
      {mozlz4(deep128), "the bookmark backup is damaged"},
  };
  for (const auto& c : cases) {
    write_file(f, c.bytes);
    auto r = read_bookmark_backup(f);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  write_file(f, mozlz4(deep127));
  EXPECT_FALSE(read_bookmark_backup(f));  // 127 levels parse, but an array is no bookmark entry
  // The cause tells this apart from the 128-level text: here parsing succeeded and the shape of
  // the entry was wrong.
  EXPECT_NE(read_bookmark_backup(f).error().causes.at(0).find("not an object"), std::string::npos);
  // A declared size larger than the content: only the produced bytes are used.
  write_file(f, mozlz4(ok, 1'000'000));
  EXPECT_TRUE(read_bookmark_backup(f));
}

TEST(FirefoxReaderTest, OversizedCompressedBackupIsRefusedBeforeReading) {
  quorvel::test::TempDir dir;
  fs::path f = dir.path() / "big.jsonlz4";
  {
    // The stream closes at the end of the block, so its bytes are in the file before the size is
    // changed.
    std::ofstream out(f, std::ios::binary);
    out << mozlz4("{}");
  }
  // Growing the file appends zero bytes. At exactly the limit the size passes and the content is
  // what fails; one byte more and the size itself is refused.
  fs::resize_file(f, max_backup_file_bytes());
  auto at_cap = read_bookmark_backup(f);
  ASSERT_FALSE(at_cap);
  EXPECT_EQ(at_cap.error().message, "the bookmark backup is damaged");  // read, then found broken
  fs::resize_file(f, max_backup_file_bytes() + 1);
  auto over = read_bookmark_backup(f);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "the bookmark backup is too large");
}

TEST(FirefoxReaderTest, FallbackToTheNewestBackup) {
  FirefoxProfile pr;
  fs::path backups = pr.p() / "bookmarkbackups";
  // The title inside the backup tells which of the files was read.
  auto backup = [](const std::string& title) {
    return mozlz4(R"({"children":[{"root":"unfiledBookmarksFolder","children":[{"type":"text/x-moz-place","title":")" +
                  title + R"(","uri":"https://x/"}]}]})");
  };
  write_file(backups / "bookmarks-old.jsonlz4", backup("old"));
  write_file(backups / "bookmarks-new.jsonlz4", backup("new"));
  write_file(backups / "bookmarks-upper.JSONLZ4", backup("upper"));
  auto now = fs::file_time_type::clock::now();
  // The times are set by hand because files written in quick succession may share one. The newest
  // file ends in .JSONLZ4 and is passed over, as the ending must be lowercase, so the one from an
  // hour ago wins.
  fs::last_write_time(backups / "bookmarks-old.jsonlz4", now - std::chrono::hours(2));
  fs::last_write_time(backups / "bookmarks-new.jsonlz4", now - std::chrono::hours(1));
  fs::last_write_time(backups / "bookmarks-upper.JSONLZ4", now);
  ImportedData out;
  // The profile has no places.sqlite at all, which is one way to reach the backups.
  ASSERT_TRUE(read_firefox_source(FirefoxLocation{pr.p()}, pr.req(true, false), out));
  ASSERT_EQ(out.bookmarks.size(), 1u);
  EXPECT_EQ(out.bookmarks[0].title, "Other bookmarks");
  EXPECT_EQ(out.bookmarks[0].children.at(0).title, "new");
  EXPECT_EQ(out.warnings, std::vector<std::string>{"Bookmarks came from Firefox's latest automatic backup."});

  // With the backups gone nothing can stand in. The message is the advice for the user, and the
  // reason for the failure is kept among its causes.
  fs::remove_all(backups);
  ImportedData none;
  auto failed = read_firefox_source(FirefoxLocation{pr.p()}, pr.req(true, false), none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Quit Firefox and try again.");
  EXPECT_EQ(failed.error().causes.at(0), "no places.sqlite");
}

// A places.sqlite with `n` bookmarks in the menu and a visit for each, spread over many pages.
void make_big_places(const fs::path& file, int n) {
  std::string sql = "INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, 'root', 0, 'root________'),"
                    " (2, 2, NULL, 1, 0, 'menu', 0, 'menu________');";
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(100 + i), pad(40, static_cast<char>('a' + i % 26));
    sql += "INSERT INTO moz_places(id, url, title) VALUES (" + id + ", 'https://site" + id + ".test/" + pad + "', 'P');";
    sql += "INSERT INTO moz_bookmarks VALUES (" + id + ", 1, " + id + ", 2, " + id + ", '" + pad + "', 0, 'g" + id + "');";
    sql += "INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES (" + id + ", 1700000000000000, 1);";
  }
  // One transaction for all rows: with 3000 entries, some 9000 inserts would otherwise each be
  // committed to disk on their own.
  make_places(file, "BEGIN;" + sql + "COMMIT;");
}

// Sources that are themselves at fault say what is wrong with them: never "Quit Firefox and try again.",
// since no Firefox holds them; only while Firefox runs may a damaged-looking copy be a write caught midway.
TEST(FirefoxReaderTest, DamagedPlacesSayWhatIsWrong) {
  // An empty history_error means that history must be read without an error, even though the
  // bookmarks fail.
  struct Case {
    std::string name;
    std::function<void(const fs::path& places)> make;
    bool running;
    std::string bookmarks_error, history_error;
  };
  const std::string damaged(kFirefoxPlacesDamaged), loop(kFirefoxFolderLoop), quit = "Quit Firefox and try again.";
  auto garbage = [](const fs::path& f) { write_file(f, std::string(8192, 'x')); };
  auto truncated = [](const fs::path& f) {
    make_big_places(f, 3000);
    // The first third keeps a good header, but that header counts more pages than the file still
    // has.
    fs::resize_file(f, fs::file_size(f) / 3);
  };
  auto zeroed_header = [](const fs::path& f) {
    make_big_places(f, 50);
    std::string bytes = test::read_file(f);
    // The first 16 bytes stay, so the file still introduces itself as an SQLite database and the
    // fault shows only in the fields after them.
    std::fill(bytes.begin() + 16, bytes.begin() + 100, '\0');  // page size and the rest of the header
    write_file(f, bytes);
  };
  // Row 2, the menu, names itself as its parent. The history tables are not affected, so this case
  // expects the history read to succeed.
  auto own_parent = [](const fs::path& f) {
    make_places(f, R"(INSERT INTO moz_places(id, url) VALUES (1, 'https://a/');
      INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, 'root', 0, 'root________'),
        (2, 2, NULL, 2, 0, 'menu', 0, 'menu________'), (3, 1, 1, 2, 1, 'a', 0, 'x1');)");
  };
  // Every row has one parent, so a loop that a root reaches runs through that root.
  auto two_folder_loop = [](const fs::path& f) {
    // The toolbar, row 3, lies in B, row 21, which lies in A, row 20, which lies in the toolbar
    // again: 3, 21, 20, 3.
    make_places(f, R"(INSERT INTO moz_places(id, url) VALUES (1, 'https://a/');
      INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, 'root', 0, 'root________'),
        (3, 2, NULL, 21, 1, 'toolbar', 0, 'toolbar_____'), (20, 2, NULL, 3, 0, 'A', 0, 'a'),
        (21, 2, NULL, 20, 0, 'B', 0, 'b'), (22, 1, 1, 3, 1, 'kept', 0, 'k');)");
  };
  // A running Firefox changes the message for an unreadable file but not for a loop, which is
  // reported the same way in both states.
  std::vector<Case> cases = {
      {"not a database", garbage, false, damaged, damaged},
      {"cut short", truncated, false, damaged, damaged},
      {"header zeroed", zeroed_header, false, damaged, damaged},
      {"not a database while Firefox runs", garbage, true, quit, quit},
      {"menu root is its own parent", own_parent, false, loop, ""},
      {"the toolbar inside a folder of its own", two_folder_loop, false, loop, ""},
      {"a loop while Firefox runs", own_parent, true, loop, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirefoxProfile pr;
    c.make(pr.p() / "places.sqlite");
    auto req = pr.req(true, false);
    // Set by hand, as no Firefox is involved. The same request is used again below with bookmarks
    // off and history on, so both halves see the same state.
    req.source_running = c.running;
    ImportedData out;
    auto read = read_firefox_source(FirefoxLocation{pr.p()}, req, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.bookmarks_error) << read.error().to_string();
    EXPECT_FALSE(read.error().causes.empty());
    if (c.bookmarks_error != quit) {
      // What the user is shown must be this very text, with no general message put in its place.
      EXPECT_EQ(import_error_message(read.error(), "Firefox"), c.bookmarks_error) << "shown as it is";
    }
    req.bookmarks = false;
    req.history = true;
    ImportedData history;
    auto visits = read_firefox_source(FirefoxLocation{pr.p()}, req, history);
    if (c.history_error.empty()) {
      EXPECT_TRUE(visits) << visits.error().to_string();
    } else {
      ASSERT_FALSE(visits);
      EXPECT_EQ(visits.error().message, c.history_error) << visits.error().to_string();
    }
  }
}

// The menu root that is its own parent, with many bookmarks in it: the loop is found on the first pass,
// not after copying the menu into itself at every level down to the depth cap. With a backup beside it the
// backup's bookmarks are imported instead.
TEST(FirefoxReaderTest, AFolderLoopIsFoundAtOnceAndTheBackupStandsIn) {
  FirefoxProfile pr;
  make_big_places(pr.p() / "places.sqlite", 3000);
  {
    // Row 2 is the menu that holds all 3000 bookmarks. The connection goes out of scope before the
    // profile is read.
    auto c = store::Connection::open((pr.p() / "places.sqlite").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("UPDATE moz_bookmarks SET parent = 2 WHERE id = 2"));
  }
  ImportedData out;
  auto read = read_firefox_source(FirefoxLocation{pr.p()}, pr.req(true, false), out);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, kFirefoxFolderLoop);
  // The failed read left nothing behind, so the same object can take the second read, and one
  // folder is then all it holds.
  EXPECT_TRUE(out.bookmarks.empty());

  write_file(pr.p() / "bookmarkbackups" / "bookmarks-1.jsonlz4",
             mozlz4(R"({"children":[{"root":"bookmarksMenuFolder","children":[{"type":"text/x-moz-place",)"
                    R"("title":"saved","uri":"https://saved/"}]}]})"));
  ASSERT_TRUE(read_firefox_source(FirefoxLocation{pr.p()}, pr.req(true, false), out));
  ASSERT_EQ(out.bookmarks.size(), 1u);
  EXPECT_EQ(out.bookmarks[0].children.at(0).title, "saved");
  EXPECT_EQ(out.warnings, std::vector<std::string>{"Bookmarks came from Firefox's latest automatic backup."});
}

// A root kept inside another root is not a loop: it is imported once, where it is met first.
TEST(FirefoxReaderTest, ARootInsideAnotherIsNotCopiedTwice) {
  // The toolbar inside the menu, then the menu inside the toolbar.
  for (auto [toolbar_parent, menu_parent] : {std::pair{2, 1}, std::pair{1, 3}}) {
    // The menu is row 2 and the toolbar row 3. In the first round the toolbar has parent 2 and the
    // menu the root, 1; in the second the toolbar has parent 1 and the menu parent 3.
    SCOPED_TRACE(toolbar_parent);
    FirefoxProfile pr;
    // The placeholders take the menu's parent first and the toolbar's second, the reverse of the
    // pair in the loop.
    make_places(pr.p() / "places.sqlite", fmt::format(R"(INSERT INTO moz_places(id, url) VALUES (1, 'https://a/');
      INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, 'root', 0, 'root________'),
        (2, 2, NULL, {}, 0, 'menu', 0, 'menu________'), (3, 2, NULL, {}, 0, 'toolbar', 0, 'toolbar_____'),
        (4, 1, 1, 3, 0, 'a', 0, 'x1'), (5, 1, 1, 2, 1, 'b', 0, 'x2');)", menu_parent, toolbar_parent));
    auto nodes = read_places_bookmarks(pr.p(), pr.req(true, false));
    ASSERT_TRUE(nodes) << nodes.error().to_string();
    EXPECT_EQ((*nodes)[0].title, "Bookmarks menu");
    std::size_t links = 0;
    // Held in a std::function that the lambda captures by reference, so that it can call itself
    // for the children.
    std::function<void(const std::vector<ImportedBookmark>&)> count = [&](const auto& list) {
      for (const auto& n : list) {
        links += n.url.has_value();
        count(n.children);
      }
    };
    count(*nodes);
    // Each root holds one bookmark. If the inner root were imported again on its own, its bookmark
    // would count twice and the total would be 3.
    EXPECT_EQ(links, 2u) << "each bookmark once";
  }
}

TEST(FirefoxReaderTest, HistoryTypesCutoffAndOrder) {
  FirefoxProfile pr;
  // Visit dates are in microseconds. Types 9 and 4 are left out, and so is the visit to place 2,
  // which is hidden. Type 2 becomes "typed", and types 1 and 5 both become "link".
  make_places(pr.p() / "places.sqlite", R"(
    INSERT INTO moz_places(id, url, title, hidden) VALUES (1, 'https://a/', 'A', 0), (2, 'https://h/', 'H', 1),
      (3, 'https://n/', NULL, 0);
    INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES
      (1, 5000000, 2), (1, 4000000, 1), (3, 3000000, 5), (1, 2500000, 9), (1, 2400000, 4), (2, 2300000, 1),
      (1, 2000000, 1), (1, 1999999, 1), (1, 0, 1);)");
  auto req = pr.req(false, true);
  // The cutoff is in milliseconds and belongs to the range: 2000 stands for 2000000 microseconds,
  // so the visit at exactly that time is kept and the one at 1999999 is not.
  req.cutoff_ms = 2000;
  auto read = read_places_history(pr.p(), req);
  ASSERT_TRUE(read) << read.error().to_string();
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& v : read->visits) got.emplace_back(v.visited_ms, v.transition);
  // Newest first. Of the nine visits, three go for their type or hidden place and two for their
  // age, which leaves four.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{5000, "typed"}, {4000, "link"}, {3000, "link"},
                                                                {2000, "link"}}));
  // The place has no title in the database, which is read as an empty one.
  EXPECT_EQ(read->visits[2].title, "");
}

}  // namespace
}  // namespace quorvel::import
