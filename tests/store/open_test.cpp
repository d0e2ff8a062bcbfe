/*
 * Checks how a profile database is opened: creation with private permissions, migration from
 * earlier versions, and recovery when the file on disk is unusable. Migration tests build an old
 * file from the literal statements in kEarlierSchemas, open it, and compare the result with a
 * newly created database. Recovery tests plant a bad file, open the store, and look at the fresh
 * database, the file moved aside, and the text on stderr. A store is shut down before the test
 * inspects the final state of its files, while queries on a live store go through run_on_db.
 */
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>
#include <map>
#include <vector>

#include "base/time.h"
#include "store/open.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
namespace fs = std::filesystem;
using namespace quorvel::store::test;

namespace {

// The schema as each earlier release left it, written out here independently of the migration scripts:
// the statements that a file at version N holds in addition to version N-1.
const std::map<int, std::vector<std::string>> kEarlierSchemas = {
    {1,
     {"CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, host TEXT NOT NULL, title TEXT NOT NULL "
      "DEFAULT '', visit_count INTEGER NOT NULL DEFAULT 0, typed_count INTEGER NOT NULL DEFAULT 0, last_visit_ms "
      "INTEGER NOT NULL DEFAULT 0)",
      "CREATE INDEX urls_last_visit ON urls (last_visit_ms DESC)", "CREATE INDEX urls_host ON urls (host)",
      "CREATE TABLE visits (id INTEGER PRIMARY KEY, url_id INTEGER NOT NULL REFERENCES urls(id) ON DELETE CASCADE, "
      "visited_ms INTEGER NOT NULL, transition TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'plonix', "
      "UNIQUE (url_id, visited_ms))",
      "CREATE INDEX visits_time ON visits (visited_ms DESC)", "CREATE INDEX visits_source ON visits (source)",
      "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE, parent_guid TEXT REFERENCES "
      "bookmarks(guid) ON DELETE CASCADE, kind TEXT NOT NULL CHECK (kind IN ('folder','url','separator')), title "
      "TEXT NOT NULL DEFAULT '', url TEXT, position INTEGER NOT NULL, added_ms INTEGER NOT NULL, modified_ms "
      "INTEGER NOT NULL, source TEXT NOT NULL DEFAULT 'plonix')",
      "CREATE INDEX bookmarks_parent ON bookmarks (parent_guid, position)",
      "CREATE INDEX bookmarks_url ON bookmarks (url)",
      "INSERT INTO bookmarks (guid, kind, title, position, added_ms, modified_ms) VALUES "
      "('favorites', 'folder', 'Favorites', 0, 0, 0), ('other', 'folder', 'Bookmarks', 1, 0, 0)",
      "CREATE TABLE downloads (id INTEGER PRIMARY KEY, url TEXT NOT NULL, file_name TEXT NOT NULL, path TEXT, state "
      "TEXT NOT NULL CHECK (state IN ('in_progress','completed','failed','cancelled')), started_ms INTEGER NOT NULL, "
      "finished_ms INTEGER)",
      "CREATE TABLE site_zoom (host TEXT PRIMARY KEY, level REAL NOT NULL)",
      "CREATE TABLE favicons (host TEXT PRIMARY KEY, data_url TEXT NOT NULL, fetched_ms INTEGER NOT NULL)",
      "INSERT INTO urls (url, host, title, visit_count) VALUES ('https://a.example/', 'a.example', 'A', 1)",
      "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 1000, 'link')",
      "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES "
      "('0123456789abcdef', 'other', 'url', 'A', 'https://a.example/', 0, 5, 5)",
      "INSERT INTO site_zoom VALUES ('a.example', 1.5)"}},
    {2,
     {"CREATE TABLE verdict_corrections (host TEXT NOT NULL, head TEXT NOT NULL CHECK (head IN "
      "('ai_built','slop','spoof')), label INTEGER NOT NULL CHECK (label IN (0,1)), created_ms INTEGER NOT NULL, "
      "PRIMARY KEY (host, head))",
      "INSERT INTO verdict_corrections VALUES ('a.example', 'slop', 1, 77)"}},
    {3,
     {"CREATE TABLE site_rules (host TEXT NOT NULL, rule TEXT NOT NULL CHECK (rule IN ('always_show','no_score')), "
      "created_ms INTEGER NOT NULL, PRIMARY KEY (host, rule))",
      "INSERT INTO site_rules VALUES ('a.example', 'no_score', 3)"}},
    {4,
     {"ALTER TABLE verdict_corrections ADD COLUMN score INTEGER CHECK (score BETWEEN 0 AND 100)",
      "ALTER TABLE verdict_corrections ADD COLUMN evidence TEXT CHECK (evidence IN ('fingerprint','indirect'))",
      "INSERT INTO verdict_corrections VALUES ('b.example', 'ai_built', 0, 78, 40, 'indirect')"}},
    {5, {"CREATE INDEX urls_frecency ON urls ((typed_count * 5 + visit_count) DESC)"}},
    {6,
     {"CREATE TABLE page_content (url_id INTEGER PRIMARY KEY REFERENCES urls(id) ON DELETE CASCADE, text TEXT NOT "
      "NULL, indexed_ms INTEGER NOT NULL)",
      "CREATE INDEX page_content_time ON page_content (indexed_ms)",
      "INSERT INTO page_content VALUES (1, 'hello', 9)"}},
    {7,
     {"CREATE TABLE knowledge_pages (id TEXT PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT NULL, excerpt "
      "TEXT NOT NULL, note TEXT NOT NULL, project TEXT NOT NULL, saved_ms INTEGER NOT NULL, revision INTEGER NOT "
      "NULL DEFAULT 1)",
      "CREATE TABLE knowledge_edges (source TEXT NOT NULL REFERENCES knowledge_pages(id) ON DELETE CASCADE, target "
      "TEXT NOT NULL REFERENCES knowledge_pages(id) ON DELETE CASCADE, state TEXT NOT NULL CHECK(state IN "
      "('linked','dismissed')), PRIMARY KEY (source, target), CHECK(source < target))",
      "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES "
      "('k1', 'https://a.example/', 'A', '', '', '', 1)"}},
    {8,
     {"ALTER TABLE knowledge_pages ADD COLUMN tags TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(tags) AND "
      "json_type(tags) = 'array')"}},
};

// Builds a file as version N left it by replaying the entries 1 to N in order. The order matters
// because later entries alter tables and add rows that rely on earlier ones: the six-value
// correction row of version 4 fits only after its two columns are added.
void write_fixture(const fs::path& path, int version) {
  auto conn = qs::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn.has_value());
  exec_ok(*conn, "PRAGMA journal_mode = WAL");
  for (int v = 1; v <= version; ++v) {
    for (const auto& sql : kEarlierSchemas.at(v)) exec_ok(*conn, sql);
  }
  exec_ok(*conn, "PRAGMA user_version = " + std::to_string(version));
}

