// A Chromium-family profile of 200,000 visits (50,000 addresses on many hosts) and 50,000 bookmarks, read
// and stored the way an import does it:
//  - copying "History" (copy_locked_database: copy, open, quick check) beside `cp` of the same file;
//  - reading the whole profile (run_import: bookmarks JSON, history query, visit filter, caps);
//  - storing what was read through the batch operations (the visits ordered as the import worker orders
//    them, merge_imported_bookmarks, then import_visits in 2,000-visit transactions) beside one raw SQLite
//    transaction of the same inserts in the read order.
// Prints the median of each over the rounds.
//
//   build/bench/import/import_read_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/run_import.h"
#include "import/store_steps.h"
#include "import/visit_order.h"
#include "store/open.h"

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

// With 200,000 visits over 50,000 addresses, the generated history visits each address four times.
constexpr int kVisits = 200'000;
constexpr int kAddresses = 50'000;
// Folders count towards this too: 500 folders of 99 addresses each make 500 + 49,500 = 50,000
// entries.
constexpr int kBookmarks = 50'000;
// Microseconds from 1601, where Chromium's timestamps start, to the Unix epoch of 1970; added to a
// Unix time it gives a Chromium one.
constexpr int64_t kChromiumEpochUs = 11'644'473'600'000'000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: {1, 2, 3, 4} gives 3. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each i gives its own address through the path. As 9,000 is a multiple of 8, a host number always
// goes with the same suffix, which makes 9,000 different hosts: i = 9001 gives host number 1 with
// "org" and q=63007.
std::string address(int i) {
  static const char* kSuffixes[] = {"com", "org", "co.uk", "de", "io", "com.au", "fr", "jp"};
  return "https://www.site" + std::to_string(i % 9000) + "." + kSuffixes[i % 8] + "/page/" + std::to_string(i) +
         "?q=" + std::to_string(i * 7);
}

void make_profile(const fs::path& p) {
  fs::create_directories(p);
  auto c = store::Connection::open((p / "History").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!c) std::exit(1);
  (void)c->exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER DEFAULT 0);"
                "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"
                "BEGIN;");
  // The inserts run inside the transaction begun above; without it, each of the 250,000 rows would
  // be a commit of its own.
  auto u = c->prepare("INSERT INTO urls(id, url, title) VALUES (?1, ?2, ?3)");
  for (int i = 1; i <= kAddresses; ++i) {
    // SQLite wants a statement that has been run to be reset before new values are bound to it.
    u->reset();
    u->bind(1, i).bind(2, address(i)).bind(3, "Page " + std::to_string(i) + " \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC");
    (void)u->run();
  }
  auto v = c->prepare("INSERT INTO visits(url, visit_time, transition) VALUES (?1, ?2, ?3)");
  for (int i = 0; i < kVisits; ++i) {
    v->reset();
    // One visit a second, going through the addresses in turn: visits 0 and 50,000 both go to row
    // 1. Every fifth visit has transition 1. The cast to int64_t matters, since 199,999 *
    // 1,000,000 does not fit in 32 bits.
    v->bind(1, 1 + i % kAddresses).bind(2, kChromiumEpochUs + 1'700'000'000'000'000 + int64_t(i) * 1'000'000).bind(3, i % 5 ? 0 : 1);
    (void)v->run();
  }
  (void)c->exec("COMMIT;");
  std::string json = R"({"roots":{"bookmark_bar":{"children":[)";
  int n = 0;
  // `n` counts folders and addresses together and ends both loops. Commas go before each item but
  // the first, so the JSON stays well formed.
  for (int f = 0; n < kBookmarks; ++f) {
    if (f) json += ",";
    json += R"({"type":"folder","name":"Folder )" + std::to_string(f) + R"(","children":[)";
    ++n;
    for (int k = 0; k < 99 && n < kBookmarks; ++k, ++n) {
      if (k) json += ",";
      // Bookmark numbers start past kAddresses, so no bookmark shares an address with the history.
      json += R"({"type":"url","name":"B )" + std::to_string(n) + R"(","url":")" + address(kAddresses + n) +
              R"(","date_added":"13300000000000000"})";
    }
    json += "]}";
  }
  json += "]}}}";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // main() asks for its size.
  std::ofstream(p / "Bookmarks") << json;
}

