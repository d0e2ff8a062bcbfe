// analyze_provenance on generated builder-style pages of 100 KB, 1 MB and 3 MB, next to a bare gumbo parse
// of the same bytes (the floor). Run: build/bench/analysis/analysis_bench
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <string>

#include "analysis/provenance.h"
#include "html/document.h"

namespace {

// A page in the shape AI builders emit: a Vite shell, Tailwind-dense cards with text, links and images.
std::string make_page(std::size_t bytes) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Acme Studio</title>"
      "<meta name=\"description\" content=\"Design studio for small teams\">"
      "<meta property=\"og:image\" content=\"https://acme.example/og.png\">"
      "<script type=\"module\" src=\"/assets/index-abc123.js\"></script>"
      "<link rel=\"stylesheet\" href=\"/assets/index-abc123.css\"></head><body><div id=\"root\">";
  std::size_t i = 0;
  while (html.size() < bytes) {
    html += "<section class=\"py-16 px-4 md:px-8 bg-background\"><div class=\"container mx-auto grid gap-6 "
            "md:grid-cols-3\"><div class=\"rounded-lg border bg-card text-card-foreground shadow-sm p-6 flex "
            "flex-col gap-2\" data-lov-id=\"src/components/Card.tsx:";
    html += std::to_string(i);
    html += "\"><h3 class=\"text-2xl font-semibold leading-none tracking-tight\">Feature ";
    html += std::to_string(i);
    html += "</h3><p class=\"text-sm text-muted-foreground\">Our team ships thoughtful, accessible products with "
            "care — every release is reviewed, tested and measured before it reaches you.</p>"
            "<img src=\"/lovable-uploads/img-";
    html += std::to_string(i);
    html += ".png\" alt=\"\" class=\"w-full h-40 object-cover rounded-md\"><a href=\"https://acme.example/f/";
    html += std::to_string(i);
    html += "\" class=\"inline-flex items-center text-primary hover:underline\">Learn more</a>"
            "<svg class=\"lucide lucide-arrow-right h-4 w-4\" viewBox=\"0 0 24 24\"><path d=\"M5 12h14\"/></svg>"
            "</div></div></section>\n";
    ++i;
  }
  html += "</div></body></html>";
  return html;
}

const std::string& page(std::size_t bytes) {
  static std::string p100k = make_page(100'000);
  static std::string p1m = make_page(1'000'000);
  static std::string p3m = make_page(2'990'000);
  return bytes == 100'000 ? p100k : bytes == 1'000'000 ? p1m : p3m;
}

void BM_GumboParse(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_DocumentParse(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = quorvel::html::Document::parse(html);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_AnalyzeProvenance(benchmark::State& state) {
  quorvel::analysis::PageInput input;
  input.url = "https://acme-studio.example/";
  input.html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto report = quorvel::analysis::analyze_provenance(input);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.html.size()));
}

BENCHMARK(BM_GumboParse)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeProvenance)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
