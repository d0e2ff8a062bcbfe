// The verdict screens as the chrome page meets them, timed inside the real chrome page until laid out:
//  (1) a "report" with 40 findings drawn by the read pane as it is now (engine rows with the local model's
//      details and actions, the Save page and Save finding buttons, the cloud rows hidden) against the same
//      page with the read pane before them (report_before.js, no board or cloud-row modules);
//  (3, the Board half) the Board's 200 items from one "board.changed" to its first paint (the rows it
//      draws first) against a bare list of the same 200 rows (the same texts in plain list items) in the
//      same page; and, apart, drawing the Board's remaining rows all at once.
// p50 and p95 of each and their ratios; for (1) also the average per report over 200 in a row, split into
// script and layout. Run inside scripts/with-test-display.
//
//   verdict_board_and_report [ROUNDS]
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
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

// A judged page's report with 40 findings: 4 declared, 8 impersonation, 20 evidence, 8 mass production;
// non-ASCII texts, every engine in a state that draws something.
json report_of(int n) {
  std::string url = "https://shop-" + std::to_string(n) + ".example/produkte/übersicht?ref=" + std::to_string(n);
  auto findings = [&](const std::string& category, int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i)
      list.push_back({{"id", category + std::to_string(i)},
                      {"label", "Befund " + std::to_string(i) + " — " + category},
                      {"evidence", "gesehen auf " + url + " im Element " + std::to_string(i * 7) + " des Markups"},
                      {"weight", (i * 13) % 40 - 5},
                      {"category", category}});
    return list;
  };
  return {{"type", "report"},
          {"tab", 1},
          {"seq", n},
          {"nav", n},
          {"sign_in", false},
          {"private", false},
          {"corrections", json::object()},
          {"report", {{"url", url}, {"score", 70 + n % 20}, {"signals", findings("scaffold", 20)},
                      {"ai_content", {{"level", "high"}, {"score", 100}, {"label", "Declares AI content"}, {"signals", findings("copy", 4)}}},
                      {"spoof", {{"warn", true}, {"level", "high"}, {"brand", "PayPal"}, {"score", 90}, {"label", "Likely impersonation"},
                                 {"signals", findings("spoof", 8)}}},
                      {"slop", {{"level", "some"}, {"score", 41}, {"label", "Some mass-produced signs"}, {"signals", findings("slop", 8)}}}}},
          {"ormik", {{"state", "off"}}},
          {"claude", {{"state", "skipped"}, {"reason", "Local only is on: nothing leaves this computer"}}},
          {"openai", {{"state", "no_key"}}},
          {"local", {{"state", "ready"}, {"result", {{"probability", 0.81}, {"verdict", "likely_ai"}, {"builder", "Framer"},
                                                     {"summary", "Vorlage."}, {"evidence", {"Vorlagentext", "Standard-Hero", "Platzhalter"}},
                                                     {"ai_content", {{"probability", 0.4}, {"evidence", {"gleichförmige Sätze"}}}},
                                                     {"model", "llama3.2:3b"}}}}},
          {"fuse", {{"score", 70 + n % 20}, {"verdict", "likely_ai"}, {"verdict_label", "Likely AI-built"}, {"platform", "Framer"},
                    {"sources", {"page", "local_model"}}, {"evidence", "indirect"}, {"likely_from", 70}}},
          {"pending", false}};
}

