// Costs of localisation: the locale-data script of each language (the compiled-in tables, and a table of
// the catalogue's full size: 4,781 keys, about 450 KB), and the page runtime's `td` over the evidence
// texts of a 300-item report in a real WebKitGTK view (the time is taken inside the page). Run inside
// scripts/with-test-display (it needs a display).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "chrome/locale.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using base::json;

namespace {

std::optional<webview::Window> g_window;

// A message table of the catalogue's size: the evidence messages and English-like keys, one in ten with
// placeholders, each translated by a text of similar length.
const json& full_size_table() {
  static const json table = [] {
    json t = json::object();
    auto meta = json::parse(chrome::locale_metadata_text());
    for (const auto& m : meta["evidenceMessages"]) t[m.get<std::string>()] = "Ü " + m.get<std::string>();
    static const char* words[] = {"page",  "report", "verdict", "builder", "settings", "history", "download",
                                  "search", "filter", "private", "address", "evidence", "signal",  "score",
                                  "model", "library", "import",  "session", "profile",  "window",  "panel"};
    std::mt19937 rng(7);
    while (t.size() < 4781) {
      std::string key;
      int n = 4 + static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) key += std::string(i ? " " : "") + words[rng() % std::size(words)];
      if (rng() % 10 == 0) key += " {0}";
      if (rng() % 30 == 0) key = "{1} " + key;
      key += ".";
      key[0] = static_cast<char>(std::toupper(key[0]));
      t[key] = "Übersetzt: " + key;
    }
    return t;
  }();
  return table;
}

void BM_BuildLocaleData(benchmark::State& state, std::string tag) {
  (void)chrome::locale_cache_get(tag);  // the one parse of the process is not the steady cost
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = chrome::build_locale_data(tag);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The floor under the locale-data script of one language: its table's text parsed and written out again.
void BM_ParseAndDumpTable(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    std::string s = json::parse(text).dump();
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_BuildLocaleDataFullSize(benchmark::State& state) {
  const json& table = full_size_table();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = chrome::build_locale_data_with("ta", table);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildLocaleDataFullSize)->Unit(benchmark::kMillisecond);

void BM_ParseFullSizeTable(benchmark::State& state) {
  std::string text = full_size_table().dump();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFullSizeTable)->Unit(benchmark::kMillisecond);

// ---- td in the page ----

void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

std::string eval(webview::WebView& view, const std::string& script) {
  std::optional<std::string> got;
  (void)view.evaluate_script_with_reply(script, [&](const std::string& r) { got = r; });
  spin_until([&] { return got.has_value(); });
  return *got;
}

// The evidence texts of a 300-item report: a third filled evidence patterns, a third evidence keys met
// directly, a third texts that no key or pattern matches (the slowest path).
std::string report_texts_json() {
  auto meta = json::parse(chrome::locale_metadata_text());
  std::vector<std::string> patterns, plain;
  for (const auto& m : meta["evidenceMessages"]) {
    std::string s = m.get<std::string>();
    (s.find('{') != std::string::npos ? patterns : plain).push_back(s);
  }
  json texts = json::array();
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      std::string s = patterns[i % patterns.size()];
      for (char d = '0'; d <= '3'; ++d) {
        std::string slot = std::string("{") + d + "}";
        for (auto at = s.find(slot); at != std::string::npos; at = s.find(slot))
          s.replace(at, slot.size(), "value" + std::to_string(i) + ".example");
      }
      texts.push_back(s);
    } else if (i % 3 == 1) {
      texts.push_back(plain[i % plain.size()]);
    } else {
      texts.push_back("Unmatched detail number " + std::to_string(i) + " from the page's own words");
    }
  }
  return texts.dump();
}

