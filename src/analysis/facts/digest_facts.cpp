#include "analysis/facts/digest_facts.h"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/core/builder_data.h"
#include "analysis/core/text_helpers.h"
#include "html/selector.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "url/url.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

struct StackRow {
  std::string_view key;
  std::string_view needle;
  std::string_view label;
};

const std::vector<StackRow>& stack_rows() {
  static const std::string supabase = "." + std::string(kSupabaseProjectDomain);
  static const std::vector<StackRow> rows = {
      {"tailwind", "bg-", "Tailwind utility classes"},
      {"shadcn", "text-muted-foreground", "shadcn/ui tokens"},
      {"radix", "data-radix-", "Radix UI"},
      {"lucide", "lucide lucide-", "Lucide icons"},
      {"next", "/_next/", "Next.js"},
      {"supabase", supabase, "Supabase"},
      {"vite", "/assets/index-", "Vite bundle"},
      {"framer-motion", "data-framer", "Framer"},
      {"wordpress", "wp-content/", "WordPress"},
  };
  return rows;
}

// The text with its white space collapsed (pieces joined with one space, ends trimmed), cut after its
// `n`th character; reads only as much of `s` as it needs.
std::string collapsed_prefix(std::string_view s, std::size_t n) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size() && chars < n;) {
    text::Utf8Char c = text::decode_utf8(s, i);
    i += c.len;
    if (text::is_white_space(c.cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      if (++chars == n) break;
    }
    text::append_utf8(out, c.cp);
    ++chars;
  }
  return out;
}

}  // namespace

double per_thousand_words(uint64_t count, uint64_t word_count) {
  if (word_count == 0) return 0.0;
  return static_cast<double>(count) * 1000.0 / static_cast<double>(word_count);
}

std::size_t count_em_dashes(std::string_view s) { return count_occurrences(s, "\u2014"); }

std::optional<std::string> title_text(const Document& doc) {
  static const html::Selector title = html::Selector::must("title");
  NodeId t = title.select_first(doc);
  if (t == html::kNoNode) return std::nullopt;
  return doc.text_content(t);
}

std::string local_signal_line(const EvidenceItem& item) {
  return fmt::format("{} ({:+}): {}", item.label, item.weight, truncate_chars(item.detail, kDigestSignalDetailChars));
}

DigestFacts build_digest_facts(const PageFacts& facts, std::string_view url, const EvidenceList& sorted,
                               const DomStats& construction) {
  const Document& doc = facts.document;
  DigestFacts d;

  static const html::Selector headings = html::Selector::must("h1, h2, h3");
  std::vector<std::string> seen;  // full texts of the headings taken, before cutting
  headings.for_each_match(doc, [&](NodeId n) {
    std::string t = text::collapse_white_space(doc.text_content(n));
    if (t.empty() || std::find(seen.begin(), seen.end(), t) != seen.end()) return true;
    d.headings.push_back(truncate_chars(t, kDigestHeadingChars));
    seen.push_back(std::move(t));
    return d.headings.size() < kDigestHeadings;
  });

  static const html::Selector scripts = html::Selector::must("script[src]");
  scripts.for_each_match(doc, [&](NodeId n) {
    auto u = url::Url::parse(doc.attribute(n, "src").value_or(""));
    std::string entry = u && u->has_host() && !u->host_serialized().empty() ? std::string(u->host_serialized())
                                                                          : std::string(kSameOriginScriptHost);
    if (std::find(d.script_hosts.begin(), d.script_hosts.end(), entry) == d.script_hosts.end())
      d.script_hosts.push_back(std::move(entry));
    return d.script_hosts.size() < kDigestScriptHosts;
  });

  for (const StackRow& row : stack_rows())
    if (contains(facts.html_lc, row.needle)) d.stack.emplace_back(row.label);

  d.text_excerpt = collapsed_prefix(facts.text, kDigestExcerptChars);

  if (auto t = title_text(doc)) d.title = truncate_chars(text::trim_white_space(*t), kDigestTitleChars);
  if (auto m = meta_content(doc, "meta[name=description]")) d.meta_description = truncate_chars(*m, kDigestDescriptionChars);
  if (auto g = meta_content(doc, "meta[name=generator]")) d.generator = std::string(*g);

  for (const EvidenceItem& item : sorted) d.local_signals.push_back(local_signal_line(item));

  d.url = std::string(url);
  d.construction = construction;
  return d;
}

}  // namespace quorvel::analysis
