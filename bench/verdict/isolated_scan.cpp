// The page scan in the browser's own script world against the same scan in the page's own world, on the
// generated 1 MB and 3 MB pages of load_to_verdict, in one run: two views of the same page, each asked for
// a forced snapshot in turn, timed from the request to the snapshot's arrival in this process. Reports the
// median of each and their ratio. Run inside scripts/with-test-display (it needs a display).
// Run: build/bench/verdict/isolated_scan [ROUNDS]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/once_values.h"
#include "chrome/script_namespace.h"
#include "generated_page.h"
#include "engine_setup.h"
#include "test_support/temp_dir.h"
#include "verdict/page_scripts.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using namespace quorvel::webview;
using Clock = std::chrono::steady_clock;

namespace {

using quorvel::bench::spin_until;

std::optional<Window> g_window;

struct ScanView {
  std::optional<WebView> view;
  std::string world;
  int snapshots = 0;
};

// A view of `html` at `address` with the page scan in `world` (empty: the page's own); counts the
// snapshots that reach this process.
void open(ScanView& s, const std::string& html, const std::string& address) {
  bool finished = false;
  WebViewBuilder b;
  b.set_load_event_handler([&](LoadEvent e, const std::string&) { finished |= e == LoadEvent::Finished; })
      .set_ipc_handler([&s](const IpcRequest& r) {
        if (r.body.starts_with("{\"kind\":\"snapshot\"")) ++s.snapshots;
      });
  b.add_user_script({verdict::scan_script_source(app::script_namespace_once()), true, s.world});
  auto v = b.build_in_window(*g_window);
  if (!v) std::abort();
  (void)v->load_alternate_html(html, address);
  spin_until([&] { return finished; });
  s.view.emplace(std::move(*v));
  // The page's own first snapshots come and go before the timed ones.
  spin_until([&] { return s.snapshots >= 1; });
}

double forced_snapshot_ms(ScanView& s) {
  int before = s.snapshots;
  auto start = Clock::now();
  (void)s.view->evaluate_script_in_world(s.world, chrome::with_script_namespace("window.__quorvelScan()"), {});
  spin_until([&] { return s.snapshots > before; });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  test::TempDir dir;
  if (!bench::start_engine_in(dir.path())) return 1;
  auto w = Window::create({.title = "bench", .width = 1000, .height = 800, .visible = true});
  if (!w) return 1;
  g_window.emplace(std::move(*w));
  std::printf("%-8s %14s %14s %8s\n", "page", "page world ms", "own world ms", "ratio");
  for (std::size_t bytes : {1'000'000u, 3'000'000u}) {
    std::string html = bench::make_page(bytes);
    ScanView page_world{.world = ""};
    ScanView own_world{.world = std::string(kPageWorld)};
    open(page_world, html, "https://acme.example/");
    open(own_world, html, "https://acme.example/");
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {  // interleaved, so both meet the same machine
      a.push_back(forced_snapshot_ms(page_world));
      b.push_back(forced_snapshot_ms(own_world));
    }
    double ma = median(a), mb = median(b);
    std::printf("%-8s %14.1f %14.1f %7.2fx\n", bytes == 1'000'000u ? "1 MB" : "3 MB", ma, mb, mb / ma);
  }
  g_window.reset();
  return 0;
}
