// The data export on a profile with a large saved page text (200 MB of page_content by default, in several
// scripts, with the quotes, backslashes and line breaks JSON must escape), beside Debian's `sqlite3 -json`
// reading the same eleven tables into a file. Each side runs as a fresh process of its own, so its peak
// resident size (from wait4) is its own: ours reads the tables, builds the document and writes the file
// as the browser does (the database thread's job, then the export worker's write).
//
//   privacy_export_bench [MB] [runs]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "personal/data_export.h"
#include "shell/personal/privacy_export.h"
#include "store/open.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

constexpr std::size_t kPageBytes = 100 * 1024;
constexpr int kHistoryRows = 20'000;

std::string page_text(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "harbour", "tide", "Gezeiten", "марея", "潮汐", "海図", "مدّ", "ज्वार", "\"quoted\"", "back\\slash", "café",
      "naïve", "lighthouse", "pilot", "quay", "chart", "línea", "wave\n", "tab\t", "東京湾", "Ελλάδα", "🌊"};
  std::string out;
  out.reserve(kPageBytes + 32);
  while (out.size() < kPageBytes) {
    out += words[rng() % words.size()];
    out += ' ';
  }
  return out;
}

void make_profile(const fs::path& db, std::size_t megabytes) {
  auto conn = store::open_and_migrate(db);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  std::mt19937 rng(7);
  (void)conn->exec("BEGIN");
  auto url = conn->prepare("INSERT INTO urls (id, url, host, title, visit_count, last_visit_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5)");
  auto visit = conn->prepare("INSERT INTO visits (url_id, visited_ms, transition) VALUES (?1, ?2, 'link')");
  auto page = conn->prepare("INSERT INTO page_content VALUES (?1, ?2, ?3)");
  const int pages = static_cast<int>(megabytes * 1024 * 1024 / kPageBytes);
  for (int i = 1; i <= std::max(pages, kHistoryRows); ++i) {
    std::string host = "site" + std::to_string(i % 997) + ".example";
    url->reset();
    url->bind(1, i).bind(2, "https://" + host + "/page/" + std::to_string(i)).bind(3, host).bind(4, "Page " + std::to_string(i) + " – été").bind(5, int64_t{1'700'000'000'000} + i);
    (void)url->run();
    visit->reset();
    visit->bind(1, i).bind(2, int64_t{1'700'000'000'000} + i);
    (void)visit->run();
    if (i <= pages) {
      page->reset();
      page->bind(1, i).bind(2, page_text(rng)).bind(3, int64_t{1'700'000'000'000} + i);
      (void)page->run();
    }
  }
  (void)conn->exec("COMMIT");
}

// The browser's export of `db` into `out`: the tables job, then the writer.
int export_once(const fs::path& db, const fs::path& out) {
  auto conn = store::open_and_migrate(db);
  if (!conn) return 2;
  auto tables = personal::export_tables(*conn);
  base::json document = {{"quorvel_export", 1}, {"session", nullptr}, {"settings", base::json::object()}};
  auto written = shell::write_privacy_export_file({out, std::move(document), std::move(tables)});
  if (!written) std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
  return written ? 0 : 1;
}

struct Run {
  double ms = 0;
  long peak_kib = 0;
};

// Runs `argv` with standard output into `stdout_file`; its wall time and peak resident size.
Run timed(std::vector<std::string> argv, const fs::path& stdout_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return r;
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  Run m = runs[runs.size() / 2];
  for (const Run& r : runs) m.peak_kib = std::max(m.peak_kib, r.peak_kib);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--export") return export_once(argv[2], argv[3]);
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path dir = fs::temp_directory_path() / ("quorvel-export-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path db = dir / "profile.sqlite";
  make_profile(db, megabytes);
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::string query;
  for (std::string_view table : personal::kExportedTables) query += "SELECT * FROM " + std::string(table) + ";";
  std::vector<Run> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(timed({self, "--export", db.string(), (dir / "export.json").string()}, dir / "ours.out"));
    theirs.push_back(timed({"/usr/bin/sqlite3", "-json", "-readonly", db.string(), query}, dir / "sqlite3.json"));
  }
  Run o = median(ours), t = median(theirs);
  const double export_mib = static_cast<double>(fs::file_size(dir / "export.json")) / (1 << 20);
  const double sqlite_mib = static_cast<double>(fs::file_size(dir / "sqlite3.json")) / (1 << 20);
  const double db_mib = static_cast<double>(fs::file_size(db)) / (1 << 20);
  std::printf("profile.sqlite %.1f MiB, page_content %zu MB, %d runs (median time, highest peak)\n", db_mib, megabytes, runs);
  std::printf("%-16s %10s %12s %12s %10s\n", "", "time ms", "output MiB", "peak MiB", "peak/out");
  std::printf("%-16s %10.0f %12.1f %12.1f %10.2f\n", "quorvel export", o.ms, export_mib, o.peak_kib / 1024.0, o.peak_kib / 1024.0 / export_mib);
  std::printf("%-16s %10.0f %12.1f %12.1f %10.2f\n", "sqlite3 -json", t.ms, sqlite_mib, t.peak_kib / 1024.0, t.peak_kib / 1024.0 / sqlite_mib);
  std::printf("time ratio %.2f (target at most 2.00)\n", o.ms / t.ms);
  fs::remove_all(dir);
  return 0;
}
