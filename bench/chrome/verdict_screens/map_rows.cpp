// The Map's first screen of rows as a person meets it: the real chrome page, its Library open on the Map,
// is handed the answer to its "knowledge.list" request (40 saved pages with projects and tags), and the time
// runs until those rows are laid out. Against it, a bare list: the same 40 pages drawn as plain rows of title
// and one line of metadata into the same pane, over its previous rows as the Map draws over its own. Timed
// inside the page, alternating, over many rounds; medians, p95 and the ratio of the medians. Run inside
// scripts/with-test-display.
//
//   map_rows [ROUNDS]
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "../chrome_page_bench.h"

using namespace quorvel;
using chrome_bench::eval;
using chrome_bench::percentile;
using chrome_bench::spin_until;
using base::json;

namespace {

constexpr int kRows = 40;

// One page of the list as the browser answers it: titles of mixed scripts, projects and tags.
json list_data() {
  const char* words[] = {"Harbour", "tides", "مرفأ", "charts", "Leuchtturm", "pilot", "潮汐", "quay"};
  json pages = json::array();
  for (int i = 0; i < kRows; ++i) {
    std::string title = std::string(words[i % 8]) + " " + words[(i * 3 + 1) % 8] + " notes, part " + std::to_string(i + 1);
    json tags = json::array();
    for (int k = 0; k < i % 4; ++k) tags.push_back(std::string(words[(i + k) % 8]) + std::to_string(k));
    pages.push_back({{"id", "page" + std::to_string(i)},
                     {"url", "https://site" + std::to_string(i) + ".example/articles/" + std::to_string(i * 7)},
                     {"title", title},
                     {"excerpt", ""},
                     {"note", ""},
                     {"project", i % 3 == 0 ? "" : "project " + std::to_string(i % 5)},
                     {"saved_ms", 1700000000000 + static_cast<int64_t>(i) * 86400000},
                     {"revision", 1 + i % 3},
                     {"tags", tags}});
  }
  return {{"pages", pages}, {"total", 400}, {"projects", {"project 1", "project 2", "project 3", "project 4"}}};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
  auto bench = chrome_bench::open_bench_window("map_rows", "map rows");
  if (!bench) return 1;
  webview::Window* window = &bench->window;
  auto view = chrome_bench::open_page_view(*window, chrome::render_chrome_html(false, "en"), "map_rows");
  if (!view) return 1;

  // The page's posts are caught so that each list request's "req" can be answered; the Map is opened.
  eval(*view, "window.__data = " + list_data().dump() + "; window.__req = null; const post = Quorvel.post;"
              " Quorvel.post = c => { if (c.cmd === 'knowledge.list') window.__req = c.req; post(c); };"
              " Quorvel.library.open('knowledge'); 1");
  std::string pass =
      "(() => { const n = " + std::to_string(rounds) + ", map = [], bare = [];"
      " const pane = document.getElementById('libpane-knowledge');"
      " const box = document.createElement('div'); box.className = 'kmap-list'; pane.append(box);"
      " const laid = list => list.getBoundingClientRect().height + list.lastElementChild.getBoundingClientRect().bottom;"
      " const dates = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });"
      " const date = ms => dates.format(new Date(ms));"
      " let sink = 0;"
      " for (let i = 0; i < n; ++i) {"
      "   Quorvel.knowledge.refresh();"
      "   const m = { type: 'knowledge', req: window.__req, data: JSON.parse(JSON.stringify(window.__data)) };"
      "   let t0 = performance.now();"
      "   window.quorvel.receive(m);"
      "   sink += laid(document.getElementById('mapList')); map.push(performance.now() - t0);"
      "   if (document.querySelectorAll('#mapList .kmap-row').length !== " + std::to_string(kRows) + ") throw new Error('rows missing');"
      "   const d = JSON.parse(JSON.stringify(window.__data));"
      "   t0 = performance.now();"
      "   box.replaceChildren(...d.pages.map(p => { const r = document.createElement('div'); r.className = 'kmap-row';"
      "     const a = document.createElement('span'); a.className = 'kmap-title'; a.textContent = p.title;"
      "     const b = document.createElement('span'); b.className = 'kmap-meta';"
      "     b.textContent = p.url + ' ' + date(p.saved_ms) + ' ' + p.project + ' ' + p.tags.join(' ');"
      "     r.append(a, b); return r; }));"
      "   sink += laid(box); bare.push(performance.now() - t0);"
      " }"
      " box.remove(); window.__sink = sink; return JSON.stringify({map, bare}); })()";
  eval(*view, pass);  // warm-up round: the engine compiles the code paths first
  json got = json::parse(json::parse(eval(*view, pass)).get<std::string>());
  std::vector<double> map = got["map"].get<std::vector<double>>(), bare = got["bare"].get<std::vector<double>>();
  double ratio = percentile(map, 0.5) / std::max(1e-6, percentile(bare, 0.5));
  std::printf("%d rounds of the Map's %d rows (ms, timed in the page until laid out)\n", rounds, kRows);
  std::printf("%-30s %8s %8s\n", "", "p50", "p95");
  std::printf("%-30s %8.3f %8.3f\n", "the Map's rows", percentile(map, 0.5), percentile(map, 0.95));
  std::printf("%-30s %8.3f %8.3f\n", "a bare list of the same rows", percentile(bare, 0.5), percentile(bare, 0.95));
  std::printf("%-30s %8.2f\n", "ratio of the medians", ratio);
  view.reset();
  std::error_code ec;
  std::filesystem::remove_all(bench->data_dir, ec);
  return 0;
}