// Every table's and index's shape: columns with type, NOT NULL, default and key; index names.
std::map<std::string, std::string> schema_shape(qs::Connection& conn) {
  // Keyed by name, so two databases compare equal whatever order their objects were created in.
  // CHECK clauses, foreign keys and indexed columns are not part of the shape.
  std::map<std::string, std::string> shape;
  // The filter leaves out SQLite's internal objects, such as the automatic indexes behind UNIQUE
  // and PRIMARY KEY.
  auto objects = conn.prepare("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  std::vector<std::tuple<std::string, std::string, std::string>> list;
  while (*objects->step()) list.emplace_back(objects->column_text(0), objects->column_text(1), objects->column_text(2));
  for (const auto& [type, name, table] : list) {
    // An index has no column list of its own here; its entry records just the table it belongs to.
    if (type == "index") {
      shape["index " + name] = table;
      continue;
    }
    auto info = conn.prepare("SELECT name, type, \"notnull\", coalesce(dflt_value, '-'), pk FROM pragma_table_info(?1)");
    info->bind(1, name);
    std::string cols;
    while (*info->step()) {
      cols += info->column_text(0) + " " + info->column_text(1) + " " + info->column_text(2) + " " +
              info->column_text(3) + " " + info->column_text(4) + "; ";
    }
    shape["table " + name] = cols;
  }
  return shape;
}

}  // namespace

