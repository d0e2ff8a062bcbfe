// The builder table's evidence labels reach the report card as they are written there, so each must be an
// English key or fill one of the English patterns; the catalogue check then holds every language to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core/builder_data.h"
#include "analysis/report/evidence_texts.h"
#include "base/json.h"
#include "chrome/locale.h"

namespace quorvel::chrome {
namespace {

// Whether `text` is `pattern` with each "{n}" standing for some non-empty text.
bool fills(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> literals;
  for (std::size_t at = 0;;) {
    std::size_t open = pattern.find('{', at);
    std::size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) {
      literals.push_back(pattern.substr(at));
      break;
    }
    literals.push_back(pattern.substr(at, open - at));
    at = close + 1;
  }
  if (literals.size() < 2 || !text.starts_with(literals.front()) || !text.ends_with(literals.back())) return false;
  std::size_t pos = literals.front().size();
  std::size_t end = text.size() - literals.back().size();
  for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
    std::size_t found = text.find(literals[i], pos + 1);
    if (found == std::string_view::npos || found >= end) return false;
    pos = found + literals[i].size();
  }
  return pos < end;
}

TEST(EvidenceLabels, EveryBuilderLabelIsAKeyOrFillsAPattern) {
  EXPECT_TRUE(fills("\"{0}\" badge", "\"Made with Bolt\" badge"));
  EXPECT_FALSE(fills("\"{0}\" badge", "\"\" badge"));
  EXPECT_FALSE(fills("{0} asset host ({1})", "Macaly asset host"));
  auto english = locale_cache_get("en");
  for (const auto& row : analysis::fingerprint_rows()) {
    std::string label(row.label);
    bool known = english->contains(label);
    for (auto it = english->begin(); !known && it != english->end(); ++it)
      known = it.key().find('{') != std::string::npos && fills(it.key(), label);
    EXPECT_TRUE(known) << "no key or pattern for the label " << label;
  }
}

// The catalogue lists every text the tables quote as it is, so that every language keeps it as a key (the
// catalogue check); scripts/extract-locale-keys adds a new one.
TEST(EvidenceLabels, TheCatalogueListsEveryTableText) {
  auto texts = analysis::evidence_table_texts();
  for (std::string_view expected : {"Lovable", "Google AdSense", "as an ai language model", "lorem ipsum", "chatgpt said:"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  auto listed = base::json::parse(locale_metadata_text())["evidenceMessages"];
  for (const auto& text : texts)
    EXPECT_NE(std::find(listed.begin(), listed.end(), base::json(text)), listed.end())
        << "evidenceMessages lacks " << text << ": run scripts/extract-locale-keys";
}

}  // namespace
}  // namespace quorvel::chrome
