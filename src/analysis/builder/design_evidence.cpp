// Stock design evidence: the purple Tailwind gradients, gradient headline text, frosted glass, glowing
// blobs, emoji headings and stock landing-page sections of generated sites, and (once the evidence graph
// exists) the repeated interactive scaffold with fragment taglines.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "analysis/builder/copy_evidence.h"
#include "analysis/builder/evidence_families.h"
#include "analysis/core/text_helpers.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "html/selector.h"
#include "text/unicode.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

// The trailing hyphen leaves the shade open, so "from-purple-" matches both from-purple-500 and
// from-purple-600. Each token counts once, however often the page uses it.
constexpr std::string_view kGradientTokens[] = {
    "from-purple-", "from-indigo-", "from-violet-", "from-fuchsia-", "via-purple-",
    "via-pink-",    "to-pink-",     "to-purple-",   "to-violet-",
};
// One token weighs 6, two weigh 8, and four or more weigh 12.
constexpr std::size_t kGradientCountedTokens = 4;

// Looked for inside lower-cased heading text, so entries must be lower case and may be part of a
// longer heading, as in "Simple pricing for teams".
constexpr std::string_view kSectionWords[] = {
    "features", "testimonials", "pricing", "faq", "how it works", "get started", "why choose", "what our", "ready to",
};
constexpr std::size_t kTemplateSectionsMin = 4;

// Collection stops at this number, so it must not fall below kEmojiHeadingsMin, or the heading
// finding could never appear.
constexpr std::size_t kEmojiHeadingTexts = 3;
constexpr std::size_t kEmojiHeadingsMin = 2;
constexpr std::size_t kEmojiHeadingChars = 50;

// The main-content scan of the construction pattern.
constexpr std::size_t kMainScanCap = 4096;
constexpr std::size_t kMainChainCap = 32;
// The tagline and hook caps only bound the work. Each has to stay above the minimum it is tested
// against: 3 against 2 here, and 64 against 9 or 11 for the hooks.
constexpr std::size_t kTaglineCap = 3;
constexpr std::size_t kDataHookCap = 64;
constexpr std::size_t kControlsMin = 8;
constexpr std::size_t kTaglinesMin = 2;
constexpr std::size_t kDataHooksMin = 9;          // more than this
constexpr std::size_t kDataHooksMinStaccato = 11; // more than this when the copy is clipped too

bool has_decoration_emoji(std::string_view s) {
  bool found = false;
  text::for_each_char(s, [&](char32_t c) { found = found || is_decoration_emoji(c); });
  return found;
}

// An element of the chain that keeps its descendants out of the main-content scan.
bool excluded_from_main_scan(const Document& doc, NodeId n) {
  static constexpr std::string_view kNames[] = {"pre",    "nav",    "style",  "blockquote", "code",
                                                "script", "footer", "header", "template"};
  std::string_view name = doc.local_name(n);
  for (std::string_view s : kNames)
    if (name == s) return true;
  // The mere presence of hidden excludes the element, whatever its value, while aria-hidden has to
  // be exactly "true".
  if (doc.has_attribute(n, "hidden")) return true;
  auto aria = doc.attribute(n, "aria-hidden");
  return aria && *aria == "true";
}

