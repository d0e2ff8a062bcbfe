/*
 * Repairs hand-edited JSON in a single pass that tracks whether it is inside a string, dropping
 * only commas that stand before a closing bracket.
 */
#include "analysis/facts/lenient_json.h"

namespace quorvel::analysis {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string without_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && is_json_space(text[next])) ++next;
      // "[1, ]" becomes "[1 ]". In "[1,,]" only the second comma goes, so that text stays invalid.
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) continue;
    }
    out += c;
  }
  return out;
}

}  // namespace quorvel::analysis
