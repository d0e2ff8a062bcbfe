// The page scan's cost on an ordinary page, against the scan as it was before it read shadow roots and
// frames, watched sign-in fields and bounded big pages (inputs/scan_before.js), in one run: two views of the
// generated 1 MB page in the browser's own script world, each asked for a forced snapshot in turn, timed
// from the request to the snapshot's arrival in this process. Then the sign-in watch: a password field put
// into the current scan's page, timed to the arrival of the snapshot that reports it. Reports medians, the
// ratio and the p95. Run inside scripts/with-test-display (it needs a display).
// Run: build/bench/verdict/scan_cost [ROUNDS]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "engine_setup.h"
#include "generated_page.h"
#include "test_support/temp_dir.h"
#include "verdict/engine_hosts.h"
#include "verdict/page_scripts.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using namespace quorvel::webview;
using Clock = std::chrono::steady_clock;

namespace {

using quorvel::bench::spin_until;

constexpr const char* kNs = "__qbench";

std::optional<Window> g_window;

struct ScanView {
  std::optional<WebView> view;
  int snapshots = 0;
  int sign_in_snapshots = 0;
};

std::string before_script() {
  std::ifstream in(QUORVEL_SCAN_BEFORE);
  std::stringstream s;
  s << in.rdbuf();
  if (s.str().empty()) {
    std::fprintf(stderr, "cannot read %s\n", QUORVEL_SCAN_BEFORE);
    std::exit(1);
  }
  return chrome::with_script_namespace(chrome::fill_sensitive_placeholder(verdict::with_engine_hosts(s.str())), kNs);
}

void open(ScanView& s, const std::string& script, const std::string& html, const std::string& address) {
  bool finished = false;
  WebViewBuilder b;
  b.set_load_event_handler([&](LoadEvent e, const std::string&) { finished |= e == LoadEvent::Finished; })
      .set_ipc_handler([&s](const IpcRequest& r) {
        if (!r.body.starts_with("{\"kind\":\"snapshot\"")) return;
        ++s.snapshots;
        if (r.body.find("\"sign_in\":true") != std::string::npos) ++s.sign_in_snapshots;
      });
  b.add_user_script({script, true, std::string(kPageWorld)});
  auto v = b.build_in_window(*g_window);
  if (!v) std::abort();
  (void)v->load_alternate_html(html, address);
  spin_until([&] { return finished; });
  s.view.emplace(std::move(*v));
  spin_until([&] { return s.snapshots >= 1; });
}

double forced_snapshot_ms(ScanView& s) {
  int before = s.snapshots;
  auto start = Clock::now();
  (void)s.view->evaluate_script_in_world(std::string(kPageWorld),
                                         chrome::with_script_namespace("window.__quorvelScan()", kNs), {});
  spin_until([&] { return s.snapshots > before; });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A password field put into the page (and taken out again, unreported), timed to its snapshot.
double sign_in_ms(ScanView& s) {
  int before = s.sign_in_snapshots;
  auto start = Clock::now();
  (void)s.view->evaluate_script_in_world(
      "", "var f = document.createElement('input'); f.type = 'password'; f.id = 'pw'; document.body.prepend(f);", {});
  spin_until([&] { return s.sign_in_snapshots > before; });
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  int sent = s.snapshots;
  (void)bench::eval(*s.view, "document.getElementById('pw').remove(); 1");
  spin_until([&] { return s.snapshots > sent; });  // the field gone is a sign-in change too
  return ms;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  test::TempDir dir;
  if (!bench::start_engine_in(dir.path())) return 1;
  auto w = Window::create({.title = "bench", .width = 1000, .height = 800, .visible = true});
  if (!w) return 1;
  g_window.emplace(std::move(*w));

  std::string html = bench::make_page(1'000'000);
  ScanView before, after;
  open(before, before_script(), html, "https://acme.example/");
  open(after, verdict::scan_script_source(kNs), html, "https://acme.example/");
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so both meet the same machine
    a.push_back(forced_snapshot_ms(before));
    b.push_back(forced_snapshot_ms(after));
  }
  double ma = percentile(a, 0.5), mb = percentile(b, 0.5);
  std::printf("1 MB page: scan before %.1f ms, now %.1f ms (medians of %d), ratio %.3fx\n", ma, mb, rounds, mb / ma);

  std::vector<double> s;
  for (int i = 0; i < rounds; ++i) s.push_back(sign_in_ms(after));
  std::printf("password field to its snapshot on the 1 MB page: p50 %.1f ms, p95 %.1f ms (%d rounds)\n",
              percentile(s, 0.5), percentile(s, 0.95), rounds);
  g_window.reset();
  return 0;
}