TEST(OpenProfileStore, ANewFolderGetsAPrivateFileAtTheCurrentVersionWithBothRoots) {
  quorvel::test::TempDir dir;
  // Neither folder exists yet, so opening must create both levels, and the mode of each is checked
  // below.
  const fs::path profile = dir.path() / "a" / "b";
  auto loop = std::make_shared<TestLoop>();
  auto opened = qs::open_profile_store(profile, loop);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_FALSE(opened->moved_aside_path.has_value());
  auto version = run_on_db(opened->store, [](qs::Connection& c) { return qs::read_user_version(c).value(); });
  EXPECT_EQ(version, 9);
  auto roots = run_on_db(opened->store, [](qs::Connection& c) {
    // The inner query fixes the row order that group_concat sees, so the joined text can be
    // compared literally.
    return query_text(c, "SELECT group_concat(guid || ':' || title || ':' || position, ',') FROM "
                         "(SELECT * FROM bookmarks ORDER BY id)");
  });
  EXPECT_EQ(roots, "favorites:Favorites:0,other:Bookmarks:1");
  // foreign_keys, secure_delete and synchronous belong to a connection, not to the file, so they
  // have to be read on the store's own connection; a second one would show its own settings.
  auto pragmas = run_on_db(opened->store, [](qs::Connection& c) {
    return std::vector<int64_t>{qs::read_pragma_int(c, "foreign_keys").value(),
                                qs::read_pragma_int(c, "secure_delete").value(),
                                qs::read_pragma_int(c, "auto_vacuum").value(),
                                qs::read_pragma_int(c, "synchronous").value()};
  });
  EXPECT_EQ(pragmas, (std::vector<int64_t>{1, 1, 2, 1}));
  qs::shutdown_profile_store(opened->store);
  EXPECT_EQ(file_mode(profile), 0700u);
  EXPECT_EQ(file_mode(dir.path() / "a"), 0700u);
  EXPECT_EQ(file_mode(profile / "profile.sqlite"), 0600u);
}

TEST(OpenProfileStore, ExistingWiderPermissionsAreNarrowed) {
  quorvel::test::TempDir dir;
  const fs::path profile = dir.path() / "p";
  fs::create_directory(profile);
  // Setting the mode explicitly gives 0755 whatever the umask of the test process is.
  fs::permissions(profile, fs::perms(0755));
  std::ofstream(profile / "profile.sqlite").close();
  fs::permissions(profile / "profile.sqlite", fs::perms(0644));
  auto opened = qs::open_profile_store(profile, std::make_shared<TestLoop>());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  // Writes something so that the write-ahead log is in use. Its mode is read before the shutdown,
  // because SQLite normally deletes the log when the last connection closes.
  run_on_db(opened->store, [](qs::Connection& c) { return c.exec("CREATE TABLE t (x)").has_value(); });
  EXPECT_EQ(file_mode(profile / "profile.sqlite-wal"), 0600u);
  qs::shutdown_profile_store(opened->store);
  EXPECT_EQ(file_mode(profile), 0700u);
  EXPECT_EQ(file_mode(profile / "profile.sqlite"), 0600u);
}

TEST(OpenProfileStore, WithoutAFolderThereIsNoDatabase) {
  // A missing folder is an error with its own message; there is no fallback to a database in
  // memory.
  auto opened = qs::open_profile_store(std::nullopt, std::make_shared<TestLoop>());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(), "no local data directory");
}

// The parameter is the version the old file starts from.
class MigrateFrom : public testing::TestWithParam<int> {};

