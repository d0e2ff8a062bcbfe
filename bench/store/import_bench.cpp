// Importing 100,000 history visits over 40,000 addresses (realistic ones: many hosts, titles in several
// scripts, newest visit first as the readers give them) the way the importer does it: 2,000-visit jobs
// with the browser's history address rules, each queued once the previous one's answer reached the main
// loop. Beside it, in the same run and rounds alternated, the floor: the same chunks written by the three
// plain row-by-row statements (upsert, visit, counters) into a fresh profile, addresses normalised
// beforehand, nothing else. Prints for each round the import's wall and processor time, the floor's, and
// the p50 and p95 of one job's round trip (submit to answer on the main loop), the size the import left
// the log file at, and the time until the store was closed (closing checkpoints what the log still holds);
// then the medians. The import's figures include the ordering of the visits the import worker does first.
//
//   build/bench/store/import_bench [rounds [visits]]
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <memory>

#include "bench_support.h"
#include "import/store_steps.h"
#include "import/visit_order.h"
#include "store/import_batch.h"
#include "store/open.h"
#include "store/stored_values.h"
#include "test_support/temp_dir.h"

namespace qs = quorvel::store;
namespace qb = quorvel::bench;

namespace {

// Two addresses for every five visits.
std::vector<qs::ImportedVisit> make_visits(int kVisits) {
  const int kUrls = kVisits * 2 / 5;
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> pages;
  for (int i = 0; i < kUrls; ++i) pages.emplace_back(qb::random_url(rng) + "i" + std::to_string(i), qb::random_title(rng));
  std::vector<qs::ImportedVisit> visits;
  for (int i = 0; i < kVisits; ++i) {
    // Every address at least once, the rest skewed towards popular ones.
    const auto& page = i < kUrls ? pages[i] : pages[(rng() % kUrls) * (rng() % kUrls) / kUrls];
    visits.push_back({page.first, page.second, rng() % 6 == 0 ? "typed" : "link",
                      1'700'000'000'000 - static_cast<int64_t>(rng() % (365LL * 86'400)) * 1000});
  }
  // As the browsers' history databases give them: newest first.
  std::sort(visits.begin(), visits.end(), [](const auto& a, const auto& b) { return a.visited_ms > b.visited_ms; });
  return visits;
}

double cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Processor time of this process's threads by name, from /proc (clock ticks turned into ms).
double thread_cpu_ms(std::string_view name) {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    total += ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

struct Normalised {
  std::string url, host, title;
  std::string transition;
  int64_t visited_ms;
};

// The floor: what SQLite alone does for the same rows, in the same 2,000-row transactions.
bool floor_store(qs::Connection& c, const std::vector<Normalised>& rows) {
  auto url = c.prepare(
      "INSERT INTO urls (url, host, title) VALUES (?1, ?2, ?3) ON CONFLICT(url) DO UPDATE SET "
      "title = CASE WHEN urls.title = '' THEN excluded.title ELSE urls.title END RETURNING id");
  auto visit = c.prepare("INSERT OR IGNORE INTO visits (url_id, visited_ms, transition, source) VALUES (?1, ?2, ?3, 'floor')");
  auto count = c.prepare(
      "UPDATE urls SET visit_count = visit_count + 1, typed_count = typed_count + ?2, "
      "last_visit_ms = max(last_visit_ms, ?3) WHERE id = ?1");
  if (!url || !visit || !count) return false;
  const std::size_t per = qs::kMaxImportVisitsPerCall;
  for (std::size_t at = 0; at < rows.size(); at += per) {
    if (!c.exec("BEGIN IMMEDIATE")) return false;
    for (std::size_t i = at; i < std::min(rows.size(), at + per); ++i) {
      const Normalised& r = rows[i];
      const bool typed = r.transition == "typed";
      url->reset();
      url->bind(1, r.url).bind(2, r.host).bind(3, r.title);
      if (auto row = url->step(); !row || !*row) return false;
      const int64_t id = url->column_int64(0);
      url->reset();
      visit->reset();
      visit->bind(1, id).bind(2, r.visited_ms).bind(3, typed ? "typed" : "link");
      if (!visit->run()) return false;
      if (c.changes() == 0) continue;
      count->reset();
      count->bind(1, id).bind(2, typed ? 1 : 0).bind(3, r.visited_ms);
      if (!count->run()) return false;
    }
    if (!c.exec("COMMIT")) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // As the browser's process does first.
  qs::configure_sqlite_for_process();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int kVisits = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100'000;
  const auto visits = make_visits(kVisits);
  std::vector<Normalised> normalised;
  for (const auto& v : visits) {
    if (auto a = quorvel::import::history_address(v.url)) {
      normalised.push_back({a->url, a->host, qs::join_words(v.title), v.transition, v.visited_ms});
    }
  }
  std::vector<double> ordering, wall, cpu, settled_wall, settled_cpu, writer_cpu, checkpointer_cpu, floor_wall, floor_cpu, log_mb;
  for (int round = 0; round < rounds; ++round) {
    quorvel::test::TempDir dir;
    auto loop = std::make_shared<qb::BenchLoop>();
    auto opened = qs::open_profile_store(dir.path(), loop);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
      return 1;
    }
    std::vector<double> trips;
    uint64_t added = 0;
    std::vector<qs::ImportedVisit> read = visits;
    const auto start = qb::Clock::now();
    const double cpu_start = cpu_ms();
    // As the import worker does before it hands the visits over.
    quorvel::import::order_visits_for_storing(read, quorvel::import::history_address);
    ordering.push_back(qb::ms_since(start));
    for (std::size_t at = 0; at < read.size(); at += qs::kMaxImportVisitsPerCall) {
      std::vector<qs::ImportedVisit> chunk(read.begin() + static_cast<std::ptrdiff_t>(at),
                                           read.begin() + static_cast<std::ptrdiff_t>(std::min(read.size(), at + qs::kMaxImportVisitsPerCall)));
      std::promise<quorvel::base::Result<qs::ImportCounts>> answer;
      const auto sent = qb::Clock::now();
      qs::import_batch_job(opened->store, "import:bench:" + std::to_string(round), std::move(chunk),
                           quorvel::import::history_address,
                           [&](quorvel::shell::BrowserContext&, quorvel::base::Result<qs::ImportCounts> r) {
                             answer.set_value(std::move(r));
                           });
      auto r = answer.get_future().get();
      trips.push_back(qb::ms_since(sent));
      if (!r) {
        std::fprintf(stderr, "import failed: %s\n", r.error().to_string().c_str());
        return 1;
      }
      added += r->history_added;
    }
    wall.push_back(qb::ms_since(start));
    cpu.push_back(cpu_ms() - cpu_start);
    writer_cpu.push_back(thread_cpu_ms("quorvel-db"));
    checkpointer_cpu.push_back(thread_cpu_ms("quorvel-db-ckpt"));
    std::error_code no_log;
    const auto log_bytes = std::filesystem::file_size(dir.path() / "profile.sqlite-wal", no_log);
    log_mb.push_back(no_log ? 0.0 : static_cast<double>(log_bytes) / (1024.0 * 1024.0));
    // Closing the store checkpoints whatever the log still holds: the import's work left behind.
    qs::shutdown_profile_store(opened->store);
    settled_wall.push_back(qb::ms_since(start));
    settled_cpu.push_back(cpu_ms() - cpu_start);

    quorvel::test::TempDir floor_dir;
    auto bare = qs::open_and_migrate(floor_dir.path() / "profile.sqlite");
    if (!bare) {
      std::fprintf(stderr, "%s\n", bare.error().to_string().c_str());
      return 1;
    }
    const auto floor_start = qb::Clock::now();
    const double floor_cpu_start = cpu_ms();
    if (!floor_store(*bare, normalised)) {
      std::fprintf(stderr, "floor failed\n");
      return 1;
    }
    floor_wall.push_back(qb::ms_since(floor_start));
    floor_cpu.push_back(cpu_ms() - floor_cpu_start);
    std::printf("round %d: %d visits (%llu added): import %.0f ms (ordering the visits %.0f ms; processor %.0f ms: writer %.0f, checkpointer %.0f; "
                "log file %.0f MB; store closed after %.0f ms, processor %.0f ms), floor %.0f ms (processor %.0f ms)\n",
                round, kVisits, static_cast<unsigned long long>(added), wall.back(), ordering.back(), cpu.back(), writer_cpu.back(),
                checkpointer_cpu.back(), log_mb.back(), settled_wall.back(), settled_cpu.back(), floor_wall.back(),
                floor_cpu.back());
    qb::print_times("  import job round trip (2,000 visits)", trips);
  }
  const double p = qb::percentile(cpu, 0.5), f = qb::percentile(floor_cpu, 0.5);
  std::printf("medians of %d rounds: import %.0f ms wall, %.0f ms processor (writer thread %.0f ms, checkpointer %.0f ms); "
              "store closed after %.0f ms, %.0f ms processor; floor %.0f ms wall, %.0f ms processor; "
              "import/floor processor %.2fx, wall %.2fx\n",
              rounds, qb::percentile(wall, 0.5), p, qb::percentile(writer_cpu, 0.5), qb::percentile(checkpointer_cpu, 0.5),
              qb::percentile(settled_wall, 0.5), qb::percentile(settled_cpu, 0.5), qb::percentile(floor_wall, 0.5), f,
              p / f, qb::percentile(wall, 0.5) / qb::percentile(floor_wall, 0.5));
  return 0;
}
