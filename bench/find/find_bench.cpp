// Find in page on a 5 MB page: the find script (count, highlights and the current match) against the
// engine's own WebKitFindController counting the same query with the same limit of 1,000 matches, on the
// same page in the same view. Two pages: matches spread through the page (both stop early at the limit)
// and matches only in its last part (both walk the whole page). Prints medians of the round trip as the
// main loop sees it, and their ratio. Run inside scripts/with-test-display.
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pagetools/find_in_page.h"
#include "pagetools/scripts.h"
#include "webview/host.h"
#include "webview/native.h"
#include "webview/web_view.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 15;
constexpr std::size_t kPageBytes = 5'000'000;

void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Paragraphs of ordinary words (with some non-ASCII text), "needle" in every `every`-th paragraph from
// paragraph `from` on.
std::string page(int every, double from_share) {
  const std::string words = "Lorem ipsum dolor sit amet, größere Straße café naïve consectetur adipiscing elit. ";
  std::string body;
  std::size_t paragraphs = kPageBytes / 400;
  std::size_t from = static_cast<std::size_t>(paragraphs * from_share);
  body.reserve(kPageBytes + 100000);
  for (std::size_t i = 0; i < paragraphs; ++i) {
    body += "<p>";
    for (int k = 0; k < 4; ++k) body += words;
    if (i >= from && i % every == 0) body += " Needle ";
    body += "<b>bold</b> text</p>\n";
  }
  return "<!doctype html><html><head><title>find bench</title></head><body>" + body + "</body></html>";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(webview::Window& window, const char* name, const std::string& html) {
  bool finished = false;
  webview::WebViewBuilder b;
  b.set_load_event_handler([&](webview::LoadEvent e, const std::string&) { finished |= e == webview::LoadEvent::Finished; })
      .set_bounds({webview::LogicalPoint{0, 0}, webview::LogicalSize{800, 600}})
      .set_html(html);
  auto view = b.build_in_window(window);
  if (!view) std::abort();
  spin_until([&] { return finished; });

  WebKitFindController* fc = webkit_web_view_get_find_controller(webview::native::web_view(*view));
  std::optional<unsigned> counted;
  g_signal_connect(fc, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint n, gpointer data) {
                     *static_cast<std::optional<unsigned>*>(data) = n;
                   }),
                   &counted);

  std::vector<double> ours, engine;
  uint64_t total = 0;
  unsigned engine_total = 0;
  for (int run = 0; run < kRuns + 1; ++run) {
    base::json args = {{"op", "find"}, {"q", "needle"}, {"cs", false}, {"forward", true}, {"step", false}};
    std::string script = pagetools::find_script(args);
    std::optional<std::string> reply;
    auto t0 = Clock::now();
    (void)view->evaluate_script_with_reply(script, [&](const std::string& r) { reply = r; });
    spin_until([&] { return reply.has_value(); });
    double ms_ours = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    total = pagetools::decode_find_outcome(pagetools::decode_script_result(*reply)).total;

    counted.reset();
    t0 = Clock::now();
    webkit_find_controller_count_matches(fc, "needle", WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, pagetools::kMaxFindMatches);
    spin_until([&] { return counted.has_value(); });
    double ms_engine = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    engine_total = *counted;
    if (run == 0) continue;  // warm-up: first style and layout
    ours.push_back(ms_ours);
    engine.push_back(ms_engine);
  }
  double a = median(ours), e = median(engine);
  // The engine reports G_MAXUINT when there are more matches than the limit.
  std::string engine_count = engine_total == G_MAXUINT ? "more than 1000" : std::to_string(engine_total);
  std::printf("%-28s find script %8.1f ms (%llu matches)  WebKitFindController %8.1f ms (%s matches)  ratio %.2f\n",
              name, a, static_cast<unsigned long long>(total), e, engine_count.c_str(), a / e);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorvel-find-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  webview::HostConfig config;
  config.default_data_dir = std::filesystem::path(dir) / "web";
  if (auto st = webview::start_host(config); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().to_string().c_str());
    return 1;
  }
  auto w = webview::Window::create({.title = "find bench", .width = 800, .height = 600, .visible = true});
  if (!w) return 1;
  std::printf("5 MB page, query \"needle\", limit 1000, median of %d runs\n", kRuns);
  measure(*w, "matches spread (capped)", page(3, 0.0));
  measure(*w, "625 matches in the last 10%", page(2, 0.9));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