TEST_P(MigrateFrom, EveryEarlierVersionReachesTheCurrentSchemaKeepingItsRows) {
  const int from = GetParam();
  quorvel::test::TempDir dir;
  write_fixture(dir.path() / "old.sqlite", from);
  // Created by the same opening code with no history, this database is the reference that a
  // migrated one must match.
  auto fresh = open_db(dir.path() / "fresh.sqlite");
  auto migrated = open_db(dir.path() / "old.sqlite");
  EXPECT_EQ(qs::read_user_version(migrated).value(), 9);
  EXPECT_EQ(schema_shape(migrated), schema_shape(fresh));
  EXPECT_EQ(query_text(migrated, "SELECT url FROM urls"), "https://a.example/");
  EXPECT_EQ(query_int(migrated, "SELECT count(*) FROM visits"), 1);
  // The two root folders and the one bookmark of version 1. A higher count would mean that opening
  // had added the roots again.
  EXPECT_EQ(query_int(migrated, "SELECT count(*) FROM bookmarks"), 3);
  // The correction rows arrive with versions 2 and 4: a file from version 1 has none, from 2 or 3
  // one, and from 4 onwards two.
  EXPECT_EQ(query_int(migrated, "SELECT count(*) FROM verdict_corrections"), from >= 4 ? 2 : from >= 2 ? 1 : 0);
  // This row was written before the score and evidence columns existed, so both must be NULL,
  // whether the fixture or the migration added them.
  if (from >= 2) {
    EXPECT_EQ(query_int(migrated, "SELECT count(*) FROM verdict_corrections WHERE host = 'a.example' AND score IS "
                                  "NULL AND evidence IS NULL"),
              1);
  }
  // The saved page dates from version 7, one before the tags column, so it must have received the
  // default.
  if (from >= 7) {
    EXPECT_EQ(query_text(migrated, "SELECT tags FROM knowledge_pages"), "[]");
  }
  // The new tables work.
  exec_ok(migrated, "INSERT INTO evidence_board VALUES ('x', '{}', 1)");
}

// The end of Range is exclusive: this runs 1 to 8, with 9 as the current version. A new schema
// version needs another entry in kEarlierSchemas, a higher end here, and the expected version
// numbers in these tests raised.
INSTANTIATE_TEST_SUITE_P(Versions, MigrateFrom, testing::Range(1, 9));

namespace {

// Copies the real migrations and swaps the script of one, so the others run as usual. A version
// that is not in the list leaves the copy unchanged.
std::vector<qs::Migration> migrations_with(int version, std::string_view script) {
  std::vector<qs::Migration> out(qs::schema_migrations().begin(), qs::schema_migrations().end());
  for (auto& m : out) {
    if (m.version == version) m.script = script;
  }
  return out;
}

// An unknown table yields no rows, so the count is 0 and the answer false, not an error.
bool has_column(qs::Connection& conn, const std::string& table, const std::string& column) {
  auto stmt = conn.prepare("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
  stmt->bind(1, table).bind(2, column);
  (void)stmt->step();
  return stmt->column_int64(0) == 1;
}

}  // namespace

TEST(OpenAndMigrate, AFailingMigrationLeavesTheLastCompletedVersion) {
  quorvel::test::TempDir dir;
  const fs::path path = dir.path() / "p.sqlite";
  // Starting at 5 leaves 6 and 7 to succeed before 8 fails, which tells "keeps what was completed"
  // apart from "undoes everything".
  write_fixture(path, 5);
  // The first statement works and the second fails, so the new column has to be rolled back along
  // with the script.
  auto broken = migrations_with(8, "ALTER TABLE knowledge_pages ADD COLUMN tags TEXT; SELECT no_such_function();");
  auto failed = qs::open_and_migrate(path, {.migrations = broken});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "applying migration 8: no such function: no_such_function");
  {
    // Opened without migrating, to see the file exactly as the failed attempt left it. The block
    // closes this connection before the file is opened again.
    auto raw = qs::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
    EXPECT_EQ(qs::read_user_version(*raw).value(), 7);
    EXPECT_FALSE(has_column(*raw, "knowledge_pages", "tags"));
  }
  // With the real scripts the same file continues from 7 to 9. Had the tags column stayed behind,
  // adding it again would fail.
  auto healed = open_db(path);
  EXPECT_EQ(qs::read_user_version(healed).value(), 9);
}

