// Parsing real-looking URLs: absolute page addresses, and the links of a page resolved against its
// (already parsed) base, as a browser does for every href. The inputs are made from a fixed seed; the
// figure to read is ns_per_url.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "url/url.h"

namespace qu = quorvel::url;

namespace {

// Takes one draw from the generator per call. The list must not be empty, since the size is the
// divisor.
std::string pick(const std::vector<std::string>& v, std::mt19937_64& rng) { return v[rng() % v.size()]; }

struct Inputs {
  std::vector<std::string> absolute;
  // The second value is a position in `bases`, drawn below its size, so the benchmarks index
  // without a check.
  std::vector<std::pair<std::string, size_t>> links;  // link text, index of its base
  std::vector<qu::Url> bases;
};

const Inputs& inputs() {
  // Built once, on the first call, and shared by the benchmarks. Each fetches it before its timed
  // loop, so generation is not in the figures.
  static const Inputs in = [] {
    Inputs out;
    // Everything below draws from this one generator in turn, so an added or removed draw changes
    // the inputs after it, and figures from before and after no longer compare.
    std::mt19937_64 rng(7);
    const std::vector<std::string> hosts = {
        "www.example.com", "en.wikipedia.org", "news.ycombinator.com", "github.com", "cdn.jsdelivr.net",
        "fonts.googleapis.com", "www.bbc.co.uk", "static.example-cdn.net", "docs.python.org", "shop.example.de",
        "user.github.io", "api.example.com:8443", "m.facebook.com", "www.amazon.co.jp", "bücher.example",
    };
    const std::vector<std::string> words = {"wiki", "article", "2024", "11", "post", "images", "static", "css",
                                            "js", "en-US", "products", "item", "search", "user", "docs", "v2"};
    // "item?id=4123" has its own query; when another is appended, the second question mark is just
    // part of the query.
    const std::vector<std::string> leaves = {"index.html", "main.css", "app.min.js", "logo.png", "photo-1.jpg",
                                             "Main_Page", "about", "item?id=4123", "favicon.ico", "feed.xml"};
    const std::vector<std::string> queries = {"", "", "", "?q=url+parser", "?utm_source=news&utm_medium=email",
                                              "?page=2&sort=desc", "?v=3.2.1", "?id=123456"};
    auto path = [&] {
      std::string p;
      // One to three words and then a leaf: a remainder of 2 gives depth 3, as in
      // "/wiki/2024/css/logo.png".
      const int depth = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < depth; ++i) p += "/" + pick(words, rng);
      return p + "/" + pick(leaves, rng);
    };
    for (int i = 0; i < 4000; ++i) {
      std::string url = (rng() % 5 == 0 ? "http://" : "https://") + pick(hosts, rng) + path() + pick(queries, rng);
      if (rng() % 6 == 0) url += "#section-" + std::to_string(rng() % 10);
      out.absolute.push_back(url);
    }
    // The dereference needs every generated address to parse, so a new host or leaf must keep them
    // valid. Bases are drawn with repeats.
    for (int i = 0; i < 200; ++i) out.bases.push_back(*qu::Url::parse(out.absolute[rng() % out.absolute.size()]));
    for (int i = 0; i < 4000; ++i) {
      std::string link;
      switch (rng() % 8) {
        case 0: link = pick(out.absolute, rng); break;
        case 1: link = path(); break;
        case 2: link = "../" + pick(words, rng) + "/" + pick(leaves, rng); break;
        case 3: link = pick(leaves, rng); break;
        case 4: link = "//" + pick(hosts, rng) + path(); break;
        case 5: link = "#" + pick(words, rng); break;
        case 6: link = "?page=" + std::to_string(rng() % 50); break;
        default: link = "./" + pick(words, rng) + "/" + pick(leaves, rng) + pick(queries, rng); break;
      }
      out.links.emplace_back(link, rng() % out.bases.size());
    }
    return out;
  }();
  return in;
}

void BM_ParseAbsolute(benchmark::State& state) {
  const auto& in = inputs();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& text : in.absolute) {
      auto url = qu::Url::parse(text);
      // Keeps the optimizer from dropping a parse whose result is otherwise unused.
      benchmark::DoNotOptimize(url);
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The rate flag divides the URL count by the elapsed time and the invert flag flips it to
  // seconds per URL: 10 passes over 4000 URLs in 0.02 s give 5e-7, or 500 ns.
  state.counters["ns_per_url"] = benchmark::Counter(static_cast<double>(state.iterations() * in.absolute.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAbsolute);

void BM_ParseLinksAgainstBases(benchmark::State& state) {
  const auto& in = inputs();
  for (auto _ : state) {
    for (const auto& [link, base] : in.links) {
      auto url = qu::Url::parse(link, &in.bases[base]);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["ns_per_url"] = benchmark::Counter(static_cast<double>(state.iterations() * in.links.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseLinksAgainstBases);

// The same links with the base given as text, parsed each time as the URL class's constructor does.
void BM_ParseLinksWithTextBases(benchmark::State& state) {
  const auto& in = inputs();
  for (auto _ : state) {
    for (const auto& [link, base] : in.links) {
      // The extra time over the pre-parsed run is that of getting the base's text and parsing it
      // again for each link.
      auto url = qu::Url::parse(link, std::string_view(in.bases[base].href()));
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["ns_per_url"] = benchmark::Counter(static_cast<double>(state.iterations() * in.links.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseLinksWithTextBases);

}  // namespace

BENCHMARK_MAIN();
