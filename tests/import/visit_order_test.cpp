#include "import/visit_order.h"

#include <gtest/gtest.h>

#include <random>

#include "import/store_steps.h"
#include "store/open.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

std::string order_of(const std::vector<store::ImportedVisit>& visits) {
  std::string out;
  for (const auto& v : visits) out += v.url + "@" + std::to_string(v.visited_ms) + " ";
  return out;
}

TEST(VisitOrder, ByStoredAddressInReadOrderWithinOneAndRefusedAddressesFirst) {
  std::vector<store::ImportedVisit> visits{
      {"https://b.example/", "", "link", 9},
      {"https://A.example/x#top", "", "link", 8},  // stored as https://a.example/x
      {"ftp://files.example/", "", "link", 7},     // history keeps no such address
      {"https://a.example/x", "", "link", 6},
      {"https://b.example/", "", "link", 5},
      {"https://a.example/", "", "link", 4},
      {"https://A.example/x#top", "", "link", 3},
      {"https://accounts.google.com/", "", "link", 2},  // a sign-in host
  };
  order_visits_for_storing(visits, history_address);
  EXPECT_EQ(order_of(visits),
            "ftp://files.example/@7 https://accounts.google.com/@2 https://a.example/@4 "
            "https://A.example/x#top@8 https://a.example/x@6 https://A.example/x#top@3 "
            "https://b.example/@9 https://b.example/@5 ");

  std::vector<store::ImportedVisit> none;
  order_visits_for_storing(none, history_address);
  EXPECT_TRUE(none.empty());
}

// What an import leaves in the profile, every column but the row numbers.
std::string stored_rows(store::Connection& conn) {
  std::string out;
  for (const char* sql : {"SELECT url || '|' || host || '|' || title || '|' || visit_count || '|' || typed_count || '|' || "
                          "last_visit_ms FROM urls ORDER BY url",
                          "SELECT u.url || '|' || v.visited_ms || '|' || v.transition || '|' || v.source FROM visits v "
                          "JOIN urls u ON u.id = v.url_id ORDER BY u.url, v.visited_ms"}) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt);
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row);
      if (!row || !*row) break;
      out += stmt->column_text(0) + "\n";
    }
  }
  return out;
}

TEST(VisitOrder, AnImportInThatOrderStoresAndUndoesWhatTheReadOrderWould) {
  // Several chunks' worth over few addresses, so that an address's visits cross chunks: titles that differ
  // from visit to visit (the first non-empty one is kept), addresses read in two forms, repeated times with
  // another transition, and the browser's own visits already stored, one of them at an imported time.
  std::mt19937 rng(11);
  std::vector<store::ImportedVisit> read;
  for (int i = 0; i < 5'500; ++i) {
    const int site = static_cast<int>(rng() % 300);
    std::string url = rng() % 2 ? "https://Site" + std::to_string(site) + ".example/p#f" + std::to_string(i % 3)
                                : "https://site" + std::to_string(site) + ".example/p";
    const int64_t time = 1'000 + static_cast<int64_t>(rng() % 4'000);
    read.push_back({std::move(url), rng() % 3 ? "title " + std::to_string(i) : "", rng() % 4 ? "link" : "typed", time});
  }
  std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.visited_ms > b.visited_ms; });

  auto import_all = [&](const std::filesystem::path& db, std::vector<store::ImportedVisit> visits, bool ordered) {
    auto conn = store::open_and_migrate(db);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->exec("INSERT INTO urls (url, host, title, visit_count, typed_count, last_visit_ms) VALUES "
                           "('https://site7.example/p', 'site7.example', '', 2, 1, 9000);"
                           "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 9000, 'typed'), (1, 2500, 'link');"));
    if (ordered) order_visits_for_storing(visits, history_address);
    store::ImportCounts counts;
    for (std::size_t at = 0; at < visits.size(); at += store::kMaxImportVisitsPerCall) {
      std::vector<store::ImportedVisit> chunk(
          visits.begin() + static_cast<std::ptrdiff_t>(at),
          visits.begin() + static_cast<std::ptrdiff_t>(std::min(visits.size(), at + store::kMaxImportVisitsPerCall)));
      auto step = store::import_visits(*conn, "import:order:1", chunk, history_address);
      EXPECT_TRUE(step);
      if (step) counts += *step;
    }
    const std::string imported = stored_rows(*conn);
    EXPECT_TRUE(store::delete_import_batch(*conn, "import:order:1"));
    return std::tuple{counts, imported, stored_rows(*conn)};
  };
  quorvel::test::TempDir dir;
  const auto [read_counts, read_rows, read_undone] = import_all(dir.path() / "read.sqlite", read, false);
  const auto [counts, rows, undone] = import_all(dir.path() / "ordered.sqlite", read, true);
  EXPECT_EQ(counts, read_counts);
  EXPECT_EQ(counts.history_added + counts.skipped_duplicates, 5'500u);
  EXPECT_GT(counts.skipped_duplicates, 0u);
  EXPECT_EQ(rows, read_rows);
  EXPECT_EQ(undone, read_undone);
  // Only the browser's own address stays, with its own counters (and the title the import gave it).
  EXPECT_TRUE(undone.starts_with("https://site7.example/p|site7.example|title ")) << undone;
  EXPECT_TRUE(undone.ends_with("|2|1|9000\nhttps://site7.example/p|2500|link|plonix\n"
                               "https://site7.example/p|9000|typed|plonix\n"))
      << undone;
}

}  // namespace
}  // namespace quorvel::import
