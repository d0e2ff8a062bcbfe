// The "bookmarks" message as every bookmark change pays for it: the tree read from a real profile database
// and written as the message's JSON text, against the tree read alone. 5,000 and 50,000 bookmarks
// over 1,000 hosts, each host with a 32 KB icon; the favourites bar holds 50 addresses (only those carry
// icons), the rest sit in folders of 100 under "other". Prints the median and p95 of 15 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library/bookmarks.h"
#include "store/bookmarks.h"
#include "store/open.h"

namespace quorvel::shell {
struct BrowserContext {};
}  // namespace quorvel::shell

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::pair<double, double> median_p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[(v.size() * 95) / 100]};
}

bool fill(store::Connection& conn, int bookmarks, bool icons) {
  std::string icon = "data:image/png;base64," + std::string(32'768 - 22, 'A');
  if (!conn.exec("BEGIN")) return false;
  auto fav = conn.prepare("INSERT INTO favicons(host, data_url, fetched_ms) VALUES(?1, ?2, 1)");
  for (int h = 0; icons && h < 1000; ++h) {
    fav->reset();
    fav->bind(1, "host" + std::to_string(h) + ".example").bind(2, icon);
    if (!fav->run()) return false;
  }
  auto ins = conn.prepare(
      "INSERT INTO bookmarks(guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1700000000000, 1700000000000)");
  char guid[17];
  int folder_count = 0;
  std::string folder;
  for (int i = 0; i < bookmarks; ++i) {
    std::string parent;
    int position = 0;
    if (i < 50) {
      parent = "favorites";
      position = i;
    } else {
      if ((i - 50) % 100 == 0) {
        std::snprintf(guid, sizeof guid, "f%015x", folder_count++);
        folder = guid;
        ins->reset();
        ins->bind(1, folder).bind(2, "other").bind(3, "folder").bind(4, "Folder " + folder).bind(5, nullptr).bind(6, folder_count);
        if (!ins->run()) return false;
      }
      parent = folder;
      position = (i - 50) % 100;
    }
    std::snprintf(guid, sizeof guid, "%016x", i);
    std::string url = "https://host" + std::to_string(i % 1000) + ".example/page/" + std::to_string(i);
    ins->reset();
    ins->bind(1, std::string(guid)).bind(2, parent).bind(3, "url").bind(4, "Bookmark títle " + std::to_string(i)).bind(5, url).bind(6, position);
    if (!ins->run()) return false;
  }
  return conn.exec("COMMIT").has_value();
}

void run(int bookmarks, bool icons) {
  auto dir = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(bookmarks));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto conn = store::open_and_migrate(dir / "profile.sqlite");
  if (!conn || !fill(*conn, bookmarks, icons)) {
    std::fprintf(stderr, "could not build the profile\n");
    return;
  }
  std::vector<double> load, message;
  std::size_t bytes = 0;
  for (int i = 0; i < 15; ++i) {
    // The same read is timed alone and with the message written from it, so both halves see one tree.
    auto t = Clock::now();
    auto tree = store::load_bookmark_tree(*conn);
    double loaded = ms_since(t);
    t = Clock::now();
    std::string text =
        library::bookmark_tree_message_text(std::nullopt, *tree, "https://host7.example/page/7", std::nullopt);
    load.push_back(loaded);
    message.push_back(loaded + ms_since(t));
    bytes = text.size();
  }
  auto [lm, lp] = median_p95(load);
  auto [mm, mp] = median_p95(message);
  std::printf("%6d bookmarks, %s: load_bookmark_tree median %.2f ms p95 %.2f ms; with message and JSON median %.2f ms "
              "p95 %.2f ms (%.2fx); %zu bytes\n",
              bookmarks, icons ? "icons" : "no icons", lm, lp, mm, mp, mm / lm, bytes);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  for (int n : {5'000, 50'000}) {
    run(n, true);
    run(n, false);
  }
}
