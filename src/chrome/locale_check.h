// Checks of the locale catalogue as shipped: the metadata (version, source language, the 31 locales with
// their names and directions in order, the evidence messages) and every message table against English:
// the same keys, each value keeping its key's placeholders, well-formed UTF-8 without a byte order mark.
// A key that a table has not translated yet is counted as coverage, or a fault when completeness is asked.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::chrome {

struct LocaleTableText {
  std::string_view tag;
  std::string_view text;  // the bytes of one JSON object, as compiled in
};

struct LocaleCoverage {
  std::string tag;
  std::size_t translated = 0;
  std::size_t keys = 0;  // English's
  std::vector<std::string> missing;
};

struct LocaleCheck {
  std::vector<std::string> faults;  // empty when the catalogue is sound
  std::vector<LocaleCoverage> coverage;  // one per table other than English, in the catalogue's order
};

enum class MissingKeys { Count, Fail };

// `tables` in the catalogue's order, English first.
LocaleCheck check_locale_catalogue(std::string_view metadata, std::span<const LocaleTableText> tables,
                                   MissingKeys missing = MissingKeys::Count);

// The "{n}" placeholders of a text, sorted, so two texts can be compared as multisets.
std::vector<std::string> placeholder_multiset(std::string_view text);

// The 40 evidence details that carry placeholders, which `td` tries for evidence.
std::span<const std::string_view> evidence_patterns();

}  // namespace quorvel::chrome