TEST(OpenAndMigrate, AMigrationWhoseCommitFailsDoesNotAdvanceTheVersion) {
  quorvel::test::TempDir dir;
  const fs::path path = dir.path() / "p.sqlite";
  write_fixture(path, 7);
  // The deferred foreign key is checked only at COMMIT, which then fails and leaves the transaction open.
  auto broken = migrations_with(
      8,
      "PRAGMA defer_foreign_keys = ON;"
      "INSERT INTO knowledge_edges (source, target, state) VALUES ('a', 'b', 'linked');"
      "ALTER TABLE knowledge_pages ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';");
  // No page "a" or "b" exists, so the edge breaks its foreign key, while "a" < "b" still satisfies
  // the CHECK. Each statement of the script therefore succeeds and the error can come only from
  // the commit.
  auto failed = qs::open_and_migrate(path, {.migrations = broken});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "applying migration 8: FOREIGN KEY constraint failed");
  auto raw = qs::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  EXPECT_EQ(qs::read_user_version(*raw).value(), 7);
  EXPECT_FALSE(has_column(*raw, "knowledge_pages", "tags"));
  // Migration 9 must not run after 8 has failed, even though its own script is sound.
  EXPECT_EQ(query_int(*raw, "SELECT count(*) FROM sqlite_master WHERE name = 'evidence_board'"), 0);
  // The edge was inserted inside the failed transaction and must be gone with it.
  EXPECT_EQ(query_int(*raw, "SELECT count(*) FROM knowledge_edges"), 0);
}

TEST(OpenAndMigrate, ANewerVersionIsLeftUntouched) {
  quorvel::test::TempDir dir;
  const fs::path path = dir.path() / "p.sqlite";
  {
    auto raw = qs::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Version 12 is above the current 9, and the table is one this code does not know.
    exec_ok(*raw, "CREATE TABLE future (x); INSERT INTO future VALUES (42); PRAGMA user_version = 12;");
  }
  auto conn = open_db(path);
  EXPECT_EQ(qs::read_user_version(conn).value(), 12);
  // The single name shows that opening created none of its own tables in the newer file.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(name) FROM sqlite_master"), "future");
  EXPECT_EQ(query_int(conn, "SELECT x FROM future"), 42);
}

TEST(OpenProfileStore, ADamagedFileIsSetAsideAndAFreshOneCreated) {
  quorvel::test::TempDir dir;
  const fs::path db = dir.path() / "profile.sqlite";
  std::string junk(8192, '\0');
  // A fixed pattern, so the moved file can be compared byte for byte. It starts with 13 and 252,
  // whereas an SQLite database starts with the letter S, so the header is rejected.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  std::ofstream(db, std::ios::binary) << junk;
  // The damage is reported on stderr; capturing it lets the test check the message.
  testing::internal::CaptureStderr();
  auto opened = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  ASSERT_TRUE(opened->moved_aside_path.has_value());
  const std::string moved = opened->moved_aside_path->string();
  EXPECT_TRUE(moved.starts_with(db.string() + ".corrupt-")) << moved;
  // ".corrupt-" is 9 characters long, so the substring starts at the number. The bound shows that
  // it is a time in milliseconds rather than seconds.
  EXPECT_GT(std::stoll(moved.substr(db.string().size() + 9)), 1'600'000'000'000);
  std::ifstream in(moved, std::ios::binary);
  // The damaged bytes must survive the move unchanged; the empty braces stand for the end
  // iterator.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
  EXPECT_TRUE(err.starts_with("profile database damaged: ")) << err;
  auto version = run_on_db(opened->store, [](qs::Connection& c) { return qs::read_user_version(c).value(); });
  EXPECT_EQ(version, 9);
  qs::shutdown_profile_store(opened->store);
  EXPECT_EQ(file_mode(db), 0600u);
}