webview::WebView runtime_view(const std::string& locale_data) {
  bool finished = false;
  std::string html = "<!doctype html><meta charset=utf-8><body><script>globalThis.QuorvelNativeLocale=true;"
                     "globalThis.QuorvelInterfaceLanguage=\"ta\";" +
                     locale_data + "\nwindow.__runtime = " + json(std::string(chrome::locale_runtime_script())).dump() +
                     ";\n(0, eval)(window.__runtime);\nwindow.__texts = " + report_texts_json() + ";</script>";
  webview::WebViewBuilder b;
  b.set_load_event_handler([&](webview::LoadEvent e, const std::string&) { finished |= e == webview::LoadEvent::Finished; })
      .set_html(html);
  auto v = b.build_in_window(*g_window);
  if (!v) std::abort();
  spin_until([&] { return finished; });
  return std::move(*v);
}

// One iteration: td over the 300 texts, timed in the page. `cold` loads the runtime again first, so its
// patterns are built inside the timed pass, as on the first report after a page load.
void td_pass(benchmark::State& state, const std::string& locale_data, bool evidence, bool cold) {
  webview::WebView view = runtime_view(locale_data);
  std::string flag = evidence ? "true" : "false";
  std::string reload = cold ? "delete globalThis.QuorvelI18n; globalThis.QuorvelTranslateDocument = false;"
                              "(0, eval)(window.__runtime);"
                            : "";
  std::string pass = "(() => { const t0 = performance.now();" + reload +
                     "let n = 0; for (const s of window.__texts) n += QuorvelI18n.td(s, " + flag +
                     ").length; window.__n = n; return performance.now() - t0; })()";
  eval(view, pass);  // warm the engine's code for the loop
  for (auto _ : state) {
    double ms = std::stod(eval(view, pass));
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_TdReportFullSize(benchmark::State& state) {
  static const std::string data = chrome::build_locale_data_with("ta", full_size_table());
  td_pass(state, data, state.range(0) != 0, state.range(1) != 0);
}
BENCHMARK(BM_TdReportFullSize)
    ->ArgNames({"evidence", "cold"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TdReportCompiledGerman(benchmark::State& state) {
  static const std::string data = [] {
    // The runtime page asks for "ta": give the German messages under that tag.
    return chrome::build_locale_data_with("ta", *chrome::locale_cache_get("de"));
  }();
  td_pass(state, data, state.range(0) != 0, false);
}
BENCHMARK(BM_TdReportCompiledGerman)
    ->ArgNames({"evidence"})
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The largest compiled-in table under its own tag, the first report after load (cold) and the ones after.
void BM_TdReportLargestTable(benchmark::State& state) {
  static const std::string data = [] {
    const chrome::LanguageTable* largest = &chrome::language_tables()[0];
    for (const auto& t : chrome::language_tables())
      if (t.messages.size() > largest->messages.size()) largest = &t;
    std::fprintf(stderr, "largest table: %s, %zu bytes\n", std::string(largest->tag).c_str(), largest->messages.size());
    // The runtime page asks for "ta": its messages go under that tag whichever table is largest.
    return chrome::build_locale_data_with("ta", *chrome::locale_cache_get(largest->tag));
  }();
  td_pass(state, data, state.range(0) != 0, state.range(1) != 0);
}
BENCHMARK(BM_TdReportLargestTable)
    ->ArgNames({"evidence", "cold"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // The largest tables first, each beside the bare parse and dump of its text.
  std::vector<chrome::LanguageTable> by_size(chrome::language_tables().begin(), chrome::language_tables().end());
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const auto& a, const auto& b) { return a.messages.size() > b.messages.size(); });
  for (const auto& t : by_size) {
    std::string tag(t.tag);
    benchmark::RegisterBenchmark(("BM_BuildLocaleData/" + tag).c_str(),
                                 [tag](benchmark::State& s) { BM_BuildLocaleData(s, tag); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ParseAndDumpTable/" + tag).c_str(),
                                 [text = t.messages](benchmark::State& s) { BM_ParseAndDumpTable(s, text); })
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/quorvel-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  webview::HostConfig config;
  config.default_data_dir = std::filesystem::path(dir) / "web";
  if (auto st = webview::start_host(config); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().to_string().c_str());
    return 1;
  }
  auto w = webview::Window::create({.title = "bench", .width = 800, .height = 600, .visible = true});
  if (!w) return 1;
  g_window.emplace(std::move(*w));
  benchmark::RunSpecifiedBenchmarks();
  g_window.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return 0;
}
