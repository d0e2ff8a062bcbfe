// A canvas document at the format's limits, from its "canvas.result" to the frame that shows it: the real
// chrome page with the canvas panel open and a generation awaited is handed the document the core would
// send (32 blocks in all, groups three deep, a full table and chart, 32 KiB less a few bytes, accepted by
// the core's own document check). Timed inside the page:
//   - handled: the message received and the document drawn, the script alone (no layout);
//   - laid out: the message received, the document drawn and laid out (a forced layout), synchronously;
//   - painted: the message received at the start of a frame, until the task that runs once that frame's
//     rendering (style, layout, paint) is done; the frame must show the table's first rows;
//   - every block made: the blocks and rows below the first screen come in slices after that frame, until
//     none is left to make (seen a frame at a time).
// Beside them the floor: a frame of the same page that moves one small box. Run inside scripts/with-test-session.
//
//   canvas_paint [RUNS]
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
#include "localai/canvas_format.h"
#include "../chrome_page_bench.h"

using namespace quorvel;
using chrome_bench::eval;
using chrome_bench::percentile;
using chrome_bench::spin_until;
using base::ordered_json;

namespace {

constexpr std::size_t kDocumentLimit = 32768;

// Text of exactly `n` characters, in a mix of scripts (so the byte count runs ahead of the characters).
std::string words(std::size_t n, std::size_t seed) {
  static const char* kParts[] = {"harbour ", "Hafen ", "ميناء ", "港口 ", "quay ", "λιμάνι "};
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = seed; chars < n; ++i) {
    std::string p = kParts[i % 6];
    for (std::size_t at = 0; at < p.size() && chars < n;) {
      std::size_t len = 1;
      unsigned char c = static_cast<unsigned char>(p[at]);
      if (c >= 0xf0) len = 4; else if (c >= 0xe0) len = 3; else if (c >= 0xc0) len = 2;
      out.append(p, at, len);
      at += len;
      ++chars;
    }
  }
  return out;
}