// A database file of no bytes lost everything it held: it is set aside and said, like any damaged file.
TEST(OpenProfileStore, AnEmptyFileIsSetAsideAsDamaged) {
  quorvel::test::TempDir dir;
  const fs::path db = dir.path() / "profile.sqlite";
  std::ofstream(db, std::ios::binary).close();
  testing::internal::CaptureStderr();
  auto opened = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  ASSERT_TRUE(opened->moved_aside_path.has_value());
  EXPECT_TRUE(opened->moved_aside_path->string().starts_with(db.string() + ".corrupt-"));
  // A size of zero shows that the original was moved, not a copy of the new database.
  EXPECT_EQ(fs::file_size(*opened->moved_aside_path), 0u);
  // Compared in full, so an additional line on stderr would fail the test too.
  EXPECT_EQ(err, "profile database damaged: " + db.string() + " is empty\n");
  qs::shutdown_profile_store(opened->store);
  // The fresh file is a database, so the next start opens it without a word.
  testing::internal::CaptureStderr();
  auto again = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // Nothing may be moved on the second start: the fresh file already has content, even though no
  // row was written by the test.
  EXPECT_FALSE(again->moved_aside_path.has_value());
  qs::shutdown_profile_store(again->store);
}

TEST(OpenProfileStore, WhenTheFreshFileFailsTooTheErrorSaysTheDataFileWasDamaged) {
  quorvel::test::TempDir dir;
  std::ofstream(dir.path() / "profile.sqlite", std::ios::binary) << std::string(4096, 'x');
  testing::internal::CaptureStderr();
  // The file of x's is damaged and gets moved; the incomplete base script then makes creating its
  // replacement fail as well.
  auto opened = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>(), {.base_script = "SELECT broken("});
  // The text is not needed, but the capture has to be ended before another can start.
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened.has_value());
  const std::string text = opened.error().to_string();
  EXPECT_TRUE(text.starts_with("the data file was damaged and was moved to " + (dir.path() / "profile.sqlite").string() +
                               ".corrupt-"))
      << text;
  // The cause of the second failure has to follow the note about the move, so neither is lost.
  EXPECT_NE(text.find(": creating the schema: "), std::string::npos) << text;
  EXPECT_TRUE(qs::is_damaged_data_file_error(opened.error()));
  // The check also looks into the causes of an error and accepts further text after the phrase.
  // The next line lacks just the final letter and must not match.
  EXPECT_TRUE(qs::is_damaged_data_file_error(quorvel::base::Error("outer", {"the data file was damaged!"})));
  EXPECT_FALSE(qs::is_damaged_data_file_error(quorvel::base::Error("the data file was damage")));
}

