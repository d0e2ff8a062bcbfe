/*
 * Turns the import maps in a page's markup into one flat list of specifier and address pairs. A
 * script outside quoted nodes is measured for nesting, stripped of trailing commas, parsed and
 * read, imports before scopes. The two projections below each repeat that whole extraction and
 * move out one half of the pairs, so equal indexes in their results belong together.
 */
#include "analysis/facts/importmap.h"

#include <nlohmann/json.hpp>

#include "analysis/facts/lenient_json.h"
#include "html/selector.h"
#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

constexpr std::size_t kMaxMaps = 4;
constexpr std::size_t kMaxAddresses = 400;
constexpr std::size_t kMaxDepth = 8;  // an import map is three levels deep; anything deeper is not one

// The deepest bracket nesting outside JSON strings, stopping once past `limit`.
std::size_t nesting_depth(std::string_view s, std::size_t limit) {
  // Brackets need not balance here: a stray closer at depth 0 is ignored, which keeps the unsigned
  // counter from wrapping. Breaking off one past the limit is enough, since the caller only asks
  // whether the result exceeds it.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      // Skipping the escaped character stops \" from ending the string early and exposing brackets
      // that are really text.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Adds the (specifier, address) pairs of `object` whose values are strings.
void add_entries(const nlohmann::json& object, std::vector<ImportMapping>& out) {
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) {
    if (out.size() >= kMaxAddresses) return;
    if (value.is_string()) out.push_back(ImportMapping{key, value.get<std::string>()});
  }
}

}  // namespace

std::vector<ImportMapping> importmap_mappings(const PageFacts& facts) {
  std::vector<ImportMapping> out;
  static const html::Selector kScripts = html::Selector::must("script[type]");
  std::size_t maps = 0;
  kScripts.for_each_match(facts.document, [&](html::NodeId n) {
    if (facts.is_quoted(n)) return true;
    auto type = facts.document.attribute(n, "type");
    if (!type || !text::ascii_iequals(text::trim_white_space(*type), "importmap")) return true;
    std::string body = facts.document.text_content(n);
    // A map that is too deep is never parsed, yet it still uses up one of the four map slots.
    if (nesting_depth(body, kMaxDepth) > kMaxDepth) return ++maps < kMaxMaps;
    // With exceptions off, malformed JSON yields a discarded value, which fails is_object() below
    // instead of throwing.
    nlohmann::json map = nlohmann::json::parse(without_trailing_commas(body), nullptr, false);
    if (map.is_object()) {
      if (auto imports = map.find("imports"); imports != map.end()) add_entries(*imports, out);
      if (auto scopes = map.find("scopes"); scopes != map.end() && scopes->is_object())
        for (const auto& [prefix, scope] : scopes->items()) add_entries(scope, out);
    }
    return ++maps < kMaxMaps && out.size() < kMaxAddresses;
  });
  return out;
}

std::vector<std::string> importmap_addresses(const PageFacts& facts) {
  std::vector<std::string> out;
  for (ImportMapping& m : importmap_mappings(facts)) out.push_back(std::move(m.address));
  return out;
}

std::vector<std::string> importmap_specifiers(const PageFacts& facts) {
  std::vector<std::string> out;
  for (ImportMapping& m : importmap_mappings(facts)) out.push_back(std::move(m.specifier));
  return out;
}

}  // namespace quorvel::analysis
