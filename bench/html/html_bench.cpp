// Parsing and the document operations page analysis leans on, over generated pages of 100 KB, 1 MB and 3 MB
// that look like real sites: a head full of meta, link and script tags, navigation, card grids with dense
// utility classes, paragraphs of prose with inline links, inline SVG icons, a JSON state script. The bare
// gumbo parse of the same bytes is the floor the rest is measured against.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "html/document.h"
#include "html/selector.h"
#include "text/unicode.h"

namespace {

using quorvel::html::Document;
using quorvel::html::NodeId;
using quorvel::html::Selector;

class Rng {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint32_t state_ = 2463534242u;
};

const char* const kWords[] = {
    "the",      "platform", "helps",   "teams",    "build",     "faster",  "with",      "modern",  "tools",
    "our",      "customers", "trust",  "secure",   "cloud",     "data",    "analytics", "and",     "reliable",
    "service",  "every",    "day",     "simple",   "pricing",   "for",     "growing",   "business", "café",
    "naïve",    "über",     "résumé",  "support",  "integrates", "workflow", "automation", "insights", "of",
    "a",        "to",       "in",      "is",       "that",      "we",      "you",       "your",    "product"};

std::string words(Rng& rng, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    std::string w = kWords[rng.below(std::size(kWords))];
    if (i == 0) w[0] = static_cast<char>(w[0] >= 'a' && w[0] <= 'z' ? w[0] - 32 : w[0]);
    out += w;
  }
  return out;
}

std::string icon(Rng& rng) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
         "stroke=\"currentColor\" stroke-width=\"2\" class=\"lucide lucide-check h-4 w-4\"><path d=\"M20 6 9 17l-5-5\">"
         "</path><circle cx=\"12\" cy=\"12\" r=\"" +
         std::to_string(rng.below(10) + 1) + "\"></circle></svg>";
}

std::string section(Rng& rng, int index) {
  std::string s = "<section id=\"s" + std::to_string(index) +
                  "\" class=\"py-16 px-4 md:px-8 bg-background\"><div class=\"max-w-6xl mx-auto\">";
  s += "<h2 class=\"text-3xl font-bold tracking-tight text-foreground mb-4\">" + words(rng, 5) + "</h2>";
  s += "<p class=\"text-muted-foreground text-lg leading-relaxed\">" + words(rng, 40) + " <a href=\"/docs/" +
       std::to_string(index) + "\" class=\"text-primary hover:underline\">" + words(rng, 3) + "</a> " +
       words(rng, 30) + ".</p>";
  s += "<div class=\"grid grid-cols-1 md:grid-cols-3 gap-6 mt-8\">";
  for (int c = 0; c < 6; ++c) {
    s += "<div class=\"rounded-lg border bg-card text-card-foreground shadow-sm p-6 flex flex-col gap-2\" "
         "data-card=\"" + std::to_string(c) + "\">";
    s += icon(rng);
    s += "<h3 class=\"text-xl font-semibold\">" + words(rng, 3) + "</h3>";
    s += "<p class=\"text-sm text-muted-foreground\">" + words(rng, 25) + "</p>";
    s += "<img src=\"https://cdn.example.com/img/" + std::to_string(rng.next()) +
         ".webp\" alt=\"" + words(rng, 3) + "\" loading=\"lazy\" width=\"320\" height=\"200\">";
    s += "<button class=\"inline-flex items-center justify-center rounded-md text-sm font-medium ring-offset-background "
         "focus-visible:ring-ring bg-primary text-primary-foreground h-10 px-4 py-2\">" + words(rng, 2) + "</button>";
    s += "</div>";
  }
  s += "</div><ul class=\"mt-6 space-y-2\">";
  for (int i = 0; i < 5; ++i) s += "<li class=\"flex items-start gap-2\">" + icon(rng) + "<span>" + words(rng, 8) + "</span></li>";
  s += "</ul><blockquote class=\"border-l-4 pl-4 italic\">&ldquo;" + words(rng, 20) +
       "&rdquo; <cite>— Jane &amp; co.</cite></blockquote></div></section>\n";
  return s;
}

std::string make_page(std::size_t target) {
  Rng rng;
  std::string p =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Acme Cloud — Build faster</title>"
      "<meta name=\"description\" content=\"Acme Cloud helps teams build faster.\">"
      "<meta property=\"og:image\" content=\"https://acme.example/og.png\">"
      "<meta name=\"twitter:image\" content=\"https://acme.example/tw.png\">"
      "<link rel=\"icon\" href=\"/favicon.ico\"><link rel=\"stylesheet\" href=\"/assets/index-4f2a.css\">"
      "<link rel=\"preload\" href=\"/fonts/inter.woff2\" as=\"font\" crossorigin>"
      "<script type=\"module\" crossorigin src=\"/assets/index-9c1b.js\"></script>"
      "<style>:root{--background:0 0% 100%;--foreground:222 47% 11%}body{margin:0;font-family:Inter,sans-serif}"
      ".btn>.icon{width:1rem}</style></head><body class=\"min-h-screen antialiased\">"
      "<header class=\"sticky top-0 z-50 border-b bg-background/95\"><nav class=\"flex items-center justify-between "
      "px-6 py-4\"><a href=\"/\" class=\"font-bold\">Acme</a><ul class=\"hidden md:flex gap-6\">";
  for (int i = 0; i < 8; ++i) p += "<li><a href=\"/p" + std::to_string(i) + "\" class=\"text-sm hover:text-primary\">" + words(rng, 1) + "</a></li>";
  p += "</ul></nav></header><main id=\"root\">";
  int index = 0;
  const std::string tail_start = "</main><footer class=\"border-t py-8 text-center text-sm\">© 2026 Acme</footer>";
  std::string state = "<script>window.__STATE__={\"items\":[";
  while (p.size() + state.size() + tail_start.size() + 200 < target) {
    if (index % 4 == 3) {
      state += "{\"id\":" + std::to_string(index) + ",\"title\":\"" + words(rng, 6) + "\",\"tags\":[\"a\",\"b\"]},";
    }
    p += section(rng, index++);
  }
  state += "{}]};</script>";
  p += tail_start + state + "</body></html>";
  return p;
}

const std::string& page(std::size_t size) {
  static std::string p100k = make_page(100'000), p1m = make_page(1'000'000), p3m = make_page(3'000'000);
  return size == 100'000 ? p100k : size == 1'000'000 ? p1m : p3m;
}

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
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  set_bytes(state, html);
}

// Our document: UTF-8 check, nesting pre-pass, arena parse, flat copy, release.
void BM_DocumentParse(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  std::size_t nodes = 0, arena = 0;
  for (auto _ : state) {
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
  auto doc = Document::parse(html);
  std::vector<Selector> sels;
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
        text += '\n';
      }
      return true;
    });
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
    for (std::size_t size : {100'000u, 1'000'000u, 3'000'000u}) {
      std::ofstream(std::string(argv[2]) + "/page-" + std::to_string(size) + ".html", std::ios::binary) << page(size);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
