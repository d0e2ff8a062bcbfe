#include "chrome/start_palette.h"

#include <array>
#include <utility>

namespace quorvel::chrome {

namespace embedded {
extern const std::string_view kChromePersonalCss;
}

std::string palette_block(std::string_view sheet) {
  std::size_t start = sheet.find(kPaletteBlockStart);
  if (start == std::string_view::npos) return {};
  std::size_t grid = sheet.find("\n.theme-grid", start);
  std::string_view block = sheet.substr(start, grid == std::string_view::npos ? std::string_view::npos : grid - start);
  // A comment that introduces the grid belongs to the grid, not to the palettes.
  std::size_t last_rule = block.rfind('}');
  if (last_rule == std::string_view::npos) return {};
  return std::string(block.substr(0, last_rule + 1)) + "\n";
}

std::string start_page_names(std::string_view block) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNames = {{
      {"--bg", "--frame"}, {"--surface", "--bg"}, {"--surface-2", "--card"}, {"--text", "--fg"}}};
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  std::string out;
  out.reserve(block.size());
  for (std::size_t i = 0; i < block.size();) {
    if (block.compare(i, 2, "--") != 0 || (i > 0 && name_char(block[i - 1]))) {
      out += block[i++];
      continue;
    }
    std::size_t end = i + 2;
    while (end < block.size() && name_char(block[end])) ++end;
    std::string_view name = block.substr(i, end - i);
    std::string_view written = name;
    for (const auto& [chrome_name, start_name] : kNames)
      if (name == chrome_name) written = start_name;
    out += written;
    i = end;
  }
  return out;
}

const std::string& start_page_palette_text() {
  static const std::string text = start_page_names(palette_block(embedded::kChromePersonalCss));
  return text;
}

}  // namespace quorvel::chrome
