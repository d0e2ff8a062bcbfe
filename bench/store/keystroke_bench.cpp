// The command bar's keystroke as the browser meets it: from `suggest_job` to the answer on the main loop,
// on a profile of 100,000 addresses and 300,000 visits (many hosts, titles in several scripts) with 5,000
// bookmarks. Prints p50 and p95 for:
//  - keystrokes typed into an idle browser;
//  - the first keystroke after each of a run of visits (the visit's job done, then one keystroke);
//  - keystrokes, and the first keystroke after visits, while an import runs (100,000 visits in 2,000-visit
//    jobs, each queued when the previous one answered) and a history search with page text runs every
//    half second.
// The profile is built once per run in a temporary folder (QUORVEL_BENCH_DB keeps it at a path).
//
//   build/bench/store/keystroke_bench
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "base/time.h"
#include "bench_support.h"
#include "store/history.h"
#include "store/history_pages.h"
#include "store/import_batch.h"
#include "store/open.h"
#include "store/suggestions.h"
#include "test_support/temp_dir.h"

namespace qs = quorvel::store;
namespace qb = quorvel::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kUrls = 100'000;
constexpr int kVisits = 300'000;
constexpr int kBookmarks = 5'000;
constexpr int kPageTexts = 2'000;
constexpr int64_t kDay = 86'400'000;

bool check(const quorvel::base::Status& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().to_string().c_str());
  return s.has_value();
}

void build_profile(const fs::path& path) {
  auto opened = qs::open_and_migrate(path);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
    std::exit(1);
  }
  qs::Connection& c = *opened;
  std::mt19937 rng(42);
  const int64_t now = quorvel::base::now_ms();
  check(c.exec("BEGIN"), "begin");
  {
    auto url = c.prepare("INSERT OR IGNORE INTO urls (url, host, title) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < kUrls; ++i) {
      const std::string u = qb::random_url(rng) + "n" + std::to_string(i);
      auto address = qb::history_address(u);
      url->reset();
      url->bind(1, address ? address->url : u).bind(2, address ? address->host : "x").bind(3, qb::random_title(rng));
      check(url->run(), "url");
    }
    auto visit = c.prepare("INSERT OR IGNORE INTO visits (url_id, visited_ms, transition) VALUES (?1, ?2, ?3)");
    for (int v = 0; v < kVisits; ++v) {
      // Popular addresses get most visits; times over the past year, denser lately.
      const int64_t id = 1 + static_cast<int64_t>((rng() % kUrls) * (rng() % kUrls) / kUrls);
      const double age = std::pow(static_cast<double>(rng() % 1'000'000) / 1e6, 3.0);
      visit->reset();
      visit->bind(1, id).bind(2, now - static_cast<int64_t>(age * 365 * kDay) - v).bind(3, rng() % 5 ? "link" : "typed");
      check(visit->run(), "visit");
    }
  }
  check(c.exec("UPDATE urls SET visit_count = (SELECT count(*) FROM visits WHERE url_id = urls.id), "
               "typed_count = (SELECT count(*) FROM visits WHERE url_id = urls.id AND transition = 'typed'), "
               "last_visit_ms = coalesce((SELECT max(visited_ms) FROM visits WHERE url_id = urls.id), 0)"),
        "counters");
  {
    auto bm = c.prepare(
        "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
        "VALUES (printf('%016x', ?1), ?2, 'url', ?3, ?4, ?1, 0, ?1)");
    for (int i = 1; i <= kBookmarks; ++i) {
      bm->reset();
      bm->bind(1, static_cast<int64_t>(i)).bind(2, i % 10 == 0 ? "favorites" : "other").bind(3, qb::random_title(rng));
      bm->bind(4, qb::random_url(rng));
      check(bm->run(), "bookmark");
    }
    auto text = c.prepare("INSERT OR IGNORE INTO page_content (url_id, text, indexed_ms) VALUES (?1, ?2, ?3)");
    for (int i = 1; i <= kPageTexts; ++i) {
      std::string body;
      while (body.size() < 6000) body += qb::random_title(rng) + " ";
      text->reset();
      text->bind(1, static_cast<int64_t>(i * 37)).bind(2, body).bind(3, static_cast<int64_t>(i));
      check(text->run(), "page text");
    }
  }
  check(c.exec("COMMIT"), "commit");
  check(c.exec("PRAGMA optimize"), "optimize");
}

// What people type, one keystroke at a time (whole characters).
std::vector<std::string> keystrokes() {
  const std::vector<std::string> queries = {
      "garden tools", "m\xC3\xBCnchen", "weather", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "python guide",
      "site123", "\xE6\x9D\xB1\xE4\xBA\xAC", "cheap flights hotel", "\xC3\xB6sterreich news", "docs.site9"};
  std::vector<std::string> out;
  for (const auto& q : queries) {
    for (std::size_t n = 1; n <= q.size(); ++n) {
      if (n < q.size() && (static_cast<unsigned char>(q[n]) & 0xC0) == 0x80) continue;  // mid-character
      out.push_back(q.substr(0, n));
    }
  }
  return out;
}

