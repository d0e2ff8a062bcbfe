// The public page reader's reduction of a 1 MB page (parse, sign-in form check, title, reading root,
// headings, text walk and the heading answer's question test) beside a bare gumbo parse of the same bytes.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "html/generated_pages.h"
#include "localai/page_reader.h"

namespace {

const std::string& page() {
  static std::string p = quorvel::bench::make_page(1'000'000);
  return p;
}

void BM_GumboParse(benchmark::State& state) {
  const std::string& html = page();
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ReaderExtraction(benchmark::State& state) {
  const std::string& html = page();
  for (auto _ : state) {
    auto read = quorvel::localai::extract_public_page(html, "https://news.org/a", "What does the page say?");
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReaderExtraction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