// 32 blocks: three nested groups holding a metric, an input and a slider; at the top a 8 x 100 table, a
// 100-point chart, metrics, inputs, sliders, and text blocks that fill the rest of the 32 KiB.
ordered_json limit_document() {
  ordered_json blocks = ordered_json::array();
  ordered_json table = {{"type", "table"}, {"columns", ordered_json::array()}, {"rows", ordered_json::array()}};
  for (int c = 0; c < 8; ++c) table["columns"].push_back("Col " + std::to_string(c));
  for (int r = 0; r < 100; ++r) {
    ordered_json row = ordered_json::array();
    for (int c = 0; c < 8; ++c) row.push_back(std::to_string(r * 8 + c));
    table["rows"].push_back(row);
  }
  blocks.push_back(table);
  ordered_json chart = {{"type", "chart"}, {"label", "Boats by day"}, {"points", ordered_json::array()}};
  for (int i = 0; i < 100; ++i) chart["points"].push_back({{"label", "d" + std::to_string(i)}, {"value", (i * 37) % 101 - 20}});
  blocks.push_back(chart);
  ordered_json inner = {{"type", "group"}, {"title", "Berths"},
                        {"children", {{{"type", "metric"}, {"label", "Free"}, {"value", "12"}},
                                      {{"type", "input"}, {"label", "Owner"}, {"value", "Ines"}},
                                      {{"type", "slider"}, {"label", "Length"}, {"min", 0}, {"max", 40}, {"step", 0.5}, {"value", 12}}}}};
  ordered_json middle = {{"type", "group"}, {"title", "Quay B"}, {"children", ordered_json::array({inner})}};
  blocks.push_back({{"type", "group"}, {"title", "Quays"}, {"children", ordered_json::array({middle})}});
  // 2 + 3 groups + 3 leaves so far = 8 blocks; 24 more.
  for (int i = 0; i < 6; ++i) {
    blocks.push_back({{"type", "metric"}, {"label", "Metric " + std::to_string(i)}, {"value", std::to_string(i * 1234)}});
    blocks.push_back({{"type", "input"}, {"label", "Field " + std::to_string(i)}, {"value", words(40, i)}});
    blocks.push_back({{"type", "slider"}, {"label", "Slider " + std::to_string(i)}, {"min", -50}, {"max", 50}, {"step", 1}, {"value", i}});
  }
  std::vector<std::size_t> texts;
  for (int i = 0; i < 6; ++i) {
    texts.push_back(blocks.size());
    blocks.push_back({{"type", "text"}, {"text", ""}});
  }
  ordered_json doc = {{"version", 1}, {"title", "Harbour season at the limits"}, {"blocks", blocks}};
  // Fill the texts up to the byte budget, at most 1,200 characters each.
  for (std::size_t t : texts) {
    std::size_t lo = 0, hi = 1200;
    while (lo < hi) {
      std::size_t mid = (lo + hi + 1) / 2;
      doc["blocks"][t]["text"] = words(mid, t);
      if (base::dump_compact(doc).size() <= kDocumentLimit) lo = mid; else hi = mid - 1;
    }
    doc["blocks"][t]["text"] = words(lo, t);
  }
  // Then the table's cells, all of one length, up to the budget.
  auto cells = [&](std::size_t n) {
    for (int r = 0; r < 100; ++r)
      for (int c = 0; c < 8; ++c) doc["blocks"][0]["rows"][r][c] = std::to_string(r * 8 + c) + " " + words(n, r + c);
  };
  std::size_t lo = 0, hi = 150;
  while (lo < hi) {
    std::size_t mid = (lo + hi + 1) / 2;
    cells(mid);
    if (base::dump_compact(doc).size() <= kDocumentLimit) lo = mid; else hi = mid - 1;
  }
  cells(lo);
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  ordered_json doc = limit_document();
  std::string encoded = base::dump_compact(doc);
  if (auto ok = localai::check_canvas_document(doc); !ok) {
    std::fprintf(stderr, "canvas_paint: the document fails the core's check: %s\n", ok.error().to_string().c_str());
    return 1;
  }
  auto bench = chrome_bench::open_bench_window("canvas_paint", "canvas paint");
  if (!bench) return 1;
  webview::Window* window = &bench->window;
  auto view = chrome_bench::open_page_view(*window, chrome::render_chrome_html(false, "en"), "canvas_paint");
  if (!view) return 1;

  eval(*view, "window.__doc = " + encoded + "; Quorvel.panels.open('canvas'); 1");
  // Each run: a generation awaited (the panel's own Generate), then its result delivered. The painted run
  // starts in a frame's callback and ends in a task posted from it, which runs after that frame rendered.
  std::string pass =
      "window.__result = null; (async () => { const n = " + std::to_string(runs) + ", laid = [], painted = [], handled = []; let sink = 0, skipped = 0;"
      " const awaitOne = () => { canvasPrompt.value = 'Harbour'; canvasGenerate.click(); return Quorvel.canvas.pending(); };"
      " const deliver = req => window.quorvel.receive({type: 'canvas.result', req, document: JSON.parse(JSON.stringify(window.__doc))});"
      " const channel = new MessageChannel();"
      " for (let i = 0; i < n; ++i) {"
      "   let req = awaitOne(); let t0 = performance.now(); deliver(req);"
      "   sink += canvasDoc.getBoundingClientRect().height + canvasDoc.querySelectorAll('.canvas-bar').length; laid.push(performance.now() - t0);"
      // Blocks below the first screen come later: made at once here (untimed), all 32 must be there.
      "   Quorvel.canvasRuntime.finish();"
      "   if (canvasDoc.querySelectorAll('.canvas-block').length !== 32) throw new Error('blocks missing');"
      "   req = awaitOne();"
      "   painted.push(await new Promise(done => requestAnimationFrame(() => {"
      "     const t1 = performance.now(); deliver(req); handled.push(performance.now() - t1);"
      "     channel.port1.onmessage = () => { const t = performance.now() - t1;"
      // The frame must have drawn the table's first rows, not a placeholder for them.
      "       const first = canvasDoc.querySelector('.canvas-table .canvas-chunk');"
      "       if (!first || !first.checkVisibility({contentVisibilityAuto: true}) || !(first.getBoundingClientRect().height > 0)) skipped++;"
      "       done(t); }; channel.port2.postMessage(0); })));"
      " }"
      // Then until every block and row is made, by the slices that follow the frame.
      // Meanwhile the longest time between two frames says whether the slices kept the page's frames going.
      " const whole = [], gaps = [];"
      " for (let i = 0; i < n; ++i) {"
      "   const req = awaitOne();"
      "   whole.push(await new Promise(done => requestAnimationFrame(() => { const t1 = performance.now(); deliver(req); let last = 0, gap = 0;"
      "     const check = () => { const now = performance.now(); if (last) gap = Math.max(gap, now - last); last = now;"
      "       if (canvasDoc.querySelector('.canvas-later')) requestAnimationFrame(check); else { gaps.push(gap); done(now - t1); } };"
      "     requestAnimationFrame(check); })));"
      " }"
      " window.__sink = sink; window.__result = JSON.stringify({laid, painted, handled, skipped, whole, gaps}); })()"
      ".catch(e => { window.__result = JSON.stringify({error: String(e)}); }); 1";
  // The pass runs on the page's own clock (frames and tasks); its answer is read once it is there.
  auto run_pass = [&]() {
    eval(*view, pass);
    std::string r;
    spin_until([&] {
      r = eval(*view, "window.__result || ''");
      return r != "\"\"" && !r.empty();
    });
    return r;
  };
  run_pass();  // warm-up round: the engine compiles the code paths first
  std::string text = run_pass();
  // The floor: a frame of the same page that only moves one small box, timed the same way.
  eval(*view, "window.__floor = null; (async () => { const out = [], dot = document.createElement('div');"
              " dot.style.cssText = 'position:fixed;top:0;left:0;width:4px;height:4px;background:CanvasText;z-index:2147483647';"
              " document.body.append(dot); const channel = new MessageChannel();"
              " for (let i = 0; i < " + std::to_string(runs) + "; ++i) out.push(await new Promise(done => requestAnimationFrame(() => {"
              "   const t0 = performance.now(); dot.style.transform = 'translateX(' + (i % 2) * 4 + 'px)';"
              "   channel.port1.onmessage = () => done(performance.now() - t0); channel.port2.postMessage(0); })));"
              " dot.remove(); window.__floor = JSON.stringify(out); })(); 1");
  std::string floor_text;
  spin_until([&] {
    floor_text = eval(*view, "window.__floor || ''");
    return floor_text != "\"\"" && !floor_text.empty();
  });
  auto floor_outer = base::json::parse(floor_text, nullptr, false);
  auto floor_json = floor_outer.is_string() ? base::json::parse(floor_outer.get<std::string>(), nullptr, false) : floor_outer;
  std::vector<double> floor = floor_json.is_array() ? floor_json.get<std::vector<double>>() : std::vector<double>{};
  auto outer = base::json::parse(text, nullptr, false);
  auto got = outer.is_string() ? base::json::parse(outer.get<std::string>(), nullptr, false) : outer;
  if (!got.is_object() || !got.contains("laid")) {
    std::fprintf(stderr, "canvas_paint: the page gave %s\n", text.c_str());
    return 1;
  }
  std::vector<double> laid = got["laid"].get<std::vector<double>>(), painted = got["painted"].get<std::vector<double>>();
  std::printf("canvas document of %zu bytes, 32 blocks; %d runs (ms, timed in the page)\n", encoded.size(), runs);
  std::printf("%-38s %8s %8s\n", "", "p50", "p95");
  std::vector<double> handled = got["handled"].get<std::vector<double>>();
  std::printf("%-38s %8.2f %8.2f\n", "canvas.result handled (script alone)", percentile(handled, 0.5), percentile(handled, 0.95));
  std::printf("%-38s %8.2f %8.2f\n", "canvas.result to laid out", percentile(laid, 0.5), percentile(laid, 0.95));
  std::printf("%-38s %8.2f %8.2f\n", "canvas.result to its painted frame", percentile(painted, 0.5), percentile(painted, 0.95));
  std::printf("painted frames without the table's first rows: %d of %d\n", got.value("skipped", -1), runs);
  std::vector<double> whole = got["whole"].get<std::vector<double>>();
  std::vector<double> gaps = got["gaps"].get<std::vector<double>>();
  std::printf("%-38s %8.2f %8.2f\n", "canvas.result to every block made", percentile(whole, 0.5), percentile(whole, 0.95));
  std::printf("%-38s %8.2f %8.2f\n", "  longest frame to frame meanwhile", percentile(gaps, 0.5), percentile(gaps, 0.95));
  std::printf("%-38s %8.2f %8.2f\n", "floor: a frame that moves a small box", percentile(floor, 0.5), percentile(floor, 0.95));
  view.reset();
  std::error_code ec;
  std::filesystem::remove_all(bench->data_dir, ec);
  return 0;
}
