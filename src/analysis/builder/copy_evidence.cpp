// Copy and placeholder evidence: stock marketing phrases, heavy em-dash use, emoji bullets, clipped
// fragment taglines, lorem ipsum, stock placeholder people and contacts, and links that go nowhere.
#include "analysis/builder/copy_evidence.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "analysis/builder/evidence_families.h"
#include "analysis/core/phrase_matcher.h"
#include "analysis/core/score.h"
#include "analysis/core/text_helpers.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::analysis {

namespace {

// Entries must stay lower case, because callers search lower-cased page text. An entry's index is
// also its slot in PhraseCounts, so a reordered table changes what each slot means. Both
// apostrophe forms are listed where a phrase has one, since the text is compared as it stands.
constexpr std::string_view kAiPhrases[kAiPhraseCount] = {
    "elevate your",         "unlock the power",   "unlock your",        "harness the power",
    "seamless",             "seamlessly",         "revolutionize",      "revolutionizing",
    "empower",              "cutting-edge",       "in today's fast-paced", "in today\u2019s fast-paced",
    "delve",                "game-changer",       "game changer",       "transform your",
    "unleash",              "next-level",         "effortlessly",       "supercharge",
    "streamline",           "your journey",       "tapestry",           "look no further",
    "whether you're",       "whether you\u2019re", "take your",         "to the next level",
    "built for the future", "ai-powered",         "powered by ai",      "all-in-one",
    "like never before",    "at your fingertips", "designed to help",   "say goodbye to",
    "stunning",             "intuitive",          "robust",             "leverage",
};
// These are positions in kAiPhrases and must move with the two entries, or the overlap rule in
// push_copy_evidence compares unrelated phrases.
constexpr std::size_t kSeamless = 4, kSeamlessly = 5;

// Needles are lower case because they are searched for in lower-cased text. Rows that share a
// label must stay next to each other, as stock_placeholder_labels compares a label only with the
// last one it added.
struct PlaceholderRow {
  std::string_view needle;
  std::string_view label;
};
// Row 12 is the documentation domain RFC 2606 reserves.
constexpr PlaceholderRow kPlaceholderRows[] = {
    {"john doe", "\"John Doe\""},
    {"jane doe", "\"Jane Doe\""},
    {"jane smith", "\"Jane Smith\""},
    {"sarah johnson", "\"Sarah Johnson\""},
    {"michael chen", "\"Michael Chen\""},
    {"emily rodriguez", "\"Emily Rodriguez\""},
    {"acme inc", "\"Acme Inc\""},
    {"acme corp", "\"Acme Corp\""},
    {"(555)", "\"555\""},
    {"555-", "\"555\""},
    {"123 main st", "\"123 Main St\""},
    {"@example.com", "\"@example.com\""},
    {"your company", "\"Your Company\""},
    {"yourcompany", "\"yourcompany\""},
    {"your-domain", "\"your-domain\""},
};

// Below this word count one or two hits would already give a huge rate: a single phrase in 20
// words is 50 per thousand.
constexpr uint64_t kCopyMinWords = 40;
// Shared by the phrase and em-dash findings, in hits per thousand words. Three hits in 750 words
// reach 4.0, while three in 1,000 give 3.0 and stay out.
constexpr double kRateFloor = 4.0;
constexpr double kPhraseWeightCap = 22.0;
constexpr std::size_t kListedPhrases = 6;
constexpr std::size_t kEmojiLinesMin = 4;
constexpr std::size_t kStaccatoLinesMin = 3;
constexpr std::size_t kStaccatoListed = 3;
constexpr std::size_t kStaccatoQuoteChars = 40;
constexpr std::size_t kStaccatoMaxChars = 80;
constexpr std::size_t kDeadLinksMin = 8;
// Three points a label up to twelve, so the weight stops growing at the fourth label: two labels
// give 6, and four or seven give 12.
constexpr int32_t kPlaceholderWeight = 3, kPlaceholderMaxWeight = 12;

// The page text's lines: split at line feeds, a carriage return before a line feed dropped with it, no
// empty last line after a final line feed.
template <typename Fn>
void for_each_line(std::string_view s, Fn&& fn) {
  // For "a\n\nb\n" the callback sees "a", "" and "b". Empty lines in the middle are passed on, and
  // callers have to cope with them.
  while (!s.empty()) {
    std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    // A carriage return at the very end of the text, with no line feed after it, stays part of the
    // line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
}

std::string_view skip_leading_white_space(std::string_view s) {
  while (!s.empty()) {
    // Decoding whole characters lets white space outside ASCII be skipped too, and the loop
    // advances by the decoded length, never into the middle of a sequence.
    text::Utf8Char c = text::decode_utf8(s, 0);
    if (!text::is_white_space(c.cp)) break;
    s.remove_prefix(c.len);
  }
  return s;
}

// Digits, commas, hyphens and symbols fail here, so "Save 50%." or "Real-time." is no tagline
// fragment. Both the straight and the curly apostrophe pass. No letter lies between ASCII and
// U+00AA, so the property lookup is needed only from there on.
bool staccato_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '\'' || c == 0x2019 ||
         (c >= 0xAA && text::is_alphabetic(c));
}

// Takes one trimmed fragment with its end mark still on. "Build faster." has two words, the body
// "Build faster" of 12 characters and a capital first letter, so it passes. "Go." fails because
// its body has only two characters.
bool staccato_fragment(std::string_view fragment) {
  std::size_t words = text::split_white_space(fragment).size();
  if (words < 1 || words > 3) return false;
  std::string_view body = fragment;
  while (!body.empty() && (body.back() == '.' || body.back() == '!')) body.remove_suffix(1);
  // This must come before the next test: a fragment of bare punctuation, such as the extra dots of
  // an ellipsis, leaves an empty body with no first character to decode.
  if (text::char_count(body) < 3) return false;
  if (!text::is_uppercase(text::decode_utf8(body, 0).cp)) return false;
  bool ok = true;
  // The callback cannot stop the walk, so ok latches: once one character fails, it stays false.
  text::for_each_char(body, [&](char32_t c) { ok = ok && staccato_char(c); });
  return ok;
}

}  // namespace

