// The data export's table rows from a real profile database: each stored type becomes its JSON form, every
// column of every exported table is there, and an empty database gives eleven empty lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "personal/data_export.h"
#include "store/open.h"
#include "test_support/temp_dir.h"

namespace quorvel::personal {
namespace {

using base::json;

struct DataExportTest : ::testing::Test {
  test::TempDir dir;
  store::Connection conn = [this] {
    auto c = store::open_and_migrate(dir.path() / "profile.sqlite");
    EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
    return std::move(*c);
  }();
  void exec(const std::string& sql) { ASSERT_TRUE(conn.exec(sql)) << sql; }
};

TEST_F(DataExportTest, EachStoredTypeHasItsJsonForm) {
  exec("INSERT INTO urls (id, url, host, title, visit_count) VALUES (1, 'https://a.test/', 'a.test', 'caf' || X'C3' || ' ok', 3);"
       "INSERT INTO urls (id, url, host, title) VALUES (2, 'https://b.test/', 'b.test', X'00FF10FBFFFFFF');"
       "INSERT INTO urls (id, url, host, title) VALUES (3, 'https://c.test/', 'c.test', X'');"
       "INSERT INTO site_zoom VALUES ('a.test', 1.25), ('b.test', 9e999);"
       "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms)"
       "  VALUES ('f1', 'other', 'folder', 'Trips', NULL, 0, 5, 6);"
       "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms, tags)"
       "  VALUES ('k1', 'https://a.test/', 'A', 'e', 'n', 'p', 7, '[\"sea\",\"tide\"]');");
  {
    // A NaN is stored as NULL by SQLite, so it reads back as null too.
    auto insert = conn.prepare("INSERT INTO downloads (url, file_name, state, started_ms, finished_ms) VALUES ('u', 'f', 'failed', 1, ?1)");
    ASSERT_TRUE(insert);
    insert->bind(1, std::numeric_limits<double>::quiet_NaN());
    ASSERT_TRUE(insert->run());
  }
  auto tables = export_tables(conn);
  ASSERT_TRUE(tables) << tables.error().to_string();
  const json& urls = (*tables)["urls"];
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], (json{{"host", "a.test"}, {"id", 1}, {"last_visit_ms", 0}, {"title", "caf\xC3 ok"},
                           {"typed_count", 0}, {"url", "https://a.test/"}, {"visit_count", 3}}));
  EXPECT_TRUE(urls[0]["visit_count"].is_number_integer());
  EXPECT_EQ(urls[1]["title"], "AP8Q+////w==") << "standard base64 with padding";
  EXPECT_EQ(urls[2]["title"], "") << "an empty blob";
  const json& zoom = (*tables)["site_zoom"];
  EXPECT_EQ(zoom[0]["level"], 1.25);
  EXPECT_TRUE(zoom[0]["level"].is_number_float());
  EXPECT_TRUE(zoom[1]["level"].is_null()) << "an infinite level";
  EXPECT_TRUE((*tables)["downloads"][0]["finished_ms"].is_null());
  EXPECT_TRUE((*tables)["downloads"][0]["path"].is_null());
  bool folder_seen = false;
  for (const json& row : (*tables)["bookmarks"])
    if (row["guid"] == "f1") {
      folder_seen = true;
      EXPECT_TRUE(row["url"].is_null());
      EXPECT_EQ(row.size(), 10u);
    }
  EXPECT_TRUE(folder_seen);
  EXPECT_EQ((*tables)["knowledge_pages"][0]["tags"], "[\"sea\",\"tide\"]") << "JSON columns stay text";
  // Written out, invalid UTF-8 becomes U+FFFD and other characters stay as themselves.
  std::string text = base::dump_pretty(*tables);
  EXPECT_NE(text.find("\"caf\xEF\xBF\xBD ok\""), std::string::npos) << text;
}

TEST_F(DataExportTest, EveryExportedTableIsThereWithAllItsColumns) {
  exec("DELETE FROM bookmarks");
  auto empty = export_tables(conn);
  ASSERT_TRUE(empty) << empty.error().to_string();
  ASSERT_EQ(empty->size(), 11u);
  for (std::string_view table : kExportedTables) EXPECT_EQ((*empty)[std::string(table)], json::array()) << table;
  EXPECT_FALSE(empty->contains("favicons"));
  EXPECT_NE(base::dump_pretty(*empty).find("\"urls\": []"), std::string::npos);

  exec("INSERT INTO urls (id, url, host) VALUES (1, 'https://a.test/', 'a.test');"
       "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 2, 'link');"
       "INSERT INTO page_content VALUES (1, 'text', 3);"
       "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms)"
       "  VALUES ('favorites', NULL, 'folder', 'Favorites', NULL, 0, 0, 0);"
       "INSERT INTO downloads (url, file_name, state, started_ms) VALUES ('u', 'f', 'completed', 1);"
       "INSERT INTO site_zoom VALUES ('a.test', 1.5);"
       "INSERT INTO verdict_corrections VALUES ('a.test', 'slop', 1, 4, 80, 'indirect');"
       "INSERT INTO site_rules VALUES ('a.test', 'no_score', 5);"
       "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES ('a', 'https://a.test/', 'A', '', '', '', 6);"
       "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES ('b', 'https://b.test/', 'B', '', '', '', 6);"
       "INSERT INTO knowledge_edges VALUES ('a', 'b', 'linked');"
       "INSERT INTO evidence_board VALUES ('e', '{\"x\":1}', 7);"
       "INSERT INTO favicons VALUES ('a.test', 'data:,', 8);");
  auto full = export_tables(conn);
  ASSERT_TRUE(full) << full.error().to_string();
  const std::map<std::string, std::vector<std::string>> columns = {
      {"urls", {"host", "id", "last_visit_ms", "title", "typed_count", "url", "visit_count"}},
      {"visits", {"id", "source", "transition", "url_id", "visited_ms"}},
      {"bookmarks", {"added_ms", "guid", "id", "kind", "modified_ms", "parent_guid", "position", "source", "title", "url"}},
      {"downloads", {"file_name", "finished_ms", "id", "path", "started_ms", "state", "url"}},
      {"site_zoom", {"host", "level"}},
      {"verdict_corrections", {"created_ms", "evidence", "head", "host", "label", "score"}},
      {"site_rules", {"created_ms", "host", "rule"}},
      {"page_content", {"indexed_ms", "text", "url_id"}},
      {"knowledge_pages", {"excerpt", "id", "note", "project", "revision", "saved_ms", "tags", "title", "url"}},
      {"knowledge_edges", {"source", "state", "target"}},
      {"evidence_board", {"id", "item", "saved_ms"}}};
  for (const auto& [table, names] : columns) {
    ASSERT_FALSE((*full)[table].empty()) << table;
    std::vector<std::string> keys;
    for (const auto& [key, value] : (*full)[table][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, names) << table;
  }
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(DataExportTest, AFailedReadEndsTheTransaction) {
  exec("DROP TABLE evidence_board");
  auto tables = export_tables(conn);
  ASSERT_FALSE(tables);
  EXPECT_NE(tables.error().to_string().find("evidence_board"), std::string::npos) << tables.error().to_string();
  EXPECT_FALSE(conn.in_transaction());
}

}  // namespace
}  // namespace quorvel::personal
