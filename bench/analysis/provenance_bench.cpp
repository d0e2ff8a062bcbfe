// analyze_provenance on generated pages of 100 KB, 1 MB and 3 MB, next to a bare gumbo parse of the same
// bytes (the floor): a builder-style landing page, and an article page with citations, forms, structured data
// and ad slots that keeps the whole-page checks busy. The whole-page steps (construction statistics, evidence
// graph, mass-production and impersonation checks) are also timed alone over the 1 MB pages. Book pages dense
// in nodes show what a whole scan costs over a bare parse where parsing dominates; run them under load too
// (busy loops on every core) to see that the reading and its cost do not change with the machine's load.
// Run: build/bench/analysis/analysis_bench
// QUORVEL_BENCH_PAGE=FILE adds a whole scan (analyze_page) of that page next to a bare gumbo parse of it.
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/facts/page_facts.h"
#include "analysis/graph/construction_stats.h"
#include "analysis/graph/evidence_graph.h"
#include "analysis/impersonation/spoof.h"
#include "analysis/mass_production/slop.h"
#include "analysis/pipeline/analyze_page.h"
#include "analysis/pipeline/provenance.h"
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

// A long article in the shape content farms and news sites emit: a sign-in form in the header, structured
// data, headings, paragraphs with links to other sites, quotations, citations and ad slots.
std::string make_article(std::size_t bytes) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Harbour news - PayPal</title>"
      "<meta name=\"description\" content=\"Local news\"><meta property=\"og:type\" content=\"article\">"
      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":[{\"@type\":"
      "\"NewsArticle\",\"url\":\"https://news.example/story\",\"headline\":\"Harbour\"}]}</script>"
      "<script async src=\"https://pagead2.googlesyndication.com/pagead/js/adsbygoogle.js\"></script></head>"
      "<body><header><img class=\"logo\" alt=\"Harbour News\"><form action=\"https://login.example.net/s\">"
      "<input name=\"user\"><input type=\"password\" name=\"pw\"><button>Sign in</button></form></header>"
      "<main><article>";
  std::size_t i = 0;
  while (html.size() < bytes) {
    html += "<section><h2>Part ";
    html += std::to_string(i);
    html += " of the harbour story \U0001F30A</h2><p>The council met on Thursday and agreed the repairs. "
            "According to <a href=\"https://records.example.org/item/";
    html += std::to_string(i);
    html += "\">the records</a>, work starts in April; residents can <a href=\"/contact\">write in</a>. "
            "It is a seamless and robust plan \u2014 officials said.</p><blockquote cite=\"https://source";
    html += std::to_string(i % 80);
    html += ".example.com/\"><p>We will keep the footpath open.</p></blockquote><ul><li><a href=\"#\">One</a>"
            "</li><li><a href=\"#\">Two</a></li><li><a href=\"#\">Three</a></li></ul>"
            "<ins class=\"adsbygoogle\" data-ad-slot=\"1\"></ins><cite><a href=\"https://journal.example.net/";
    html += std::to_string(i);
    html += "\">Journal</a></cite></section>\n";
    ++i;
  }
  html += "</article></main><footer><a href=\"/about\">About us</a></footer></body></html>";
  return html;
}

// A printable programming book of 1.9 MB, every chapter on one page: many short paragraphs with inline
// code, code listings, headings and lists (arg 0); and the node budget's own page, 700,000 bare paragraphs
// (arg 1). Both are dense in nodes, the costliest kind of page to parse.
std::string make_book(int kind) {
  if (kind == 1) {
    std::string html = "<html lang=en><title>T</title>";
    for (int i = 0; i < 700000; ++i) html += "<p>x";
    return html;
  }
  std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Programming in "
                     "Practice: the whole book</title></head><body><nav><ol><li><a href=\"#c1\">Start</a></li>"
                     "</ol></nav><main>";
  std::size_t i = 0;
  while (html.size() < 1'900'000) {
    if (i % 40 == 0) html += "<h2 id=\"c" + std::to_string(i / 40) + "\">Chapter " + std::to_string(i / 40) + "</h2>";
    html += "<h3>Section " + std::to_string(i) + "</h3><p>A <code>vector</code> grows by doubling, so "
            "<em>push_back</em> costs amortised constant time; see <a href=\"#s" + std::to_string(i) +
            "\">the proof</a>.</p><p>Each call to <code>reserve</code> may move the elements.</p>"
            "<pre><code><span class=\"kw\">for</span> (<span class=\"kw\">auto</span>&amp; x : v) "
            "<span class=\"fn\">use</span>(x);</code></pre><ul><li>one</li><li>two</li><li><code>three</code>"
            "</li></ul>\n";
    ++i;
  }
  return html + "</main></body></html>";
}