std::span<const std::string_view> ai_phrases() { return kAiPhrases; }

// The matcher is built once, on the first call, and reused. The counts depend on it reporting the
// matches of any one phrase from left to right, because next_start only looks back at the match
// before.
PhraseCounts count_ai_phrases(std::string_view haystack) {
  static const PhraseMatcher matcher(kAiPhrases);
  PhraseCounts counts{};
  // Each phrase counts the way repeated searches would: an occurrence starting inside the one before
  // it is skipped, whether or not that one stood as whole words.
  std::array<std::size_t, kAiPhraseCount> next_start{};
  matcher.for_each_match(haystack, [&](std::size_t i, std::size_t at) {
    if (at < next_start[i]) return;
    // This moves even when the match then fails the word test. An 8-byte phrase found at 10 blocks
    // its own matches before 18, but leaves other phrases alone.
    next_start[i] = at + kAiPhrases[i].size();
    if (is_word_bounded(haystack, at, kAiPhrases[i].size())) ++counts[i];
  });
  return counts;
}

// Needles count wherever they occur, with no whole-word test like the one in count_ai_phrases.
std::vector<std::string_view> stock_placeholder_labels(std::string_view text_lc) {
  // The needle array is derived from the rows in the same order, so found[i] below belongs to row
  // i and the two cannot drift apart.
  static constexpr auto kNeedles = [] {
    std::array<std::string_view, std::size(kPlaceholderRows)> needles{};
    for (std::size_t i = 0; i < needles.size(); ++i) needles[i] = kPlaceholderRows[i].needle;
    return needles;
  }();
  static const PhraseMatcher matcher(kNeedles);
  const std::vector<bool> found = matcher.occurring(text_lc);
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < std::size(kPlaceholderRows); ++i) {
    if (!found[i]) continue;
    // "(555) 555-0100" hits two rows with one label. Without this check it would count twice and
    // add three more points to the placeholder weight.
    if (!out.empty() && out.back() == kPlaceholderRows[i].label) continue;
    out.push_back(kPlaceholderRows[i].label);
  }
  return out;
}

bool is_decoration_emoji(char32_t cp) {
  // The second range takes in check marks and dingbats, such as U+2705, so check-mark lists count
  // as emoji. Plain bullets (U+2022) and arrows (U+2192) lie outside all three.
  return (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x1F000 && cp <= 0x1F2FF);
}

bool is_staccato_line(std::string_view line) {
  // The end mark is required because the loop below closes a fragment only at "." or "!". Text
  // after the last mark would otherwise be left out unnoticed.
  if (line.empty() || !(line.back() == '.' || line.back() == '!')) return false;
  if (text::char_count(line) > kStaccatoMaxChars) return false;
  std::vector<std::string_view> fragments;
  std::size_t start = 0;
  // Stepping by bytes works on UTF-8, since neither mark's byte value can occur inside a
  // multi-byte character.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '.' && line[i] != '!') continue;
    std::string_view f = text::trim_white_space(line.substr(start, i + 1 - start));
    if (!f.empty()) fragments.push_back(f);
    start = i + 1;
  }
  // "Build faster." alone is an ordinary short sentence. It takes at least two fragments, and then
  // every one must pass, so one long sentence among them rules out the line.
  if (fragments.size() < 2) return false;
  return std::all_of(fragments.begin(), fragments.end(), staccato_fragment);
}

