// The command bar's suggestion query, run once per keystroke, and the history panel's search with page
// text, on a profile of 100,000 addresses, 300,000 visits, 5,000 bookmarks and 2,000 stored page texts of
// 6,000 characters. The profile is built once in a temporary folder (QUORVEL_BENCH_DB keeps it at a path).
//
//   build/bench/store/history_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/history.h"
#include "store/history_pages.h"
#include "store/open.h"
#include "store/suggestions.h"

namespace qs = quorvel::store;

namespace {

constexpr int kUrls = 100'000;
constexpr int kVisitsPerUrl = 3;
constexpr int kBookmarks = 5'000;
constexpr int kPageTexts = 2'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 20'000 * kDay;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {"garden", "tools", "recipe", "news", "weather", "python", "rust", "browser",
                                  "review", "guide", "travel", "music", "video", "forum", "login", "shop",
                                  "cheap", "flights", "hotel", "compost", "linux", "kernel", "market", "stock",
                                  "football", "league", "score", "photo", "camera", "design", "house", "paint",
                                  "\xC3\x96sterreich", "M\xC3\xBCnchen", "caf\xC3\xA9", "na\xC3\xAFve",
                                  "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xE6\x9D\xB1\xE4\xBA\xAC"};
    for (int i = 0; i < 400; ++i) w.push_back("term" + std::to_string(i));
    return w;
  }();
  return words;
}

std::string words(std::mt19937& rng, int n) {
  const auto& v = vocabulary();
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    // Mostly the common head of the vocabulary, now and then its tail.
    std::size_t k = rng() % 4 == 0 ? rng() % v.size() : rng() % 38;
    out += v[k];
  }
  return out;
}

bool check(const quorvel::base::Status& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().to_string().c_str());
  return s.has_value();
}

