// Small pages and lookups shared by the analysis tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/pipeline/provenance.h"

namespace quorvel::analysis::testing {

// Tests fill this by position inside braces, usually html, url, resources, so a change in field
// order alters their meaning.
struct Page {
  std::string html;
  std::string url = "https://example.org/";
  std::vector<std::string> resources = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  // When unset, the text is taken from the body; when set, it replaces it.
  std::optional<std::string> text = std::nullopt;

  PageInput input() const { return PageInput{url, html, resources, headers, text}; }
};

inline ProvenanceReport analyze(const Page& page) { return analyze_provenance(page.input()); }

// The pointer refers into the report's own signals, so the report must outlive it; null means no
// signal has that id.
inline const EvidenceItem* find_item(const ProvenanceReport& report, std::string_view id) {
  for (const EvidenceItem& item : report.signals)
    if (item.id == id) return &item;
  return nullptr;
}

// A whole document with `head` and `body` markup.
inline std::string doc(std::string_view head, std::string_view body) {
  return "<!doctype html><html><head>" + std::string(head) + "</head><body>" + std::string(body) +
         "</body></html>";
}

}  // namespace quorvel::analysis::testing