// Must run before push_construction_pattern, which looks for staccato_copy in the same evidence
// list and picks its thresholds by it.
PhraseCounts push_copy_evidence(const FamilyContext& ctx) {
  const PageFacts& f = ctx.facts;
  const std::string_view haystack = f.latin_text ? std::string_view(f.text_lc) : std::string_view();
  const PhraseCounts counts = count_ai_phrases(haystack);
  auto push = [&](std::string_view id, EvidenceCategory category, std::string label, std::string detail,
                  int32_t weight) { push_evidence(ctx.list, id, category, std::move(label), std::move(detail), weight); };

  // The four style findings need Latin text of enough words. The lorem, placeholder and dead-link
  // checks further down run on any page, however short.
  if (f.latin_text && f.word_count >= kCopyMinWords) {
    // ai_phrases: "seamless" inside the count of "seamlessly" is not a phrase of its own.
    struct Hit {
      std::size_t phrase;
      uint32_t count;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < kAiPhraseCount; ++i) {
      if (counts[i] == 0) continue;
      // With 2 of "seamless" and 3 of "seamlessly" only the 3 are kept. With 4 and 3 both stay,
      // and the total takes all 7. The counts returned to the caller are not changed by this.
      if (i == kSeamless && counts[kSeamlessly] > 0 && counts[kSeamless] <= counts[kSeamlessly]) continue;
      hits.push_back(Hit{i, counts[i]});
    }
    uint64_t total = 0;
    for (const Hit& h : hits) total += h.count;
    const double rate = per_thousand_words(total, f.word_count);
    // Both tests are needed: the minimum of three stops a short page from qualifying on one
    // phrase, and the rate stops a long page from qualifying on a few scattered ones.
    if (total >= 3 && rate >= kRateFloor) {
      // A stable sort keeps phrases with equal counts in table order, so the same page gives the
      // same detail text. The list is then cut at six, while the total in the message still covers
      // all the hits.
      std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.count > b.count; });
      std::string listed;
      for (std::size_t i = 0; i < hits.size() && i < kListedPhrases; ++i) {
        if (i) listed += ", ";
        listed += fmt::format("\"{}\" x{}", kAiPhrases[hits[i].phrase], hits[i].count);
      }
      push("ai_phrases", EvidenceCategory::ai_style_copy, std::string(base::ui_text("LLM-flavoured marketing phrases")),
           fmt::format("{} hits ({:.1f} per 1k words): {}", total, rate, listed),
           percent_round(std::min(rate + 4.0, kPhraseWeightCap)));
    }

    const std::size_t dashes = count_em_dashes(f.text);
    const double dash_rate = per_thousand_words(dashes, f.word_count);
    if (dashes >= 3 && dash_rate >= kRateFloor)
      push("em_dashes", EvidenceCategory::ai_style_copy, std::string(base::ui_text("Heavy em-dash use")),
           fmt::format("{} em dashes ({:.1f} per 1k words)", dashes, dash_rate), 5);

    std::size_t emoji_lines = 0;
    for_each_line(f.text, [&](std::string_view line) {
      std::string_view rest = skip_leading_white_space(line);
      // Only the first character after the indent is tested, and a line counts once. An emoji
      // later in the line, or after a bullet sign, is ignored.
      if (!rest.empty() && is_decoration_emoji(text::decode_utf8(rest, 0).cp)) ++emoji_lines;
    });
    if (emoji_lines >= kEmojiLinesMin)
      push("emoji_bullets", EvidenceCategory::ai_style_copy, std::string(base::ui_text("Lines that start with emoji")),
           fmt::format("{} lines", emoji_lines), 5);

    std::size_t staccato = 0;
    std::string examples;
    for_each_line(f.text, [&](std::string_view line) {
      std::string_view t = text::trim_white_space(line);
      // This leaves the callback for one line only; the walk goes on with the next.
      if (!is_staccato_line(t)) return;
      // Quoting stops after three examples, but the count goes on, so the message can say "7 lines
      // like" and show three.
      if (staccato < kStaccatoListed) {
        if (staccato) examples += ", ";
        examples += '"';
        examples += truncate_chars(t, kStaccatoQuoteChars);
        examples += '"';
      }
      ++staccato;
    });
    if (staccato >= kStaccatoLinesMin)
      push("staccato_copy", EvidenceCategory::ai_style_copy, std::string(base::ui_text("Clipped fragment taglines")),
           fmt::format("{} lines like {}", staccato, examples), 4);
  }

  // The source is searched as well as the visible text, which also finds filler in attributes and
  // comments.
  if (contains(f.text_lc, "lorem ipsum") || contains(f.html_lc, "lorem ipsum"))
    push("lorem", EvidenceCategory::placeholder_content, std::string(base::ui_text("Lorem ipsum filler")), "Found \"lorem ipsum\" in page source", 10);

  const std::vector<std::string_view> labels = stock_placeholder_labels(f.text_lc);
  if (!labels.empty()) {
    std::string detail;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) detail += ", ";
      detail += labels[i];
    }
    push("placeholders", EvidenceCategory::placeholder_content, std::string(base::ui_text("Stock placeholder people, companies or contacts")),
         std::move(detail), std::min(kPlaceholderWeight * static_cast<int32_t>(labels.size()), kPlaceholderMaxWeight));
  }

  // An exact match on the lower-cased source: links such as href="#top" do not count, nor does a
  // single-quoted "#".
  const std::size_t dead = count_occurrences(f.html_lc, "href=\"#\"");
  if (dead >= kDeadLinksMin)
    push("dead_links", EvidenceCategory::placeholder_content, std::string(base::ui_text("Many dead href=\"#\" links")),
         fmt::format("{} links point to #", dead), 5);
  return counts;
}

}  // namespace quorvel::analysis