qs::Connection& profile() {
  static qs::Connection conn = [] {
    std::filesystem::path path;
    if (const char* keep = std::getenv("QUORVEL_BENCH_DB")) {
      path = keep;
    } else {
      std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
      path = std::filesystem::path(mkdtemp(tmpl.data())) / "profile.sqlite";
    }
    const bool fresh = !std::filesystem::exists(path);
    auto opened = qs::open_and_migrate(path);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
      std::abort();
    }
    qs::Connection c = std::move(*opened);
    if (const char* extra = std::getenv("QUORVEL_BENCH_PRAGMA")) check(c.exec(extra), "extra pragma");
    if (!fresh) return c;
    std::mt19937 rng(42);
    check(c.exec("BEGIN"), "begin");
    {
      auto url = c.prepare("INSERT INTO urls (url, host, title) VALUES (?1, ?2, ?3)");
      auto visit = c.prepare("INSERT OR IGNORE INTO visits (url_id, visited_ms, transition) VALUES (?1, ?2, ?3)");
      for (int i = 1; i <= kUrls; ++i) {
        const std::string host = "site" + std::to_string(i % 7000) + ".example";
        url->reset();
        url->bind(1, "https://" + host + "/" + std::to_string(i) + "/" + words(rng, 1)).bind(2, host).bind(3, words(rng, 5));
        check(url->run(), "url");
        for (int v = 0; v < kVisitsPerUrl; ++v) {
          visit->reset();
          const int64_t when = kNow - static_cast<int64_t>(rng() % (365 * 86'400)) * 1000;
          visit->bind(1, static_cast<int64_t>(i)).bind(2, when).bind(3, rng() % 5 == 0 ? "typed" : "link");
          check(visit->run(), "visit");
        }
      }
    }
    check(c.exec("UPDATE urls SET visit_count = (SELECT count(*) FROM visits WHERE url_id = urls.id), "
                 "typed_count = (SELECT count(*) FROM visits WHERE url_id = urls.id AND transition = 'typed'), "
                 "last_visit_ms = (SELECT max(visited_ms) FROM visits WHERE url_id = urls.id)"),
          "counters");
    {
      auto bm = c.prepare(
          "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
          "VALUES (printf('%016x', ?1), ?2, 'url', ?3, ?4, ?1, 0, ?1)");
      for (int i = 1; i <= kBookmarks; ++i) {
        bm->reset();
        bm->bind(1, static_cast<int64_t>(i)).bind(2, i % 10 == 0 ? "favorites" : "other").bind(3, words(rng, 4));
        bm->bind(4, "https://bookmark" + std::to_string(i) + ".example/");
        check(bm->run(), "bookmark");
      }
    }
    {
      auto text = c.prepare("INSERT INTO page_content (url_id, text, indexed_ms) VALUES (?1, ?2, ?3)");
      for (int i = 1; i <= kPageTexts; ++i) {
        std::string body;
        while (body.size() < 6000) body += words(rng, 20) + " ";
        body.resize(6000);  // ASCII-heavy; cutting by bytes is fine for a benchmark
        text->reset();
        text->bind(1, static_cast<int64_t>(i * 50)).bind(2, body).bind(3, static_cast<int64_t>(i));
        check(text->run(), "page text");
      }
    }
    check(c.exec("COMMIT"), "commit");
    check(c.exec("PRAGMA optimize"), "optimize");
    return c;
  }();
  return conn;
}

// The prefixes typed on the way to each query: one keystroke per call.
std::vector<std::string> keystrokes(const std::vector<std::string>& queries) {
  std::vector<std::string> out;
  for (const auto& q : queries) {
    for (std::size_t n = 1; n <= q.size(); ++n) {
      if ((static_cast<unsigned char>(q[n - 1]) & 0xC0) == 0x80 && n < q.size()) continue;  // mid-character
      if (n < q.size() && (static_cast<unsigned char>(q[n]) & 0xC0) == 0x80) continue;
      out.push_back(q.substr(0, n));
    }
  }
  return out;
}

void BM_SuggestPerKeystroke(benchmark::State& state, std::vector<std::string> queries) {
  qs::Connection& conn = profile();
  const auto typed = keystrokes(queries);
  std::size_t i = 0;
  for (auto _ : state) {
    auto got = qs::query_suggestions(conn, typed[i++ % typed.size()], kNow);
    if (!got) state.SkipWithError(got.error().to_string().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK_CAPTURE(BM_SuggestPerKeystroke, one_word, std::vector<std::string>{"garden", "weather", "python"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestPerKeystroke, two_words, std::vector<std::string>{"garden tools", "cheap flights"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestPerKeystroke, non_ascii, std::vector<std::string>{"\xC3\xB6sterreich m\xC3\xBCnchen"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestPerKeystroke, no_match_8_words,
                  std::vector<std::string>{"zzqx garden tools recipe news weather python rust"})
    ->Unit(benchmark::kMillisecond);

// The same keystrokes with the candidates kept in memory between them (the command bar's way).
void BM_SuggestPerKeystrokeKept(benchmark::State& state, std::vector<std::string> queries) {
  qs::Connection& conn = profile();
  const auto typed = keystrokes(queries);
  qs::SuggestionCandidates candidates;
  std::size_t i = 0;
  for (auto _ : state) {
    auto got = qs::query_suggestions(conn, typed[i++ % typed.size()], kNow, &candidates);
    if (!got) state.SkipWithError(got.error().to_string().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK_CAPTURE(BM_SuggestPerKeystrokeKept, one_word, std::vector<std::string>{"garden", "weather", "python"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestPerKeystrokeKept, two_words, std::vector<std::string>{"garden tools", "cheap flights"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestPerKeystrokeKept, non_ascii, std::vector<std::string>{"\xC3\xB6sterreich m\xC3\xBCnchen"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestPerKeystrokeKept, no_match_8_words,
                  std::vector<std::string>{"zzqx garden tools recipe news weather python rust"})
    ->Unit(benchmark::kMillisecond);

// The first keystroke after a visit: the candidates take in the visited row (as the database thread has
// them do after every job) instead of being read again.
void BM_SuggestAfterAVisit(benchmark::State& state) {
  qs::Connection& conn = profile();
  qs::SuggestionCandidates candidates;
  candidates.watch(conn);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++n;
    (void)qs::store_visit(conn, "https://visited.example/" + std::to_string(n % 50), "visited.example", "Visited",
                          "link", kNow + n);
    state.ResumeTiming();
    candidates.after_job(conn);
    benchmark::DoNotOptimize(qs::query_suggestions(conn, "garden", kNow, &candidates));
  }
  candidates.unwatch(conn);
}
BENCHMARK(BM_SuggestAfterAVisit)->Unit(benchmark::kMillisecond);

void BM_SuggestEmptyQuery(benchmark::State& state) {
  qs::Connection& conn = profile();
  for (auto _ : state) benchmark::DoNotOptimize(qs::query_suggestions(conn, "", kNow));
}
BENCHMARK(BM_SuggestEmptyQuery)->Unit(benchmark::kMillisecond);

// The floor: reading the 6000 most recent addresses' rows along the index, with no filter or ranking.
void BM_FloorRecent6000(benchmark::State& state) {
  qs::Connection& conn = profile();
  for (auto _ : state) {
    auto stmt = conn.cached("SELECT url, title, last_visit_ms FROM urls ORDER BY last_visit_ms DESC LIMIT 6000");
    int64_t bytes = 0;
    while (*(*stmt)->step()) bytes += static_cast<int64_t>((*stmt)->column_text(1).size());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FloorRecent6000)->Unit(benchmark::kMillisecond);

void BM_HistorySearch(benchmark::State& state, std::string query, bool page_text) {
  qs::Connection& conn = profile();
  qs::HistoryPageRequest r{.query = query, .limit = 100, .include_page_text = page_text};
  for (auto _ : state) {
    auto got = qs::query_history_page(conn, r);
    if (!got) state.SkipWithError(got.error().to_string().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK_CAPTURE(BM_HistorySearch, no_words, std::string(""), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearch, one_word, std::string("compost"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearch, one_word_page_text, std::string("compost"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearch, no_match_page_text, std::string("zzqxv"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearch, no_match_8_words_page_text,
                  std::string("zzqxv garden tools recipe news weather python rust"), true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearch, non_ascii_page_text, std::string("\xC3\xB6sterreich"), true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
