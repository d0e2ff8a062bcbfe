// Generated pages that look like real sites, for benchmarks: a head full of meta, link and script tags,
// navigation, card grids with dense utility classes, paragraphs of prose with inline links and accented
// words, inline SVG icons, quotes with character references and a JSON state script. The same size always
// gives the same bytes, so benchmarks of different layers can be compared on one input.
// Use: #include "html/generated_pages.h" with ${CMAKE_SOURCE_DIR}/bench on the include path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace quorvel::bench {

namespace generated_detail {

// A 32-bit xorshift generator with a fixed seed. Each step maps a nonzero state to another nonzero
// one, while zero would stay zero for good, so a new seed must not be 0. Every draw moves the
// shared state on: one draw added or taken out changes the random text that comes after it.
class Rng {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Gives 0 to n - 1 and needs n above 0, since a remainder by 0 is undefined. below(10) gives 0
  // to 9.
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint32_t state_ = 2463534242u;
};

inline const char* const kWords[] = {
    "the",      "platform", "helps",   "teams",    "build",     "faster",  "with",      "modern",  "tools",
    "our",      "customers", "trust",  "secure",   "cloud",     "data",    "analytics", "and",     "reliable",
    "service",  "every",    "day",     "simple",   "pricing",   "for",     "growing",   "business", "café",
    "naïve",    "über",     "résumé",  "support",  "integrates", "workflow", "automation", "insights", "of",
    "a",        "to",       "in",      "is",       "that",      "we",      "you",       "your",    "product"};

// Draws one word per position and joins them with single spaces; n = 0 gives an empty string and
// leaves the generator where it was.
inline std::string words(Rng& rng, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    std::string w = kWords[rng.below(std::size(kWords))];
    // Only an ASCII letter is raised, "the" becoming "The". The first byte of "über" in UTF-8 lies
    // outside a to z and stays as it is, so the character is not broken.
    if (i == 0) w[0] = static_cast<char>(w[0] >= 'a' && w[0] <= 'z' ? w[0] - 32 : w[0]);
    out += w;
  }
  return out;
}

// Takes one draw, for a circle radius of 1 to 10. section() calls it 11 times: once in each of six
// cards and once in each of five list items.
inline std::string icon(Rng& rng) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
         "stroke=\"currentColor\" stroke-width=\"2\" class=\"lucide lucide-check h-4 w-4\"><path d=\"M20 6 9 17l-5-5\">"
         "</path><circle cx=\"12\" cy=\"12\" r=\"" +
         std::to_string(rng.below(10) + 1) + "\"></circle></svg>";
}

inline std::string section(Rng& rng, int index) {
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

}  // namespace generated_detail

// A page of about `target` bytes (a little under).
inline std::string make_page(std::size_t target) {
  using namespace generated_detail;
  // A fresh generator per call makes the text independent of pages built earlier, so a larger page
  // opens with the same header and sections as a smaller one.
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
  // Built ahead of the loop because its length counts in the size test there.
  const std::string tail_start = "</main><footer class=\"border-t py-8 text-center text-sm\">© 2026 Acme</footer>";
  // Grows alongside the sections but is appended after the footer, so it is kept in a string of
  // its own until the end.
  std::string state = "<script>window.__STATE__={\"items\":[";
  // The 200 bytes leave room for the closing markup. The test comes before a whole section is
  // added, so the last section can carry the page past `target`; a target smaller than the header
  // and footer gives a page with no sections at all.
  while (p.size() + state.size() + tail_start.size() + 200 < target) {
    if (index % 4 == 3) {
      state += "{\"id\":" + std::to_string(index) + ",\"title\":\"" + words(rng, 6) + "\",\"tags\":[\"a\",\"b\"]},";
    }
    p += section(rng, index++);
  }
  // Each entry above ends in a comma, so an empty object closes the list: one entry gives
  // [{...},{}] and none gives [{}]. The words hold no quotes or backslashes, so the titles need no
  // escaping.
  state += "{}]};</script>";
  p += tail_start + state + "</body></html>";
  return p;
}


}  // namespace quorvel::bench
