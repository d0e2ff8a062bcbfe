// Parsing and the document operations page analysis leans on, over generated pages of 100 KB, 1 MB and 3 MB
// that look like real sites (generated_pages.h). The bare gumbo parse of the same bytes is the floor the
// rest is measured against.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "html/document.h"
#include "html/generated_pages.h"
#include "html/selector.h"
#include "text/unicode.h"

namespace {

using quorvel::html::Document;
using quorvel::html::NodeId;
using quorvel::html::Selector;

using quorvel::bench::make_page;

// Builds all three pages on the first call, whatever size is asked for, and keeps them until the
// program ends. The benchmarks fetch their page before the timing loop, so making it is not
// measured.
const std::string& page(std::size_t size) {
  static std::string p100k = make_page(100'000), p1m = make_page(1'000'000), p3m = make_page(3'000'000);
  // Any size other than the first two gives the 3 MB page, so a new Arg() below needs a page of
  // its own here.
  return size == 100'000 ? p100k : size == 1'000'000 ? p1m : p3m;
}

// Called after the timing loop, when the iteration count is final. It uses the real length of the
// page, not the size asked for, and counts a kilobyte as 1,000 bytes.
void set_bytes(benchmark::State& state, const std::string& html) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["page_kb"] = static_cast<double>(html.size()) / 1000.0;
}

// The floor: gumbo with its default allocator, parse and free.
void BM_GumboParse(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    // Freed inside the loop so that the release is timed too, with the same options as the parse
    // because they carry the allocator.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  set_bytes(state, html);
}

// Our document: UTF-8 check, nesting pre-pass, arena parse, flat copy, release.
void BM_DocumentParse(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  std::size_t nodes = 0, arena = 0;
  for (auto _ : state) {
    // `doc` lives for one iteration, so its release falls in the measured time. The counts taken
    // from it outlive the loop, and the last iteration's are reported.
    auto doc = Document::parse(html);
    if (!doc) state.SkipWithError("parse refused");
    nodes = doc->size();
    arena = doc->stats().arena_bytes;
    benchmark::DoNotOptimize(nodes);
  }
  set_bytes(state, html);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["arena_mb"] = static_cast<double>(arena) / (1 << 20);
}

// Ten of the analysis selectors, each over the whole document.
void BM_Selectors(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  // Parsing the page and the selectors stays outside the loop; only the matching is timed.
  auto doc = Document::parse(html);
  std::vector<Selector> sels;
  // "*" matches every element, while the last two lists match nothing in the generated pages,
  // which carry no author or advertising markers, so they add the cost of a search without
  // results.
  for (const char* s : {"body", "*", "[class]", "a[href]", "script[src], img[src], source[src], link[href]",
                        "main *, [role='main'] *, #main-content *", "h1, h2, h3, h4, button", "img[alt], [aria-label], svg title",
                        "meta[name=author][content], [rel=author], [itemprop=author], [class*=byline], [class*=author], [id*=author]",
                        "ins.adsbygoogle, div[id^='div-gpt-ad'], [data-ad-slot], [id^='taboola-'], .OUTBRAIN"})
    sels.push_back(Selector::must(s));
  for (auto _ : state) {
    std::size_t n = 0;
    for (const Selector& s : sels) n += s.select_all(*doc).size();
    benchmark::DoNotOptimize(n);
  }
  set_bytes(state, html);
}

void BM_LowerCase(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::text::to_lower_full(html));
  set_bytes(state, html);
}

void BM_BodyTextAndWords(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  auto doc = Document::parse(html);
  for (auto _ : state) {
    std::string text;
    quorvel::html::walk(*doc, doc->body_element(), [&](NodeId n) {
      if (doc->is_element(n)) {
        auto name = doc->local_name(n);
        return !(name == "svg" || name == "style" || name == "script" || name == "noscript" || name == "template");
      }
      if (doc->is_text(n)) {
        text += doc->text(n);
        // Keeps the text of neighbouring elements apart: "<b>One</b><i>Two</i>" gives two words,
        // not "OneTwo".
        text += '\n';
      }
      return true;
    });
    // Normalising comes first, so a letter written as base plus accent is composed before
    // lower-casing. The word count below uses the text as gathered.
    std::string lc = quorvel::text::to_lower_full(quorvel::text::nfc(text));
    benchmark::DoNotOptimize(quorvel::text::count_words(text));
    benchmark::DoNotOptimize(lc);
  }
  set_bytes(state, html);
}

}  // namespace

BENCHMARK(BM_GumboParse)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Selectors)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerCase)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyTextAndWords)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // html_bench --dump DIR writes the three generated pages there, for looking at them or timing elsewhere.
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    // Runs before the benchmark library sees the arguments, so --dump is not turned away as
    // unknown. DIR must already exist, as opening a file does not create it.
    for (std::size_t size : {100'000u, 1'000'000u, 3'000'000u}) {
      std::ofstream(std::string(argv[2]) + "/page-" + std::to_string(size) + ".html", std::ios::binary) << page(size);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; whatever is left ends the run with 1, so a mistyped
  // option does not start the benchmarks.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