// Walks from the element itself up to the root, so a button inside a nav is refused however deep
// it sits. Nodes that are not elements use up none of the cap. A chain of 32 elements can pass,
// and a 33rd refuses the element.
bool passes_chain(const Document& doc, NodeId n) {
  std::size_t elements = 0;
  for (NodeId e = n; e != html::kNoNode; e = doc.parent(e)) {
    if (!doc.is_element(e)) continue;
    if (++elements > kMainChainCap) return false;
    if (excluded_from_main_scan(doc, e)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> emoji_heading_texts(const Document& doc) {
  static const html::Selector headings = html::Selector::must("h1, h2, h3, h4, button");
  std::vector<std::string> out;
  headings.for_each_match(doc, [&](NodeId n) {
    std::string t = doc.text_content(n);
    if (has_decoration_emoji(t)) out.push_back(text::collapse_white_space(t));
    // Returning false ends the walk. It stops with the third text found, so callers never learn
    // how many more there are.
    return out.size() < kEmojiHeadingTexts;
  });
  return out;
}

void push_stock_design_evidence(const FamilyContext& ctx) {
  // This local shares its name with the html namespace. html::Selector further down still
  // resolves, because lookup of a name before "::" considers only namespaces, types and templates.
  const std::string& html = ctx.facts.html_lc;
  const Document& doc = ctx.facts.document;
  auto push = [&](std::string_view id, std::string label, std::string detail, int32_t weight) {
    push_evidence(ctx.list, id, EvidenceCategory::stock_design, std::move(label), std::move(detail), weight);
  };

  std::vector<std::string_view> tokens;
  for (std::string_view t : kGradientTokens)
    if (contains(html, t)) tokens.push_back(t);
  if (!tokens.empty()) {
    std::string detail;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i) detail += ", ";
      detail += tokens[i];
    }
    push("purple_gradient", std::string(base::ui_text("Purple/indigo/pink Tailwind gradient")), std::move(detail),
         4 + 2 * static_cast<int32_t>(std::min(tokens.size(), kGradientCountedTokens)));
  }

  // Both classes must occur somewhere in the source, not necessarily on the same element. The
  // glass and blob checks below work the same way.
  if (contains(html, "bg-clip-text") && contains(html, "text-transparent"))
    push("gradient_text", std::string(base::ui_text("Gradient headline text")), "bg-clip-text text-transparent", 6);

  if (contains(html, "backdrop-blur") &&
      (contains(html, "bg-white/10") || contains(html, "bg-white/5") || contains(html, "bg-background/80")))
    push("glass", std::string(base::ui_text("Glassmorphism cards")), std::string(base::ui_text("backdrop-blur with translucent backgrounds")), 4);

  if (contains(html, "animate-pulse") && contains(html, "blur-3xl"))
    push("blob_bg", std::string(base::ui_text("Blurred glowing blob background")), std::string(base::ui_text("blur-3xl + animate-pulse decorations")), 5);

  std::vector<std::string> emoji = emoji_heading_texts(doc);
  if (emoji.size() >= kEmojiHeadingsMin) {
    std::string detail;
    for (std::size_t i = 0; i < emoji.size(); ++i) {
      if (i) detail += " | ";
      detail += truncate_chars(emoji[i], kEmojiHeadingChars);
    }
    push("emoji_headings", std::string(base::ui_text("Emoji-decorated headings and buttons")), std::move(detail), 6);
  }

  static const html::Selector section_headings = html::Selector::must("h1, h2, h3");
  bool found[std::size(kSectionWords)] = {};
  std::size_t found_count = 0;
  section_headings.for_each_match(doc, [&](NodeId n) {
    std::string t = text::to_lower_full(doc.text_content(n));
    for (std::size_t i = 0; i < std::size(kSectionWords); ++i) {
      // A word counts once however many headings repeat it, but one heading can supply several:
      // "Get started with our pricing" gives two.
      if (!found[i] && contains(t, kSectionWords[i])) {
        found[i] = true;
        ++found_count;
      }
    }
    // Once every word is found, further headings cannot change the result.
    return found_count < std::size(kSectionWords);
  });
  if (found_count >= kTemplateSectionsMin) {
    std::string detail;
    // The detail follows the order of the table, not the order of the headings on the page.
    for (std::size_t i = 0; i < std::size(kSectionWords); ++i) {
      if (!found[i]) continue;
      if (!detail.empty()) detail += ", ";
      detail += kSectionWords[i];
    }
    push("template_sections", std::string(base::ui_text("Stock landing-page section sequence")), std::move(detail), 5);
  }
}

// Needs the DOM statistics and a list that push_copy_evidence has already filled. The counts are
// tested first, so the scan of the main content runs only on pages whose structure qualifies.
void push_construction_pattern(const FamilyContext& ctx, const DomStats& stats) {
  const bool staccato = has_evidence(ctx.list, "staccato_copy");
  const uint64_t g = stats.repeated_groups, c = stats.repeated_components;
  // Two ways in. Without clipped copy a page needs 8 regions, 12 headings, 20 components and 3
  // repeated groups. With it, 2 groups are enough, and the second branch accepts smaller pages: 7
  // regions, 10 headings and 12 components pass only there. Truncated statistics never qualify.
  const bool qualifies =
      !stats.truncated && g >= 2 &&
      ((stats.regions >= 8 && stats.headings >= 12 && c >= 20 && (g >= 3 || staccato)) ||
       (stats.regions >= 6 && stats.headings >= 8 && c >= 9 && staccato));
  if (!qualifies) return;

  static const html::Selector main_content = html::Selector::must("main *, [role='main'] *, #main-content *");
  const Document& doc = ctx.facts.document;
  // Sets, so a tagline repeated on many cards or a data attribute present on fifty elements counts
  // once.
  std::set<std::string, std::less<>> taglines;
  std::set<std::string_view, std::less<>> hooks;
  std::size_t controls = 0, matched = 0;
  bool abandoned = false;
  main_content.for_each_match(doc, [&](NodeId n) {
    // Counted before the chain test, so excluded elements use up the cap too. Match 4,097 drops
    // the whole finding, and no result is drawn from partial counts.
    if (++matched > kMainScanCap) {
      abandoned = true;
      return false;
    }
    if (!passes_chain(doc, n)) return true;
    // Only text directly inside the element is read. Taking the full text content would meet the
    // same words again at each ancestor and join separate lines into one.
    for (NodeId child = doc.first_child(n); child != html::kNoNode; child = doc.next_sibling(child)) {
      if (!doc.is_text(child) || taglines.size() >= kTaglineCap) continue;
      std::string_view t = text::trim_white_space(doc.text(child));
      if (is_staccato_line(t)) taglines.emplace(t);
    }
    std::string_view name = doc.local_name(n);
    if (name == "button" || name == "select" || name == "details" || name == "input") ++controls;
    for (const html::Attribute& a : doc.attributes(n)) {
      // The cap ends only this element's attribute loop; controls and taglines are still gathered
      // from the elements that follow.
      if (hooks.size() >= kDataHookCap) break;
      if (a.name.starts_with("data-") && a.name.size() >= 5 && a.name.size() <= 80) hooks.insert(a.name);
    }
    return true;
  });
  if (abandoned) return;
  // Clipped copy eases the structural test above but raises this one. The comparison below is
  // strict, so it takes 10 distinct hooks without it and 12 with it.
  const std::size_t hooks_needed = staccato ? kDataHooksMinStaccato : kDataHooksMin;
  if (controls < kControlsMin || hooks.size() <= hooks_needed || taglines.size() < kTaglinesMin) return;
  push_evidence(ctx.list, "construction_pattern", EvidenceCategory::stock_design,
                "Repeated interactive landing-page scaffold",
                fmt::format("{} repeated component shapes, {} components, {} controls and {} data hooks alongside "
                            "fragment taglines. Indirect pattern; human-built pages can share it.",
                            g, c, controls, hooks.size()),
                18);
}

}  // namespace quorvel::analysis
