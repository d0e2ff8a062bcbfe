// A generated page of builder-style markup with English and non-ASCII text, of a given size, and its text.
#pragma once

#include <cstddef>
#include <string>

namespace quorvel::bench {

inline std::string make_page(std::size_t bytes) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Acme Studio</title>"
      "<meta name=\"description\" content=\"Design studio for small teams\">"
      "<script type=\"module\" src=\"/assets/index-abc123.js\"></script></head><body><div id=\"root\">";
  // Stops below `bytes`, so a 3,000,000-byte page stays within the snapshot's html limit.
  for (std::size_t i = 0; html.size() + 600 < bytes; ++i) {
    std::string n = std::to_string(i);
    html += "<section class=\"py-16 px-4 md:px-8 bg-background\"><div class=\"rounded-lg border bg-card shadow-sm p-6 "
            "flex flex-col gap-2\"><h3 class=\"text-2xl font-semibold\">Feature " + n +
            "</h3><p class=\"text-sm text-muted-foreground\">Our team ships thoughtful products with care — "
            "Qualität, sécurité und Geschwindigkeit für jedes Team, 每一个版本都经过测试.</p><a href=\"https://acme"
            + std::to_string(i % 40) + ".example/f/" + n + "\">Learn more</a></div></section>\n";
  }
  return html + "</div></body></html>";
}

inline std::string make_text(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "Feature. Our team ships thoughtful products with care — Qualität und 测试.\n";
  return text;
}

}  // namespace quorvel::bench
