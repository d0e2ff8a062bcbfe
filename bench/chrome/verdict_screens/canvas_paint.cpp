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
// Beside them the floor: a frame of the same page that moves one small box. Run inside scripts/with-test-display.
//
//   canvas_paint [RUNS] [phases]
// With "phases", only the painted frame's parts instead, for three documents (see phases()).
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

// Text of exactly `n` characters, in a mix of scripts (so the byte count runs ahead of the characters), or
// in Latin letters alone, word for word as long.
std::string words(std::size_t n, std::size_t seed, bool latin = false) {
  static const char* kMixed[] = {"harbour ", "Hafen ", "ميناء ", "港口 ", "quay ", "λιμάνι "};
  static const char* kLatin[] = {"harbour ", "Hafen ", "mina' ", "gk ", "quay ", "limani "};
  const char* const* kParts = latin ? kLatin : kMixed;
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
// 100-point chart, metrics, inputs, sliders, and text blocks that fill the rest of the 32 KiB. With `latin`,
// the same document with every mixed-script word in Latin letters of the same length.
ordered_json limit_document(bool latin = false) {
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
    blocks.push_back({{"type", "input"}, {"label", "Field " + std::to_string(i)}, {"value", words(40, i, latin)}});
    blocks.push_back({{"type", "slider"}, {"label", "Slider " + std::to_string(i)}, {"min", -50}, {"max", 50}, {"step", 1}, {"value", i}});
  }
  std::vector<std::size_t> texts;
  for (int i = 0; i < 6; ++i) {
    texts.push_back(blocks.size());
    blocks.push_back({{"type", "text"}, {"text", ""}});
  }
  ordered_json doc = {{"version", 1}, {"title", "Harbour season at the limits"}, {"blocks", blocks}};
  // Fill the texts up to the byte budget, at most 1,200 characters each. The budget is always the mixed
  // document's, so that both take the same characters.
  std::vector<std::size_t> lengths;
  for (std::size_t t : texts) {
    std::size_t lo = 0, hi = 1200;
    while (lo < hi) {
      std::size_t mid = (lo + hi + 1) / 2;
      doc["blocks"][t]["text"] = words(mid, t);
      if (base::dump_compact(doc).size() <= kDocumentLimit) lo = mid; else hi = mid - 1;
    }
    doc["blocks"][t]["text"] = words(lo, t);
    lengths.push_back(lo);
  }
  // Then the table's cells, all of one length, up to the budget.
  auto cells = [&](std::size_t n, bool as_latin) {
    for (int r = 0; r < 100; ++r)
      for (int c = 0; c < 8; ++c) doc["blocks"][0]["rows"][r][c] = std::to_string(r * 8 + c) + " " + words(n, r + c, as_latin);
  };
  std::size_t lo = 0, hi = 150;
  while (lo < hi) {
    std::size_t mid = (lo + hi + 1) / 2;
    cells(mid, false);
    if (base::dump_compact(doc).size() <= kDocumentLimit) lo = mid; else hi = mid - 1;
  }
  cells(lo, latin);
  for (std::size_t i = 0; i < texts.size(); ++i) doc["blocks"][texts[i]]["text"] = words(lengths[i], texts[i], latin);
  return doc;
}

// A script's result that the page leaves in `global` once its frames and tasks have run, parsed.
base::json page_result(webview::WebView& view, const std::string& script, const std::string& global) {
  eval(view, "window." + global + " = null; " + script);
  std::string text;
  spin_until([&] {
    text = eval(view, "window." + global + " || ''");
    return text != "\"\"" && !text.empty();
  });
  auto outer = base::json::parse(text, nullptr, false);
  return outer.is_string() ? base::json::parse(outer.get<std::string>(), nullptr, false) : outer;
}