// The same rows as the batch operations write, in one transaction, without their checks.
void raw_store(store::Connection& c, const import::ImportedData& data) {
  (void)c.exec("BEGIN IMMEDIATE");
  // RETURNING gives the id for a new and for an existing address alike, so one statement serves
  // both: four visits to an address leave one row with visit_count 4.
  auto url = c.prepare("INSERT INTO urls(url, host, title, visit_count, typed_count, last_visit_ms) VALUES (?1, ?2, ?3, 1, 0, ?4) "
                       "ON CONFLICT(url) DO UPDATE SET visit_count = visit_count + 1 RETURNING id");
  auto visit = c.prepare("INSERT OR IGNORE INTO visits(url_id, visited_ms, transition, source) VALUES (?1, ?2, ?3, 'raw')");
  for (const auto& v : data.visits) {
    url->reset();
    url->bind(1, v.url).bind(2, "host").bind(3, v.title).bind(4, v.visited_ms);
    (void)url->step();
    // Read before the reset, which discards the row the statement stands on.
    int64_t id = url->column_int64(0);
    url->reset();
    visit->reset();
    visit->bind(1, id).bind(2, v.visited_ms).bind(3, v.transition);
    (void)visit->run();
  }
  auto mark = c.prepare("INSERT INTO bookmarks(guid, parent_guid, kind, title, url, position, added_ms, modified_ms, source) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, 'raw')");
  int64_t guid = 0;
  // A std::function, so that the lambda can call itself. It writes a folder before its children,
  // numbers the guids across the whole tree and restarts the positions at 0 in each folder.
  std::function<void(const std::vector<import::ImportedBookmark>&, const std::string&)> walk =
      [&](const std::vector<import::ImportedBookmark>& nodes, const std::string& parent) {
        int pos = 0;
        for (const auto& n : nodes) {
          std::string g = "raw" + std::to_string(++guid);
          mark->reset();
          mark->bind(1, g).bind(2, parent).bind(3, n.url ? "url" : "folder").bind(4, n.title).bind(5, n.url).bind(6, pos++);
          (void)mark->run();
          walk(n.children, g);
        }
      };
  walk(data.bookmarks, "other");
  (void)c.exec("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so every median has at least one
  // value.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/quorvel-import-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  fs::path profile = dir / "chromium/Default";
  make_profile(profile);
  std::printf("profile: History %.1f MB, Bookmarks %.1f MB\n", fs::file_size(profile / "History") / 1e6,
              fs::file_size(profile / "Bookmarks") / 1e6);

  import::ImportSource source;
  source.location = import::ChromiumLocation{profile, std::nullopt};
  source.browser = "chromium";
  source.browser_label = "Chromium";
  import::ReadRequest req;
  req.bookmarks = req.history = true;
  req.copy = import::CopyOptions{dir / "copies", {}};

  std::vector<double> cp_ms, check_ms, copy_ms, read_ms, store_ms, raw_ms;
  std::size_t visits = 0, nodes = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::remove(dir / "cp-History");
    auto t = Clock::now();
    std::string cmd = "cp '" + (profile / "History").string() + "' '" + (dir / "cp-History").string() + "'";
    // The time of this call includes starting a shell and the cp process, not just the copying.
    if (std::system(cmd.c_str()) != 0) return 1;
    cp_ms.push_back(ms_since(t));

    // The check alone, on the file cp made: what copy_locked_database adds beyond copying.
    t = Clock::now();
    {
      auto c = store::Connection::open((dir / "cp-History").string(), SQLITE_OPEN_READWRITE);
      auto q = c->prepare("PRAGMA quick_check");
      (void)q->step();
    }
    check_ms.push_back(ms_since(t));

    t = Clock::now();
    {
      auto db = import::copy_locked_database(profile / "History", req.copy);
      if (!db) {
        std::fprintf(stderr, "copy failed: %s\n", db.error().to_string().c_str());
        return 1;
      }
    }
    // Taken after the block has ended, so whatever destroying `db` costs is part of the copy's
    // time.
    copy_ms.push_back(ms_since(t));

    t = Clock::now();
    auto data = import::run_import(source, req);
    read_ms.push_back(ms_since(t));
    if (!data) {
      std::fprintf(stderr, "read failed: %s\n", data.error().to_string().c_str());
      return 1;
    }
    visits = data->visits.size();
    nodes = store::count_imported_urls(data->bookmarks);

    // Each round stores into a new database; rows left from the round before would turn inserts
    // into updates or ignored duplicates.
    fs::remove_all(dir / "ours");
    fs::create_directories(dir / "ours");
    auto ours = store::open_and_migrate(dir / "ours/profile.sqlite");
    if (!ours) return 1;
    // Copied before the clock starts: the ordering works in place, and raw_store below needs the
    // visits still in read order.
    std::vector<store::ImportedVisit> handed = data->visits;
    t = Clock::now();
    // As the import worker does before the first chunk.
    import::order_visits_for_storing(handed, import::history_address);
    auto counts = store::merge_imported_bookmarks(*ours, "import:chromium:1", "Imported", data->bookmarks);
    // The last chunk may be short: at 2,000 a call, 4,500 visits go in as 2,000, 2,000 and 500.
    // Copying each chunk out is part of the measured time.
    for (std::size_t i = 0; i < handed.size(); i += store::kMaxImportVisitsPerCall) {
      std::vector<store::ImportedVisit> chunk(handed.begin() + i,
                                              handed.begin() + std::min(handed.size(), i + store::kMaxImportVisitsPerCall));
      auto c = store::import_visits(*ours, "import:chromium:1", chunk, import::history_address);
      if (!c) {
        std::fprintf(stderr, "store failed: %s\n", c.error().to_string().c_str());
        return 1;
      }
    }
    store_ms.push_back(ms_since(t));
    if (!counts) return 1;

    fs::remove_all(dir / "raw");
    fs::create_directories(dir / "raw");
    // Opened through the same migrations as `ours`, so both ways of storing write to the same
    // tables and indexes.
    auto raw = store::open_and_migrate(dir / "raw/profile.sqlite");
    if (!raw) return 1;
    t = Clock::now();
    raw_store(*raw, *data);
    raw_ms.push_back(ms_since(t));
  }
  std::printf("read %zu visits, %zu bookmark addresses (%d rounds, medians)\n", visits, nodes, rounds);
  std::printf("  cp History                      %8.1f ms\n", median(cp_ms));
  std::printf("  copy_locked_database History    %8.1f ms  (%.2fx cp; copy, open and quick check)\n", median(copy_ms),
              median(copy_ms) / median(cp_ms));
  // The bracket takes the check's median from the copy's before dividing: a copy of 90 ms, a check
  // of 30 ms and a cp of 50 ms give 1.20x.
  std::printf("  open and quick check of the cp copy %5.1f ms  (copy without it: %.2fx cp)\n", median(check_ms),
              (median(copy_ms) - median(check_ms)) / median(cp_ms));
  std::printf("  run_import (bookmarks, history) %8.1f ms\n", median(read_ms));
  std::printf("  store: batch operations         %8.1f ms\n", median(store_ms));
  std::printf("  store: one raw transaction      %8.1f ms  (batch/raw %.2fx)\n", median(raw_ms),
              median(store_ms) / median(raw_ms));
  fs::remove_all(dir);
  return 0;
}
