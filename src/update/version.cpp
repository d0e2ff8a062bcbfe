#include "update/version.h"

#include <array>
#include <charconv>

#include "base/strings.h"

namespace quorvel::update {
namespace {

std::optional<uint64_t> parse_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = base::trim_ascii_isspace(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::array<uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t dot = text.find('.');
    bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_part(text.substr(0, dot));
    if (!n) return std::nullopt;
    parts[i] = *n;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace quorvel::update