const std::string& book(int kind) {
  static std::string b = make_book(0);
  static std::string p = make_book(1);
  return kind == 0 ? b : p;
}

void BM_GumboParseBook(benchmark::State& state) {
  const std::string& html = book(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// The document parse alone, with the share of readings that were not full ("not_full", 0 to 1): a reading
// that depends on the machine's load shows up here first.
void BM_DocumentParseBook(benchmark::State& state) {
  const std::string& html = book(static_cast<int>(state.range(0)));
  double not_full = 0;
  for (auto _ : state) {
    auto doc = quorvel::html::Document::parse(html);
    if (doc && doc->stats().mode != quorvel::html::ParseMode::full) not_full += 1;
    benchmark::DoNotOptimize(doc);
  }
  state.counters["not_full"] = benchmark::Counter(not_full, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_AnalyzeBook(benchmark::State& state) {
  quorvel::analysis::PageInput input;
  input.url = "https://books.example.org/practice/print.html";
  input.html = book(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto report = quorvel::analysis::analyze_provenance(input);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.html.size()));
}

const std::string& page(std::size_t bytes) {
  static std::string p100k = make_page(100'000);
  static std::string p1m = make_page(1'000'000);
  static std::string p3m = make_page(2'990'000);
  return bytes == 100'000 ? p100k : bytes == 1'000'000 ? p1m : p3m;
}

const std::string& article(std::size_t bytes) {
  static std::string p100k = make_article(100'000);
  static std::string p1m = make_article(1'000'000);
  static std::string p3m = make_article(2'990'000);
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

void BM_GumboParseArticle(benchmark::State& state) {
  const std::string& html = article(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_AnalyzeArticle(benchmark::State& state) {
  quorvel::analysis::PageInput input;
  input.url = "https://news.example/story";
  input.html = article(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto report = quorvel::analysis::analyze_provenance(input);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.html.size()));
}

// One whole-page step over the facts of the 1 MB page of the kind state.range(0) names (0 builder, 1
// article).
template <typename Step>
void whole_page_step(benchmark::State& state, Step step) {
  quorvel::analysis::PageInput input;
  input.url = state.range(0) == 0 ? "https://acme-studio.example/" : "https://news.example/story";
  input.html = state.range(0) == 0 ? page(1'000'000) : article(1'000'000);
  const quorvel::analysis::PageFacts facts = quorvel::analysis::build_page_facts(input);
  for (auto _ : state) step(input, facts);
}

void BM_ConstructionStatistics(benchmark::State& state) {
  whole_page_step(state, [](const auto&, const auto& f) {
    benchmark::DoNotOptimize(quorvel::analysis::construction_statistics(f.document));
  });
}
void BM_EvidenceGraph(benchmark::State& state) {
  whole_page_step(state, [](const auto& in, const auto& f) {
    benchmark::DoNotOptimize(quorvel::analysis::build_evidence_graph(in, f.document, {}));
  });
}
void BM_SlopCheck(benchmark::State& state) {
  whole_page_step(state, [](const auto&, const auto& f) {
    benchmark::DoNotOptimize(quorvel::analysis::slop_signals(f.document, f.html_lc, f.text_lc, 5.0, f.word_count, 10));
  });
}
void BM_ImpersonationCheck(benchmark::State& state) {
  whole_page_step(state, [](const auto& in, const auto& f) {
    benchmark::DoNotOptimize(
        quorvel::analysis::assess_impersonation(in.url, f.document, f.html_lc, f.text_lc, f.word_count));
  });
}

// The page QUORVEL_BENCH_PAGE names, read whole; empty when unset.
const std::string& real_page() {
  static const std::string html = [] {
    const char* path = std::getenv("QUORVEL_BENCH_PAGE");
    if (!path) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }();
  return html;
}

void BM_GumboParseRealPage(benchmark::State& state) {
  const std::string& html = real_page();
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ScanRealPage(benchmark::State& state) {
  quorvel::analysis::PageInput input;
  input.url = "https://docs.example/book/print.html";
  input.html = real_page();
  for (auto _ : state) {
    auto report = quorvel::analysis::analyze_page(input);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.html.size()));
}

BENCHMARK(BM_GumboParseArticle)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeArticle)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructionStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvidenceGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlopCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImpersonationCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParse)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParseBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParseBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeProvenance)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Unit(benchmark::kMillisecond);

// Registered only when there is a page to read.
[[maybe_unused]] const bool kRealPageRegistered = [] {
  if (!std::getenv("QUORVEL_BENCH_PAGE")) return false;
  benchmark::RegisterBenchmark("BM_GumboParseRealPage", BM_GumboParseRealPage)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ScanRealPage", BM_ScanRealPage)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