// Where the painted frame's time goes, for the limit document, the same in Latin letters alone, the same
// without its table, and the limit document again with the one before it taken away in an earlier task
// ("none before") or in the frame itself ("down in it"), taken in turn. The parts: the message's copy of the document (what any message costs), the message
// handled (the new document drawn in place of the one before), the page's style resolved (forced by a
// computed style), laid out (forced by a box's height), and the rest of the frame until the task after it
// (paint and hand-over).
int phases(webview::WebView& view, int runs) {
  ordered_json mixed = limit_document(), latin = limit_document(true), no_table = mixed;
  no_table["blocks"].erase(no_table["blocks"].begin());
  eval(view, "window.__docs = {mixed: " + base::dump_compact(mixed) + ", latin: " + base::dump_compact(latin) +
                 ", 'no table': " + base::dump_compact(no_table) + "}; __docs['none before'] = __docs['down in it'] = __docs.mixed; 1");
  const std::vector<std::string> parts = {"copy", "draw", "style", "layout", "rest", "frame"};
  std::string pass =
      "(async () => { const n = " + std::to_string(runs) + ", names = Object.keys(__docs), out = {};"
      " names.forEach(k => out[k] = {copy: [], draw: [], style: [], layout: [], rest: [], frame: []});"
      " const awaitOne = () => { canvasPrompt.value = 'Harbour'; canvasGenerate.click(); return Quorvel.canvas.pending(); };"
      " const deliver = (req, d) => window.quorvel.receive({type: 'canvas.result', req, document: d});"
      " const channel = new MessageChannel();"
      " for (let i = 0; i < n * names.length; ++i) { const k = names[i % names.length], d = __docs[k];"
      // The document before is the same one, whole, as in the painted frame's own runs.
      "   deliver(awaitOne(), JSON.parse(JSON.stringify(d))); Quorvel.canvasRuntime.finish(); void canvasDoc.offsetHeight;"
      "   if (k === 'none before') { canvasDoc.replaceChildren(); void canvasDoc.offsetHeight; }"
      "   const req = awaitOne();"
      "   await new Promise(done => requestAnimationFrame(() => {"
      "     const t0 = performance.now(), copy = JSON.parse(JSON.stringify(d)), t1 = performance.now();"
      "     deliver(req, copy); if (k === 'down in it') Quorvel.canvasRuntime.stop(); const t3 = performance.now();"
      "     void getComputedStyle(canvasDoc.querySelector('.canvas-title')).color; const t4 = performance.now();"
      "     void canvasDoc.offsetHeight; const t5 = performance.now();"
      "     channel.port1.onmessage = () => { const t6 = performance.now(), o = out[k];"
      "       o.copy.push(t1 - t0); o.draw.push(t3 - t1); o.style.push(t4 - t3); o.layout.push(t5 - t4);"
      "       o.rest.push(t6 - t5); o.frame.push(t6 - t0); done(); };"
      "     channel.port2.postMessage(0); }));"
      " }"
      // The pane painted again with the document on it and nothing else changed, and the floor.
      " const repaint = [], floor = [], side = document.querySelector('.sidebar'), dot = document.createElement('div');"
      " dot.style.cssText = 'position:fixed;top:0;left:0;width:4px;height:4px;background:CanvasText;z-index:2147483647';"
      " document.body.append(dot);"
      " for (let i = 0; i < 2 * n; ++i) await new Promise(done => requestAnimationFrame(() => { const t0 = performance.now();"
      "   if (i % 2) side.style.backgroundColor = i % 4 === 1 ? 'rgb(250, 250, 250)' : ''; else dot.style.transform = 'translateX(' + (i % 4) * 2 + 'px)';"
      "   channel.port1.onmessage = () => { (i % 2 ? repaint : floor).push(performance.now() - t0); done(); }; channel.port2.postMessage(0); }));"
      " dot.remove(); side.style.backgroundColor = ''; out.repaint = repaint; out.floor = floor;"
      " window.__phases = JSON.stringify(out); })().catch(e => { window.__phases = JSON.stringify({error: String(e)}); }); 1";
  page_result(view, pass, "__phases");  // warm-up round
  base::json got = page_result(view, pass, "__phases");
  if (!got.is_object() || got.contains("error")) {
    std::fprintf(stderr, "canvas_paint: the page gave %s\n", got.dump().c_str());
    return 1;
  }
  std::printf("the painted frame's parts, %d runs of each document in turn (ms, p50 / p95)\n", runs);
  std::printf("%-12s", "");
  for (const auto& part : parts) std::printf(" %11s", part.c_str());
  std::printf("\n");
  for (const char* name : {"mixed", "latin", "no table", "none before", "down in it"}) {
    std::printf("%-12s", name);
    for (const auto& part : parts) {
      auto v = got[name][part].get<std::vector<double>>();
      std::printf(" %5.1f/%5.1f", percentile(v, 0.5), percentile(v, 0.95));
    }
    std::printf("\n");
  }
  auto repaint = got["repaint"].get<std::vector<double>>(), floor = got["floor"].get<std::vector<double>>();
  std::printf("the pane painted again, nothing else changed: %5.1f/%5.1f; floor (a small box moved): %5.1f/%5.1f\n",
              percentile(repaint, 0.5), percentile(repaint, 0.95), percentile(floor, 0.5), percentile(floor, 0.95));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  bool split = argc > 2 && std::string(argv[2]) == "phases";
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
  if (split) {
    eval(*view, "Quorvel.panels.open('canvas'); 1");
    int rc = phases(*view, runs);
    view.reset();
    std::error_code ec;
    std::filesystem::remove_all(bench->data_dir, ec);
    return rc;
  }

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