// One keystroke: submit to the answer on the main loop, in milliseconds.
double keystroke(const qs::ProfileStore& store, const std::string& text) {
  const uint64_t generation = qs::command_bar_generation().fetch_add(1) + 1;
  std::promise<bool> answered;
  const auto sent = qb::Clock::now();
  qs::suggest_job(store, text, generation, [&](quorvel::shell::BrowserContext&, qs::SuggestOutcome o) {
    answered.set_value(!o.stale && o.lists.has_value());
  });
  if (!answered.get_future().get()) std::fprintf(stderr, "keystroke for \"%s\" failed\n", text.c_str());
  return qb::ms_since(sent);
}

// Waits until every job queued so far on the database thread has run.
void settle(const qs::ProfileStore& store) {
  std::promise<void> done;
  qs::submit_db_job(store, [&](qs::Connection&) { done.set_value(); });
  done.get_future().get();
}

void visit(const qs::ProfileStore& store, std::mt19937& rng) {
  const std::string url = qb::random_url(rng);
  auto address = qb::history_address(url);
  if (!address) return;
  qs::store_visit_job(store, address->url, address->host, qb::random_title(rng), rng() % 4 ? "link" : "typed",
                      quorvel::base::now_ms());
}

// Keystrokes and visits after visits; `typing_gap` between keystrokes.
void measure(const qs::ProfileStore& store, const char* label, int rounds, std::chrono::milliseconds typing_gap) {
  const auto typed = keystrokes();
  std::mt19937 rng(99);
  std::vector<double> all, after_visit;
  for (int r = 0; r < rounds; ++r) {
    visit(store, rng);
    settle(store);
    after_visit.push_back(keystroke(store, typed[rng() % typed.size()]));
    for (int k = 0; k < 6; ++k) {
      std::this_thread::sleep_for(typing_gap);
      all.push_back(keystroke(store, typed[(static_cast<std::size_t>(r) * 6 + k) % typed.size()]));
    }
  }
  qb::print_times((std::string(label) + ": keystroke").c_str(), all);
  qb::print_times((std::string(label) + ": first keystroke after a visit").c_str(), after_visit);
}

// Imports 100,000 visits in 2,000-visit jobs, one after the other, until done or `stop`.
void run_import(const qs::ProfileStore& store, const std::atomic<bool>& stop, std::atomic<int>& chunks) {
  std::mt19937 rng(5);
  std::vector<qs::ImportedVisit> chunk;
  const int64_t now = quorvel::base::now_ms();
  for (int i = 0; i < 100'000 && !stop; ++i) {
    chunk.push_back({qb::random_url(rng) + "i" + std::to_string(i % 40'000), qb::random_title(rng),
                     rng() % 6 ? "link" : "typed", now - 400 * kDay - i * 60'000LL});
    if (chunk.size() < qs::kMaxImportVisitsPerCall) continue;
    std::promise<void> answered;
    qs::import_batch_job(store, "import:bench:1", std::move(chunk), qb::history_address,
                         [&](quorvel::shell::BrowserContext&, quorvel::base::Result<qs::ImportCounts> r) {
                           if (!r) std::fprintf(stderr, "import failed: %s\n", r.error().to_string().c_str());
                           answered.set_value();
                         });
    answered.get_future().get();
    chunk.clear();
    ++chunks;
  }
}

}  // namespace

int main() {
  std::optional<quorvel::test::TempDir> temp;
  fs::path dir;
  if (const char* keep = std::getenv("QUORVEL_BENCH_DB")) {
    dir = keep;
  } else {
    temp.emplace();
    dir = temp->path();
  }
  if (!fs::exists(dir / "profile.sqlite")) {
    std::printf("building the profile...\n");
    build_profile(dir / "profile.sqlite");
  }
  auto loop = std::make_shared<qb::BenchLoop>();
  auto opened = qs::open_profile_store(dir, loop);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
    return 1;
  }
  const qs::ProfileStore& store = opened->store;
  settle(store);
  keystroke(store, "warm");

  measure(store, "idle", 60, std::chrono::milliseconds(30));

  std::atomic<bool> stop{false};
  std::atomic<int> chunks{0};
  std::thread importer([&] { run_import(store, stop, chunks); });
  std::thread searcher([&] {
    while (!stop) {
      std::promise<void> answered;
      qs::query_history_page_job(store, {.query = "zzqx garden", .limit = 100, .include_page_text = true},
                                 [&](quorvel::shell::BrowserContext&, quorvel::base::Result<qs::HistoryPage>) {
                                   answered.set_value();
                                 });
      answered.get_future().get();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Visits wait behind the import's jobs on the database thread; keystrokes do not.
  measure(store, "import and history search running", 40, std::chrono::milliseconds(30));
  stop = true;
  importer.join();
  searcher.join();
  std::printf("(%d import jobs ran meanwhile)\n", chunks.load());
  qs::shutdown_profile_store(store);
  return 0;
}
