#include "store/migrations/schema.h"

#include <array>

namespace quorvel::store {

const std::string_view kBaseSchemaScript = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS urls (
  id INTEGER PRIMARY KEY,
  url TEXT NOT NULL UNIQUE,
  host TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  visit_count INTEGER NOT NULL DEFAULT 0,
  typed_count INTEGER NOT NULL DEFAULT 0,
  last_visit_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS urls_last_visit ON urls (last_visit_ms DESC);
CREATE INDEX IF NOT EXISTS urls_host ON urls (host);

CREATE TABLE IF NOT EXISTS visits (
  id INTEGER PRIMARY KEY,
  url_id INTEGER NOT NULL REFERENCES urls(id) ON DELETE CASCADE,
  visited_ms INTEGER NOT NULL,
  transition TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'plonix',
  UNIQUE (url_id, visited_ms)
);
CREATE INDEX IF NOT EXISTS visits_time ON visits (visited_ms DESC);
CREATE INDEX IF NOT EXISTS visits_source ON visits (source);

CREATE TABLE IF NOT EXISTS bookmarks (
  id INTEGER PRIMARY KEY,
  guid TEXT NOT NULL UNIQUE,
  parent_guid TEXT REFERENCES bookmarks(guid) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('folder','url','separator')),
  title TEXT NOT NULL DEFAULT '',
  url TEXT,
  position INTEGER NOT NULL,
  added_ms INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  source TEXT NOT NULL DEFAULT 'plonix'
);
CREATE INDEX IF NOT EXISTS bookmarks_parent ON bookmarks (parent_guid, position);
CREATE INDEX IF NOT EXISTS bookmarks_url ON bookmarks (url);
INSERT OR IGNORE INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms)
  VALUES ('favorites', NULL, 'folder', 'Favorites', NULL, 0, 0, 0);
INSERT OR IGNORE INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms)
  VALUES ('other', NULL, 'folder', 'Bookmarks', NULL, 1, 0, 0);

CREATE TABLE IF NOT EXISTS downloads (
  id INTEGER PRIMARY KEY,
  url TEXT NOT NULL,
  file_name TEXT NOT NULL,
  path TEXT,
  state TEXT NOT NULL CHECK (state IN ('in_progress','completed','failed','cancelled')),
  started_ms INTEGER NOT NULL,
  finished_ms INTEGER
);

CREATE TABLE IF NOT EXISTS site_zoom (
  host TEXT PRIMARY KEY,
  level REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS favicons (
  host TEXT PRIMARY KEY,
  data_url TEXT NOT NULL,
  fetched_ms INTEGER NOT NULL
);

PRAGMA user_version = 1;
)sql";

namespace {

constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE IF NOT EXISTS verdict_corrections (
  host TEXT NOT NULL,
  head TEXT NOT NULL CHECK (head IN ('ai_built','slop','spoof')),
  label INTEGER NOT NULL CHECK (label IN (0,1)),
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (host, head)
);
)sql";

constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE IF NOT EXISTS site_rules (
  host TEXT NOT NULL,
  rule TEXT NOT NULL CHECK (rule IN ('always_show','no_score')),
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (host, rule)
);
)sql";

constexpr std::string_view kMigration4 = R"sql(
ALTER TABLE verdict_corrections ADD COLUMN score INTEGER CHECK (score BETWEEN 0 AND 100);
ALTER TABLE verdict_corrections ADD COLUMN evidence TEXT CHECK (evidence IN ('fingerprint','indirect'));
)sql";

// The expression must stay textually identical to the one in the suggestion query.
constexpr std::string_view kMigration5 = R"sql(
CREATE INDEX IF NOT EXISTS urls_frecency ON urls ((typed_count * 5 + visit_count) DESC);
)sql";

constexpr std::string_view kMigration6 = R"sql(
CREATE TABLE page_content (
  url_id INTEGER PRIMARY KEY REFERENCES urls(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  indexed_ms INTEGER NOT NULL
);
CREATE INDEX page_content_time ON page_content (indexed_ms);
)sql";

constexpr std::string_view kMigration7 = R"sql(
CREATE TABLE knowledge_pages (
  id TEXT PRIMARY KEY,
  url TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  excerpt TEXT NOT NULL,
  note TEXT NOT NULL,
  project TEXT NOT NULL,
  saved_ms INTEGER NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE knowledge_edges (
  source TEXT NOT NULL REFERENCES knowledge_pages(id) ON DELETE CASCADE,
  target TEXT NOT NULL REFERENCES knowledge_pages(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK(state IN ('linked','dismissed')),
  PRIMARY KEY (source, target),
  CHECK(source < target)
);
)sql";

constexpr std::string_view kMigration8 = R"sql(
ALTER TABLE knowledge_pages ADD COLUMN tags TEXT NOT NULL DEFAULT '[]'
  CHECK(json_valid(tags) AND json_type(tags) = 'array');
)sql";

constexpr std::string_view kMigration9 = R"sql(
CREATE TABLE evidence_board (
  id TEXT PRIMARY KEY,
  item TEXT NOT NULL,
  saved_ms INTEGER NOT NULL
);
)sql";

constexpr std::array<Migration, 8> kMigrations{{
    {2, kMigration2},
    {3, kMigration3},
    {4, kMigration4},
    {5, kMigration5},
    {6, kMigration6},
    {7, kMigration7},
    {8, kMigration8},
    {9, kMigration9},
}};

}  // namespace

std::span<const Migration> schema_migrations() { return kMigrations; }

}  // namespace quorvel::store