TEST(OpenProfileStore, OtherFailuresLeaveTheFileWhereItIs) {
  quorvel::test::TempDir dir;
  // The same broken script without a damaged file: the error must not carry the damage message.
  auto opened = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>(), {.base_script = "SELECT broken("});
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().to_string().starts_with("creating the schema: ")) << opened.error().to_string();
  EXPECT_FALSE(qs::is_damaged_data_file_error(opened.error()));
  // One entry in the folder means that no file was moved aside and no second one was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(OpenProfileStore, WhatIsNotARegularFileIsMovedAsideWithoutHanging) {
  // Each case plants its obstacle at the database path; dir is there for cases that need a second
  // path beside it.
  struct Case {
    const char* name;
    void (*plant)(const fs::path& db, const fs::path& dir);
  };
  // Opening a fifo can block until the other end is opened, directly or through a link. The
  // dangling link covers another trap: creating the database through it would make a file at the
  // link's target.
  const Case cases[] = {
      {"fifo", [](const fs::path& db, const fs::path&) { ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0); }},
      {"link to a fifo",
       [](const fs::path& db, const fs::path& dir) {
         ASSERT_EQ(::mkfifo((dir / "elsewhere").c_str(), 0600), 0);
         fs::create_symlink(dir / "elsewhere", db);
       }},
      {"dangling link", [](const fs::path& db, const fs::path& dir) { fs::create_symlink(dir / "nowhere", db); }},
  };
  for (const auto& c : cases) {
    quorvel::test::TempDir dir;
    const fs::path db = dir.path() / "profile.sqlite";
    c.plant(db, dir.path());
    // Shared ownership, because after a timeout the detached thread can outlive this test body and
    // must not refer to its locals. The path is copied into the thread for the same reason.
    auto done = std::make_shared<std::promise<bool>>();
    auto opened_at = std::make_shared<std::optional<fs::path>>();
    // Detached: a hang stays in its thread, and the test fails on the deadline.
    std::thread([done, opened_at, path = dir.path()] {
      testing::internal::CaptureStderr();
      auto opened = qs::open_profile_store(path, std::make_shared<TestLoop>());
      testing::internal::GetCapturedStderr();
      bool ok = opened.has_value();
      if (ok) {
        *opened_at = opened->moved_aside_path;
        qs::shutdown_profile_store(opened->store);
      }
      // Set last, after the shutdown: once the main thread has the result, opened_at is written
      // and the store is closed.
      done->set_value(ok);
    }).detach();
    auto result = done->get_future();
    // On a timeout the assertion leaves the test without waiting for the thread.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.name << " hangs the open";
    ASSERT_TRUE(result.get()) << c.name;
    ASSERT_TRUE(opened_at->has_value()) << c.name;
    // symlink_status does not follow links, so a link left in place fails here even if it leads to
    // a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db))) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere")) << c.name << ": a file was created through the link";
    EXPECT_EQ(file_mode(db), 0600u) << c.name;
  }
}

TEST(OpenProfileStore, MovingAsideNeverReplacesAnEarlierDamagedFile) {
  quorvel::test::TempDir dir;
  const fs::path db = dir.path() / "profile.sqlite";
  // Damaged files set aside earlier (another process, the same millisecond) under every name the move
  // could pick in the next few seconds.
  const int64_t now = quorvel::base::now_ms();
  // Occupies 3000 consecutive names, so a move based on the clock alone would hit one of them
  // while the open falls within those three seconds.
  for (int64_t ms = now; ms < now + 3000; ++ms) {
    std::ofstream(db.string() + ".corrupt-" + std::to_string(ms), std::ios::binary) << "earlier";
  }
  // The content differs from "earlier", so a mix-up between the new damaged file and an old one
  // shows in the comparisons below.
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  testing::internal::CaptureStderr();
  auto opened = qs::open_profile_store(dir.path(), std::make_shared<TestLoop>());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  ASSERT_TRUE(opened->moved_aside_path.has_value());
  qs::shutdown_profile_store(opened->store);
  std::ifstream in(*opened->moved_aside_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(4096, 'x'));
  // Reads back the planted files one by one; a single replaced file fails with its millisecond in
  // the message.
  for (int64_t ms = now; ms < now + 3000; ++ms) {
    std::ifstream earlier(db.string() + ".corrupt-" + std::to_string(ms), std::ios::binary);
    ASSERT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier") << ms;
  }
}

// A new file's empty main file beside a write-ahead log that holds its pages is kept: SQLite recovers it.
TEST(OpenProfileStore, AnEmptyFileBesideAWriteAheadLogWithPagesIsKept) {
  quorvel::test::TempDir fresh;
  const fs::path kept = fresh.path() / "profile.sqlite";
  std::ofstream(kept, std::ios::binary).flush();
  // A log that is not empty is the one difference from the case of the empty file above, so it
  // alone decides that the main file stays.
  std::ofstream(kept.string() + "-wal", std::ios::binary) << std::string(32, 'w');
  testing::internal::CaptureStderr();
  auto second = qs::open_profile_store(fresh.path(), std::make_shared<TestLoop>());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  // No path here means that the empty main file was opened where it lay.
  EXPECT_FALSE(second->moved_aside_path.has_value());
  qs::shutdown_profile_store(second->store);
}