json board_items(int count) {
  json items = json::array();
  for (int i = 0; i < count; ++i) {
    std::string url = "https://seite-" + std::to_string(i) + ".example/artikel/größe";
    if (i % 3 == 2) {
      items.push_back({{"id", "f|" + url + "|Befund|x"}, {"kind", "finding"}, {"url", url}, {"host", "seite-" + std::to_string(i) + ".example"},
                       {"title", "Seite Nummer " + std::to_string(i) + " über Größen"}, {"score", (i * 7) % 100},
                       {"verdict", i % 2 ? "likely_ai" : "unlikely_ai"}, {"verdict_label", "Likely AI-built"}, {"platform", nullptr},
                       {"label", "Befund " + std::to_string(i)}, {"category", "scaffold"}, {"category_label", "Scaffold"},
                       {"evidence", "gesehen im Element " + std::to_string(i)}, {"weight", 20}, {"saved_ms", 1000 + i}});
    } else {
      items.push_back({{"id", "p|" + url}, {"kind", "page"}, {"url", url}, {"host", "seite-" + std::to_string(i) + ".example"},
                       {"title", "Seite Nummer " + std::to_string(i) + " über Größen"}, {"score", (i * 7) % 100},
                       {"verdict", i % 2 ? "likely_ai" : "possibly_ai"}, {"verdict_label", "Likely AI-built"},
                       {"platform", i % 4 ? json("Lovable") : json(nullptr)}, {"saved_ms", 1000 + i},
                       {"top", {{{"label", "Builder-Markup"}, {"weight", 30}}, {{"label", "Vorlagentext"}, {"weight", 12}}}}});
    }
  }
  return items;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The block of `name` as the page holds it (trailing white space removed).
std::string block_text(std::span<const chrome::ChromeBlock> table, std::string_view name) {
  for (const auto& b : table) {
    if (b.name != name) continue;
    std::string text(b.text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return {};
}

bool replace_once(std::string& page, const std::string& from, const std::string& to) {
  if (from.empty()) return false;
  auto at = page.find(from);
  if (at == std::string::npos) return false;
  page.replace(at, from.size(), to);
  return true;
}

// The page in a view with one tab open, as the read pane shows it.
std::optional<webview::WebView> open_page(webview::Window& window, const std::string& html) {
  auto view = chrome_bench::open_page_view(window, html, "verdict_board_and_report");
  if (!view) return view;
  eval(*view, "window.quorvel.receive({type: 'tabs', tabs: [{id: 1, url: 'https://shop.example/', title: 'Shop', loading: false}],"
              " active: 1, groups: []}); 1");
  return view;
}

// Each round delivers a report (alternating between two, so every one is drawn anew) and reads the layout
// of the read pane: the time from the message to laid out.
std::vector<double> time_reports(webview::WebView& view, int rounds) {
  json reports = json::array({report_of(1), report_of(2)});
  eval(view, "window.__reports = " + reports.dump() + "; 1");
  std::string pass =
      "(() => { const out = []; let sink = 0;"
      " for (let i = 0; i < " + std::to_string(rounds) + "; ++i) {"
      "   const m = JSON.parse(JSON.stringify(window.__reports[i % 2]));"
      "   const t0 = performance.now(); window.quorvel.receive(m);"
      "   sink += document.getElementById('reportView').getBoundingClientRect().height +"
      "     document.getElementById('enginesBlock').getBoundingClientRect().height;"
      "   out.push(performance.now() - t0);"
      "   if (document.querySelectorAll('#signals li.signal').length < 20) throw new Error('report not drawn');"
      " }"
      " window.__sink = sink; return JSON.stringify(out); })()";
  eval(view, pass);  // warm-up: the engine compiles the paths first
  return json::parse(json::parse(eval(view, pass)).get<std::string>()).get<std::vector<double>>();
}

// The same reports delivered at the start of a frame: the message handled (script), the read pane laid out
// (forced by a box's height), the two together as one span (the report's own work: a sum of two readings
// of a millisecond clock would add their rounding), and the whole frame until the task after it (its
// style, layout and paint).
struct ReportFrames {
  std::vector<double> script, layout, own, frame;
};
void time_report_frames(webview::WebView& view, int rounds, ReportFrames& into) {
  eval(view, "window.__frames = null; (async () => { const out = {script: [], layout: [], own: [], frame: []}, channel = new MessageChannel();"
             " for (let i = 0; i < " + std::to_string(rounds) + "; ++i) { const m = JSON.parse(JSON.stringify(window.__reports[i % 2]));"
             "   await new Promise(done => requestAnimationFrame(() => {"
             "     const t0 = performance.now(); window.quorvel.receive(m); const t1 = performance.now();"
             "     void document.getElementById('reportView').getBoundingClientRect().height; const t2 = performance.now();"
             "     channel.port1.onmessage = () => { out.script.push(t1 - t0); out.layout.push(t2 - t1); out.own.push(t2 - t0);"
             "       out.frame.push(performance.now() - t0);"
             "       done(); }; channel.port2.postMessage(0); }));"
             " } window.__frames = JSON.stringify(out); })(); 1");
  std::string text;
  spin_until([&] {
    text = eval(view, "window.__frames || ''");
    return text != "\"\"" && !text.empty();
  });
  json got = json::parse(json::parse(text).get<std::string>());
  for (auto [part, list] : {std::pair{"script", &into.script}, {"layout", &into.layout}, {"own", &into.own}, {"frame", &into.frame}}) {
    auto v = got[part].get<std::vector<double>>();
    list->insert(list->end(), v.begin(), v.end());
  }
}

// The same two reports, 200 in a row, as the average per report of the message alone (one layout at the
// end) and of the message with the pane laid out after each: finer than one report's reading of the page's
// millisecond clock, so the split between script and layout shows.
struct ReportAverage {
  std::vector<double> script, both;
};
void time_report_average(webview::WebView& view, ReportAverage& into) {
  std::string pass =
      "(() => { const N = 200, pane = document.getElementById('reportView');"
      " const copies = () => JSON.parse(JSON.stringify(Array.from({length: N}, (_, i) => window.__reports[i % 2])));"
      " let ms = copies(), t0 = performance.now();"
      " for (const m of ms) window.quorvel.receive(m);"
      " void pane.getBoundingClientRect().height; const script = (performance.now() - t0) / N;"
      " ms = copies(); t0 = performance.now();"
      " for (const m of ms) { window.quorvel.receive(m); void pane.getBoundingClientRect().height; }"
      " return JSON.stringify([script, (performance.now() - t0) / N]); })()";
  auto got = json::parse(json::parse(eval(view, pass)).get<std::string>());
  into.script.push_back(got[0].get<double>());
  into.both.push_back(got[1].get<double>());
}

// The Board shown with 200 items from one message, against a bare list of the same rows in the same pane.
// The Board draws the rows on screen first and the others as they scroll near: the first figure is what the
// person waits for, the second the drawing of the remaining rows when they are all asked for at once.
std::tuple<std::vector<double>, std::vector<double>, std::vector<double>> time_board(webview::WebView& view, int rounds) {
  json two = json::array({board_items(200), board_items(200)});
  two[1][0]["title"] = "Anders";
  eval(view, "window.__boards = " + two.dump() + "; Quorvel.board.select('board'); 1");
  std::string pass =
      "(() => { const board = [], rest = [], bare = []; let sink = 0;"
      " const host = document.getElementById('boardView');"
      " for (let i = 0; i < " + std::to_string(rounds) + "; ++i) {"
      "   const items = JSON.parse(JSON.stringify(window.__boards[i % 2]));"
      "   let t0 = performance.now(); window.quorvel.receive({type: 'board.changed', items});"
      "   sink += document.getElementById('boardList').getBoundingClientRect().height; board.push(performance.now() - t0);"
      "   if (document.querySelectorAll('#boardList .board-item').length < 8) throw new Error('board not drawn');"
      "   t0 = performance.now(); Quorvel.board.drawAll();"
      "   sink += document.getElementById('boardList').getBoundingClientRect().height; rest.push(performance.now() - t0);"
      "   if (document.querySelectorAll('#boardList .board-item').length !== 200) throw new Error('board not drawn');"
      "   const again = JSON.parse(JSON.stringify(window.__boards[(i + 1) % 2]));"
      "   t0 = performance.now();"
      "   const ul = document.createElement('ul');"
      "   for (const it of again) { const li = document.createElement('li');"
      "     for (const t of [String(it.score), it.title, it.host, it.verdict_label || it.label]) {"
      "       const s = document.createElement('span'); s.textContent = t; li.append(s); }"
      "     ul.append(li); }"
      "   const old = document.getElementById('bareList'); ul.id = 'bareList';"
      "   if (old) old.replaceWith(ul); else host.append(ul);"
      "   sink += ul.getBoundingClientRect().height; bare.push(performance.now() - t0);"
      " }"
      " const old = document.getElementById('bareList'); if (old) old.remove();"
      " window.__sink = sink; return JSON.stringify({board, rest, bare}); })()";
  eval(view, pass);
  json got = json::parse(json::parse(eval(view, pass)).get<std::string>());
  return {got["board"].get<std::vector<double>>(), got["rest"].get<std::vector<double>>(), got["bare"].get<std::vector<double>>()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  auto bench = chrome_bench::open_bench_window("verdict_board_and_report", "verdict screens");
  if (!bench) return 1;
  webview::Window* window = &bench->window;
  // The page as it is, and the same page with the read pane before the verdict screens.
  std::string now = chrome::render_chrome_html(false, "en");
  std::string before = now;
  std::string old_report = read_text(QUORVEL_BENCH_DIR "/report_before.js");
  while (!old_report.empty() && (old_report.back() == '\n' || old_report.back() == ' ')) old_report.pop_back();
  bool ok = replace_once(before, block_text(chrome::chrome_script_modules(), "report.js"), old_report) &&
            replace_once(before, block_text(chrome::chrome_script_modules(), "board.js"), "") &&
            replace_once(before, block_text(chrome::chrome_script_modules(), "claude.js"), "") &&
            replace_once(before, block_text(chrome::chrome_style_sheets(), "board.css"), "") &&
            replace_once(before, block_text(chrome::chrome_style_sheets(), "claude.css"), "");
  if (!ok || old_report.empty()) {
    std::fprintf(stderr, "verdict_board_and_report: the page before the verdict screens could not be made\n");
    return 1;
  }

  std::vector<double> report_now, report_before, board, rest, bare;
  ReportFrames frames_now, frames_before;
  ReportAverage average_now, average_before;
  {
    // Both pages in windows of their own, measured in turns of 20 rounds, so that a change in the machine's
    // load falls on both alike.
    auto other = webview::Window::create({.title = "verdict screens before", .width = 1320, .height = 840, .visible = true});
    if (!other) return 1;
    auto view = open_page(*window, now);
    auto view_before = open_page(*other, before);
    if (!view || !view_before) return 1;
    for (int done = 0; done < rounds; done += 20) {
      auto a = time_reports(*view, 20), b = time_reports(*view_before, 20);
      report_now.insert(report_now.end(), a.begin(), a.end());
      report_before.insert(report_before.end(), b.begin(), b.end());
    }
    for (int done = 0; done < rounds; done += 20) {
      time_report_frames(*view, 20, frames_now);
      time_report_frames(*view_before, 20, frames_before);
    }
    for (int done = 0; done < rounds; done += 20) {
      time_report_average(*view, average_now);
      time_report_average(*view_before, average_before);
    }
    std::tie(board, rest, bare) = time_board(*view, rounds / 4 > 0 ? rounds / 4 : 1);
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-44s %8.3f %8.3f\n", name, percentile(v, 0.5), percentile(v, 0.95));
  };
  std::printf("ms, timed in the page from the message until laid out\n%-44s %8s %8s\n", "", "p50", "p95");
  row("(1) report, 40 findings, read pane now", report_now);
  row("(1) report, 40 findings, read pane before", report_before);
  std::printf("%-44s %8.2f %8.2f\n", "(1) ratio now / before", percentile(report_now, 0.5) / percentile(report_before, 0.5),
              percentile(report_now, 0.95) / percentile(report_before, 0.95));
  std::printf("the same reports at the start of a frame: handled, laid out, and the whole frame\n");
  row("(1) now: the message handled (script)", frames_now.script);
  row("(1) now: the read pane laid out after it", frames_now.layout);
  row("(1) now: handled and laid out (own work)", frames_now.own);
  row("(1) now: the whole frame, painted", frames_now.frame);
  row("(1) before: the message handled (script)", frames_before.script);
  row("(1) before: the read pane laid out after it", frames_before.layout);
  row("(1) before: handled and laid out (own work)", frames_before.own);
  row("(1) before: the whole frame, painted", frames_before.frame);
  std::printf("%-44s %8.2f %8.2f\n", "(1) own work, ratio now / before", percentile(frames_now.own, 0.5) / percentile(frames_before.own, 0.5),
              percentile(frames_now.own, 0.95) / percentile(frames_before.own, 0.95));
  std::printf("the same reports 200 in a row, the average per report (median and slowest of %zu runs)\n", average_now.script.size());
  auto split = [](const char* name, const ReportAverage& a) {
    std::vector<double> layout;
    for (std::size_t i = 0; i < a.both.size(); ++i) layout.push_back(a.both[i] - a.script[i]);
    std::printf("%-44s %8.3f %8.3f\n", (std::string(name) + ": script").c_str(), percentile(a.script, 0.5), percentile(a.script, 1.0));
    std::printf("%-44s %8.3f %8.3f\n", (std::string(name) + ": layout").c_str(), percentile(layout, 0.5), percentile(layout, 1.0));
    std::printf("%-44s %8.3f %8.3f\n", (std::string(name) + ": both").c_str(), percentile(a.both, 0.5), percentile(a.both, 1.0));
  };
  split("(1) now, averaged", average_now);
  split("(1) before, averaged", average_before);
  row("(3) Board, 200 items, to the first paint", board);
  row("(3) Board, the 160 rows below, all at once", rest);
  row("(3) bare list, the same 200 rows", bare);
  std::printf("%-44s %8.2f %8.2f\n", "(3) ratio Board / bare list", percentile(board, 0.5) / percentile(bare, 0.5),
              percentile(board, 0.95) / percentile(bare, 0.95));
  std::error_code ec;
  std::filesystem::remove_all(bench->data_dir, ec);
  return 0;
}
