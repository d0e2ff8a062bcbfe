// Our side of the side-by-side URL comparison (url_compare.js is Node's): parses every line of FILE, "input"
// or "input<TAB>base", REPEAT times and prints the time of the parsing alone per URL, with a checksum both
// programs must agree on. A base is given as text and parsed with each link, as the URL class's constructor
// does. With --print it writes each href (or "failure") instead.
// Usage: url_compare FILE REPEAT [--print]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace qu = quorvel::url;

namespace {

struct Line {
  std::string input;
  std::optional<std::string> base;
};

std::optional<qu::Url> parse_one(const Line& line) {
  auto url = line.base ? qu::Url::parse(line.input, std::string_view(*line.base)) : qu::Url::parse(line.input);
  if (!url) return std::nullopt;
  return std::move(*url);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: url_compare FILE REPEAT [--print]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "error: could not read %s\n", argv[1]);
    return 1;
  }
  const long repeat = std::strtol(argv[2], nullptr, 10);
  const bool print = argc > 3 && std::string_view(argv[3]) == "--print";
  std::vector<Line> lines;
  for (std::string text; std::getline(file, text);) {
    if (text.empty()) continue;
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) {
      lines.push_back({std::move(text), std::nullopt});
    } else {
      lines.push_back({text.substr(0, tab), text.substr(tab + 1)});
    }
  }

  if (print) {
    std::string out;
    for (const auto& line : lines) {
      const auto url = parse_one(line);
      out += url ? url->href() : std::string("failure");
      out.push_back('\n');
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }

  uint64_t checksum = 0;
  uint64_t failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < repeat; ++r) {
    for (const auto& line : lines) {
      const auto url = parse_one(line);
      if (url) {
        checksum += url->href().size();
      } else {
        ++failures;
      }
    }
  }
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double count = static_cast<double>(lines.size()) * static_cast<double>(repeat);
  std::printf("ours: %.0f parses, %.1f ns/url, checksum %llu, failures %llu\n", count, ns / (count > 0 ? count : 1),
              static_cast<unsigned long long>(checksum), static_cast<unsigned long long>(failures));
  return 0;
}
