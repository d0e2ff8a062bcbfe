// Publishing an encrypted snapshot as the database thread runs it (the bookmark tree read, the snapshot
// built and validated, sealed and written as a new file), against its floor: the bare Argon2id key
// derivation and XChaCha20-Poly1305 encryption of the same plaintext. 50,000 bookmarks in folders of 100
// (titles and addresses with non-ASCII text, 2,000 hosts) and 32 saved setups. Prints the median and p95 of
// 15 runs of each and their ratio; the publish figure is how long the database thread is held.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "personal/snapshot_file.h"
#include "personal/sync_commands.h"
#include "store/bookmarks.h"
#include "store/open.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::pair<double, double> median_p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[(v.size() * 95) / 100]};
}

bool fill(store::Connection& conn, int bookmarks) {
  if (!conn.exec("BEGIN")) return false;
  auto ins = conn.prepare(
      "INSERT INTO bookmarks(guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1700000000000, 1700000000000)");
  char guid[17];
  int folders = 0;
  std::string folder;
  for (int i = 0; i < bookmarks; ++i) {
    if (i % 100 == 0) {
      std::snprintf(guid, sizeof guid, "f%015x", folders++);
      folder = guid;
      ins->reset();
      ins->bind(1, folder).bind(2, "other").bind(3, "folder").bind(4, "Dossier n\u00b0" + std::to_string(folders)).bind(5, nullptr).bind(6, folders);
      if (!ins->run()) return false;
    }
    std::snprintf(guid, sizeof guid, "b%015x", i);
    ins->reset();
    ins->bind(1, std::string(guid)).bind(2, folder).bind(3, "url")
        .bind(4, "Caf\u00e9 r\u00e9sum\u00e9 \u2014 page " + std::to_string(i))
        .bind(5, "https://host" + std::to_string(i % 2000) + ".example/stra%C3%9Fe/" + std::to_string(i) + "?q=b%C3%BCcher")
        .bind(6, i % 100);
    if (!ins->run()) return false;
  }
  return conn.exec("COMMIT").has_value();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-sync-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sync");
  auto conn = store::open_and_migrate(dir / "profile.sqlite");
  if (!conn || !fill(*conn, 50'000)) {
    std::fprintf(stderr, "could not fill the database\n");
    return 1;
  }
  std::vector<personal::Preset> presets;
  for (int i = 0; i < 32; ++i) presets.push_back({"Einstellung " + std::to_string(i) + " \u00fc", {}});
  const std::string pass = "a benchmark passphrase";
  const personal::BrowsingSetup setup;

  // The plaintext of the floor: the same snapshot the publish writes.
  auto tree = store::load_bookmark_tree(*conn);
  personal::Snapshot snapshot;
  snapshot.presets = presets;
  snapshot.bookmarks = personal::collect_snapshot_bookmarks(*tree);
  std::string plaintext;
  base::TextOut out(plaintext);
  personal::write_snapshot_text(out, snapshot);
  std::printf("%zu bookmarks, %zu setups, plaintext %zu bytes\n", snapshot.bookmarks.size(), presets.size(), plaintext.size());

  std::vector<double> floor_ms, publish_ms;
  std::vector<uint8_t> sealed(plaintext.size() + personal::kSnapshotTagBytes);
  const std::array<uint8_t, 16> salt{1, 2, 3};
  const std::array<uint8_t, 24> nonce{4, 5, 6};
  const std::string_view magic = personal::kSnapshotMagic;
  for (int run = 0; run < 15; ++run) {
    auto t = Clock::now();
    personal::SnapshotKey key;
    if (!personal::derive_snapshot_key(pass, salt, key) ||
        !personal::detail::xchacha_seal(key.bytes, nonce, std::span(reinterpret_cast<const uint8_t*>(magic.data()), magic.size()),
                                        std::span(reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size()), sealed.data()))
      return 1;
    floor_ms.push_back(ms_since(t));
    t = Clock::now();
    auto published = personal::publish_snapshot(*conn, presets, pass, dir / "sync", setup);
    publish_ms.push_back(ms_since(t));
    if (!published) {
      std::fprintf(stderr, "publish failed: %s\n", published.error().to_string().c_str());
      return 1;
    }
  }
  // Where the publish spends it, step by step, on the same data.
  std::vector<double> tree_ms, collect_ms, validate_ms, seal_ms, write_ms;
  for (int run = 0; run < 5; ++run) {
    auto t = Clock::now();
    auto again = store::load_bookmark_tree(*conn);
    tree_ms.push_back(ms_since(t));
    t = Clock::now();
    personal::Snapshot s;
    s.presets = presets;
    s.bookmarks = personal::collect_snapshot_bookmarks(*again);
    collect_ms.push_back(ms_since(t));
    t = Clock::now();
    (void)personal::validate_snapshot(s);
    validate_ms.push_back(ms_since(t));
    t = Clock::now();
    auto bytes = personal::seal_snapshot(s, pass);
    seal_ms.push_back(ms_since(t));
    t = Clock::now();
    if (!bytes || !personal::write_snapshot_file(dir / "sync", 1, *bytes)) return 1;
    write_ms.push_back(ms_since(t));
  }
  std::printf("steps (median of 5): tree %.1f ms, collect %.1f ms, validate %.1f ms, seal %.1f ms, write %.1f ms\n",
              median_p95(tree_ms).first, median_p95(collect_ms).first, median_p95(validate_ms).first,
              median_p95(seal_ms).first, median_p95(write_ms).first);
  auto [fm, fp] = median_p95(floor_ms);
  auto [pm, pp] = median_p95(publish_ms);
  std::printf("key derivation + encryption: median %.1f ms, p95 %.1f ms\n", fm, fp);
  std::printf("publish job (database thread held): median %.1f ms, p95 %.1f ms\n", pm, pp);
  std::printf("ratio of medians: %.2fx\n", pm / fm);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
