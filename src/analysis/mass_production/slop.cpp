/*
 * Weighs the signs that a page was mass-produced and turns them into a score, a level and a label.
 * slop_signals drives it: a quick search of the page text decides whether slop_visible_text has to
 * rebuild the text a reader sees, and chatbot_leftover_phrase then judges the hits there by their
 * surroundings. scan_markup gathers the author, article and ad-slot marks in one pass over the
 * nodes. Each finding becomes an evidence item with a weight, and the sum of the weights gives the
 * score. The phrase matcher and the selectors are function-local statics, built on first use and
 * shared by later calls.
 */
#include "analysis/mass_production/slop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "analysis/builder/copy_evidence.h"
#include "analysis/core/phrase_matcher.h"
#include "analysis/core/score.h"
#include "analysis/core/text_helpers.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "html/selector.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

// Entries are lower case because they are searched in lower-cased text, and phrases with an
// apostrophe are listed in a straight and a curly spelling where both should match. The first two
// entries must keep their places: chatbot_leftover_phrase picks them out by index.
constexpr std::string_view kLeftoverPhrases[] = {
    "as an ai language model",
    "as a large language model",
    "as an ai developed by",
    "i'm sorry, but i can't",
    "i\u2019m sorry, but i can\u2019t",
    "i cannot fulfill this request",
    "i can't assist with that",
    "i can\u2019t assist with that",
    "as of my last knowledge update",
    "as of my knowledge cutoff",
    "my knowledge cutoff",
    "regenerate response",
    "certainly! here's",
    "certainly! here\u2019s",
    "certainly! here is",
    "sure! here's",
    "sure! here\u2019s",
    "here's a revised version",
    "here\u2019s a revised version",
    "i hope this helps!",
    "feel free to let me know if you",
};
// The phrases that count only when the writer goes on to speak ("as an ai language model, i ...").
constexpr std::size_t kSpeakerPhrases = 2;

// "[insert " keeps its trailing space so that it matches any longer slot, such as "[insert name
// here]"; the space is trimmed before the slot is shown. slop_signals compares against the exact
// text "lorem ipsum" when it scores, so a change of that entry has to be made there too.
constexpr std::string_view kTemplateSlots[] = {
    "[insert ", "[your name]", "[company name]", "[product name]", "[your company]", "[city]", "[keyword]",
    "lorem ipsum",
};

// Words right before a phrase that show the page is presenting a chatbot's answer, not leaving one
// behind. They are compared after the white space before the phrase is cut off, so an entry ending
// in a space would never match.
constexpr std::string_view kLeadIns[] = {
    "chatgpt said:", "chatgpt replied:", "chatgpt responded:", "the model replied:", "the answer is:",
    "example response:", "example output:",
};

struct AdNetwork {
  std::string_view needle;
  std::string_view name;
};
// Needles are lower case, as they are looked for in the lower-cased HTML. The order matters: the
// first kAdFrameNetworks rows double as the list for iframe addresses, so a row inserted near the
// top changes which frames count.
constexpr AdNetwork kAdNetworks[] = {
    {"googlesyndication.com", "Google AdSense"},
    {"doubleclick.net", "Google Ad Manager"},
    {"taboola.com", "Taboola"},
    {"outbrain.com", "Outbrain"},
    {"mgid.com", "MGID"},
    {"revcontent.com", "Revcontent"},
    {"adnxs.com", "Xandr"},
    {"ezoic", "Ezoic"},
    {"propellerads", "PropellerAds"},
};
// The networks whose domain in an iframe's src marks an ad slot.
constexpr std::size_t kAdFrameNetworks = 5;

// These must equal the whole trimmed link text, while the paths below may occur anywhere in the
// address: "/team" also accepts "/teams/berlin".
constexpr std::string_view kAboutTexts[] = {"contact",    "company",    "our team", "our story",
                                            "who we are", "contact us", "team"};
constexpr std::string_view kAboutPaths[] = {"/about", "/team", "/our-story", "/company"};
constexpr std::string_view kArticleTypes[] = {"newsarticle", "blogposting", "article"};

constexpr int32_t kChatbotWeight = 45, kTemplateWeight = 25, kNoAuthorWeight = 8;
constexpr int32_t kStockPersonWeight = 4, kStockPeopleMaxWeight = 16;
constexpr double kPhraseRateFloor = 4.0, kPhraseWeightCap = 15.0;

// Only marks that can open a quotation are listed, since the caller tests just the character
// before a phrase.
bool is_quote_mark(char32_t c) { return c == '"' || c == '\'' || c == '`' || c == 0x2018 || c == 0x201C; }

// A true result drops the element with everything inside it from the visible text. Hiding is
// recognised from the element's own attributes alone; rules in a style sheet are not consulted.
bool is_skipped_element(const Document& doc, NodeId n) {
  static constexpr std::string_view kSkipped[] = {"q",      "blockquote", "code",     "pre",      "head",
                                                  "style",  "script",     "noscript", "template", "svg"};
  std::string_view name = doc.local_name(n);
  for (std::string_view s : kSkipped)
    if (name == s) return true;
  if (doc.has_attribute(n, "hidden")) return true;
  if (auto v = doc.attribute(n, "aria-hidden"); v && text::ascii_iequals(*v, "true")) return true;
  if (auto style = doc.attribute(n, "style")) {
    std::string compact;
    // White space is removed first so that "display : none" and "display:none" compare alike.
    text::for_each_char(text::ascii_lower(*style), [&](char32_t c) {
      if (!text::is_white_space(c)) text::append_utf8(compact, c);
    });
    if (contains(compact, "display:none") || contains(compact, "visibility:hidden")) return true;
  }
  return false;
}

// The elements the author, article and ad-slot selectors match, found in one walk. Each selector is
// tried only on elements that pass a cheap necessary condition (a name or an attribute it needs), so the
// walk costs one attribute scan per element.
struct MarkupScan {
  bool author = false;
  bool article = false;
  std::size_t ad_slots = 0;   // at most kSlopElementCountCap
  std::size_t ad_frames = 0;  // iframes whose src names one of the first ad networks
};

// The candidate tests have to stay in step with the selectors: an alternative added to a selector
// without a matching test here would never be tried on the elements it is meant for.
MarkupScan scan_markup(const Document& doc) {
  static const html::Selector author = html::Selector::must(
      "meta[name=author][content], [rel=author], [itemprop=author], [class*=byline], [class*=author], "
      "[id*=author]");
  static const html::Selector article = html::Selector::must("article, meta[property='og:type'][content='article']");
  static const html::Selector ad_slots = html::Selector::must(
      "ins.adsbygoogle, div[id^='div-gpt-ad'], [data-ad-slot], [id^='taboola-'], .OUTBRAIN");
  MarkupScan out;
  for (NodeId n = 0; n < doc.size(); ++n) {
    if (!doc.is_element(n)) continue;
    const std::string_view name = doc.local_name(n);
    bool author_candidate = name == "meta", article_candidate = name == "article" || name == "meta";
    bool ad_candidate = name == "ins";
    for (const html::Attribute& a : doc.attributes(n)) {
      if (a.name == "rel" || a.name == "itemprop") {
        author_candidate = true;
      } else if (a.name == "class") {
        // Class and id values compare exactly, so exact tests are the necessary conditions.
        author_candidate = author_candidate || a.value.find("byline") != std::string_view::npos ||
                           a.value.find("author") != std::string_view::npos;
        ad_candidate = ad_candidate || a.value.find("OUTBRAIN") != std::string_view::npos;
      } else if (a.name == "id") {
        author_candidate = author_candidate || a.value.find("author") != std::string_view::npos;
        ad_candidate = ad_candidate || a.value.starts_with("div-gpt-ad") || a.value.starts_with("taboola-");
      } else if (a.name == "data-ad-slot") {
        ad_candidate = true;
      }
    }
    // Author and article need a single hit, so their selectors are no longer run after the first
    // one; the walk itself goes on because ad slots are counted.
    if (!out.author && author_candidate && author.matches(doc, n)) out.author = true;
    if (!out.article && article_candidate && article.matches(doc, n)) out.article = true;
    if (ad_candidate && out.ad_slots < kSlopElementCountCap && ad_slots.matches(doc, n)) ++out.ad_slots;
    if (name == "iframe") {
      if (auto src = doc.attribute(n, "src")) {
        for (std::size_t i = 0; i < kAdFrameNetworks; ++i) {
          if (contains(*src, kAdNetworks[i].needle)) {
            ++out.ad_frames;
            // One frame counts once, even if its address names several networks.
            break;
          }
        }
      }
    }
  }
  return out;
}

std::string quoted_join(const std::vector<std::string_view>& items, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += '"';
    out += items[i];
    out += '"';
  }
  return out;
}

// Looks at the link text first and the address second. "About us" passes by its beginning, "Our
// Team" by equality after lower-casing, and a link without href is compared as an empty address,
// which holds none of the paths.
bool is_about_link(const Document& doc, NodeId a) {
  std::string link_text = text::to_lower_full(doc.text_content(a));
  std::string_view t = text::trim_white_space(link_text);
  if (t.size() >= 5 && t.starts_with("about")) return true;
  for (std::string_view s : kAboutTexts)
    if (t == s) return true;
  std::string href = text::ascii_lower(doc.attribute(a, "href").value_or(""));
  for (std::string_view p : kAboutPaths)
    if (contains(href, p)) return true;
  return false;
}

// A structured-data type member ("@type":"article" or "@type": "article") for one of the article types,
// tried in table order; the type name must end at its closing quote.
bool has_structured_article_type(std::string_view html_lc) {
  constexpr std::string_view kMember = "\"@type\":";
  for (std::size_t at = find_bytes(html_lc, kMember); at != std::string_view::npos;
       at = find_bytes(html_lc, kMember, at + kMember.size())) {
    std::string_view rest = html_lc.substr(at + kMember.size());
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    // A value that is not a plain string, such as a list of types, is passed over and the search
    // goes on to the next member.
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    // The closing quote keeps a longer name out: "articlesection" begins with "article" but is
    // followed by "s", so it does not count.
    for (std::string_view type : kArticleTypes)
      if (rest.starts_with(type) && rest.substr(type.size()).starts_with('"')) return true;
  }
  return false;
}

}  // namespace

// The space added after each text node keeps words of neighbouring elements apart, and collapsing
// then leaves single spaces, so "<b>Regenerate</b> response" reads "regenerate response" and
// matches the table. A word split between two elements stays split.
std::string slop_visible_text(const Document& doc) {
  std::string raw;
  html::walk(doc, doc.root(), [&](NodeId n) {
    if (doc.is_text(n)) {
      raw += doc.text(n);
      raw += ' ';
      return true;
    }
    return !(doc.is_element(n) && is_skipped_element(doc, n));
  });
  return text::to_lower_full(text::collapse_white_space(raw));
}

// Tries each occurrence in turn and accepts the phrase at the first one that passes every test; a
// rejected occurrence only moves the search on. `visible` must be lower case with white space
// collapsed, as slop_visible_text returns it. Template slots go through the same tests.
bool chatbot_leftover_phrase(std::string_view visible, std::string_view phrase) {
  if (phrase.empty()) return false;
  // Word boundaries matter only on a side where the phrase itself has a letter or digit. "[city]"
  // starts and ends with a bracket, so it is accepted even when glued to a word, as in
  // "in[city]now".
  const bool phrase_starts_word = text::is_letter_or_digit(text::decode_utf8(phrase, 0).cp);
  const bool phrase_ends_word = text::is_letter_or_digit(text::decode_utf8_before(phrase, phrase.size()).cp);
  const bool needs_speaker = phrase == kLeftoverPhrases[0] || phrase == kLeftoverPhrases[1];
  for (std::size_t at = visible.find(phrase); at != std::string_view::npos;
       at = visible.find(phrase, at + phrase.size())) {
    const std::size_t end = at + phrase.size();
    if (at > 0) {
      char32_t before = text::decode_utf8_before(visible, at).cp;
      if (is_quote_mark(before)) continue;
      if (text::is_letter_or_digit(before) && phrase_starts_word) continue;
    }
    if (end < visible.size() && text::is_letter_or_digit(text::decode_utf8(visible, end).cp) && phrase_ends_word)
      continue;
    // Steps back over white space to see what introduces the phrase: in "chatgpt said: regenerate
    // response" the lead becomes "chatgpt said:" and the occurrence is rejected.
    std::string_view lead = visible.substr(0, at);
    while (!lead.empty()) {
      text::Utf8Char c = text::decode_utf8_before(lead, lead.size());
      if (!text::is_white_space(c.cp)) break;
      lead.remove_suffix(c.len);
    }
    if (std::any_of(std::begin(kLeadIns), std::end(kLeadIns), [&](std::string_view l) { return lead.ends_with(l); }))
      continue;
    // Skips separators and then wants a first-person start. "as an ai language model, i cannot"
    // leaves "i cannot" and passes; "as an ai language model improves" leaves "improves", which
    // lacks the space after "i", and fails.
    if (needs_speaker) {
      std::size_t i = end;
      while (i < visible.size()) {
        text::Utf8Char c = text::decode_utf8(visible, i);
        if (!(text::is_white_space(c.cp) || c.cp == ',' || c.cp == '-' || c.cp == ':' || c.cp == ';' || c.cp == 0x2014))
          break;
        i += c.len;
      }
      std::string_view rest = visible.substr(i);
      if (!(rest.starts_with("i ") || rest.starts_with("i'm ") || rest.starts_with("i\u2019m "))) continue;
    }
    return true;
  }
  return false;
}

SlopVerdict slop_signals(const Document& doc, std::string_view html_lc, std::string_view text_lc,
                         double ai_phrases_per_k, uint64_t word_count, uint64_t ai_phrase_hits) {
  SlopVerdict out;
  auto add = [&](std::string_view id, std::string label, std::string detail, int32_t weight) {
    out.signals.push_back(EvidenceItem{std::move(label), std::move(detail), id, EvidenceCategory::mass_produced,
                                       category_display_name(EvidenceCategory::mass_produced), std::nullopt, weight});
  };

  // 1. The visible text, only when some leftover or slot occurs at all. Both tables are searched in one
  // pass: the leftovers first, then the slots.
  static constexpr auto kCandidates = [] {
    // The positions in this joined table are the positions in `occurs`, so leftovers use index i
    // and slots use i plus the number of leftovers.
    std::array<std::string_view, std::size(kLeftoverPhrases) + std::size(kTemplateSlots)> all{};
    std::size_t n = 0;
    for (std::string_view p : kLeftoverPhrases) all[n++] = p;
    for (std::string_view p : kTemplateSlots) all[n++] = p;
    return all;
  }();
  static const PhraseMatcher candidates(kCandidates);
  const std::vector<bool> occurs = candidates.occurring(text_lc);
  const bool any_candidate = std::find(occurs.begin(), occurs.end(), true) != occurs.end();
  // Rebuilding the visible text walks the document, so it is skipped when nothing occurs. The
  // empty string is then never searched, because both loops below test `occurs` first.
  const std::string visible = any_candidate ? slop_visible_text(doc) : std::string();

  // 3. Chatbot leftovers.
  std::vector<std::string_view> leftovers;
  for (std::size_t i = 0; i < std::size(kLeftoverPhrases); ++i)
    if (occurs[i] && chatbot_leftover_phrase(visible, kLeftoverPhrases[i])) leftovers.push_back(kLeftoverPhrases[i]);
  // Counts different phrases, not places, and includes those beyond the three that the detail
  // quotes.
  out.chatbot_leftovers_n = static_cast<uint32_t>(leftovers.size());
  if (!leftovers.empty())
    add("chatbot_leftovers", std::string(base::ui_text("Chatbot reply pasted into the page")), quoted_join(leftovers, 3), kChatbotWeight);

  // 4. Template slots.
  std::vector<std::string_view> slots;
  for (std::size_t i = 0; i < std::size(kTemplateSlots); ++i) {
    std::string_view s = kTemplateSlots[i];
    if (occurs[std::size(kLeftoverPhrases) + i] && chatbot_leftover_phrase(visible, s))
      slots.push_back(text::trim_white_space(s));
  }
  out.template_slots_n = static_cast<uint32_t>(slots.size());
  if (!slots.empty()) {
    std::string detail;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (i) detail += ", ";
      detail += slots[i];
    }
    add("template_slots", std::string(base::ui_text("Template text nobody filled in")), std::move(detail), kTemplateWeight);
  }

  // 5. Stock placeholders.
  const std::vector<std::string_view> labels = stock_placeholder_labels(text_lc);
  out.placeholders_n = static_cast<uint32_t>(labels.size());
  if (!labels.empty()) {
    std::string detail;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) detail += ", ";
      detail += labels[i];
    }
    // Three labels weigh 12; from the fourth on the weight stays at 16.
    int32_t weight = std::min(kStockPersonWeight * static_cast<int32_t>(labels.size()), kStockPeopleMaxWeight);
    add("stock_people", std::string(base::ui_text("Stock placeholder people or contacts")), std::move(detail), weight);
  }

  // 6. Stock AI phrasing.
  if (word_count >= kSlopPhraseMinWords && ai_phrase_hits >= 3 && ai_phrases_per_k >= kPhraseRateFloor) {
    // The weight grows with the rate: 4 per 1k gives 8, and from 11 per 1k on it stays at 15.
    add("ai_phrases", std::string(base::ui_text("LLM-style phrasing throughout")),
        fmt::format("{} stock phrases ({:.1f} per 1k words)", ai_phrase_hits, ai_phrases_per_k),
        percent_round(std::min(ai_phrases_per_k + 4.0, kPhraseWeightCap)));
  }

  // 7. Author presence.
  const MarkupScan markup = scan_markup(doc);
  static const html::Selector links = html::Selector::must("a");
  if (markup.author) {
    out.has_author = true;
  } else {
    // Links are read only when the markup names no author. The callback returns false to stop,
    // either at the first about link or once kSlopAuthorLinkScan links have been tried.
    std::size_t scanned = 0;
    links.for_each_match(doc, [&](NodeId a) {
      if (is_about_link(doc, a)) {
        out.has_author = true;
        return false;
      }
      return ++scanned < kSlopAuthorLinkScan;
    });
  }
  // The search through the whole HTML comes last, so it runs only for a long page without an
  // author whose markup does not already mark it as an article.
  if (!out.has_author && word_count >= kSlopArticleMinWords &&
      (markup.article || has_structured_article_type(html_lc))) {
    add("no_author", std::string(base::ui_text("Long article with no author or about page")),
        fmt::format("{} words, no byline or about link", word_count), kNoAuthorWeight);
  }

  // 8. Ad density.
  std::size_t slot_count = markup.ad_slots + markup.ad_frames;
  std::vector<std::string_view> networks;
  // Looks in the whole HTML, so a network named in a script address counts even if no slot was
  // found.
  for (const AdNetwork& n : kAdNetworks)
    if (contains(html_lc, n.needle)) networks.push_back(n.name);
  out.ad_slots = static_cast<uint32_t>(slot_count);
  out.ad_networks = static_cast<uint32_t>(networks.size());
  if (out.ad_slots >= 4 || out.ad_networks >= 3) {
    std::string names;
    for (std::size_t i = 0; i < networks.size(); ++i) {
      if (i) names += ", ";
      names += networks[i];
    }
    // Reached when four or more slots are present but none of the listed networks is.
    if (names.empty()) names = "no named network";
    // Either count can raise the weight: 5 slots with 4 networks weigh 20, while 5 slots with 2
    // networks weigh 10.
    add("ad_density", std::string(base::ui_text("Page built around ad slots")), fmt::format("{} ad slots; {}", out.ad_slots, names),
        out.ad_slots >= 8 || out.ad_networks >= 4 ? 20 : 10);
  }

  // 9. Score, level and label.
  std::stable_sort(out.signals.begin(), out.signals.end(),
                   [](const EvidenceItem& a, const EvidenceItem& b) { return a.weight > b.weight; });
  int64_t sum = 0;
  for (const EvidenceItem& s : out.signals) sum += s.weight;
  uint8_t score = out.signals.empty() ? 0 : weight_to_score(sum);
  // A lone "lorem ipsum" (with the stock names that come with it) marks an unfilled template, not
  // mass-produced writing: it weighs like the soft findings.
  const bool lorem_only = slots.size() == 1 && slots.front() == "lorem ipsum";
  // The emptiness test is needed because all_of is true for an empty list. Stock people are soft
  // only beside a lone "lorem ipsum"; without it, or together with a finding such as ad density,
  // the full score applies.
  const bool only_soft = !out.signals.empty() && std::all_of(out.signals.begin(), out.signals.end(), [&](const EvidenceItem& s) {
    return s.id == "no_author" || s.id == "ai_phrases" ||
           (lorem_only && (s.id == "template_slots" || s.id == "stock_people"));
  });
  if (only_soft) {
    // 39 is one below the threshold of level 1, so soft findings stay listed as signals and keep
    // some score but cannot raise the level or the label.
    out.score = std::min<uint8_t>(score, 39);
    out.level = 0;
    out.label = kNoSlopLabel;
  } else {
    out.score = score;
    out.level = score >= 70 ? 2 : score >= 40 ? 1 : 0;
    out.label = out.level == 2 ? kLikelySlopLabel : out.level == 1 ? kSomeSlopLabel : kNoSlopLabel;
  }
  return out;
}

// Collects the network names and the phrase tables, without the ad needles. The views point at
// string literals, so they stay valid after the call.
std::vector<std::string_view> slop_table_texts() {
  std::vector<std::string_view> out;
  for (const AdNetwork& a : kAdNetworks) out.push_back(a.name);
  for (auto group : {std::span<const std::string_view>(kLeftoverPhrases), std::span<const std::string_view>(kTemplateSlots),
                     std::span<const std::string_view>(kLeadIns)})
    out.insert(out.end(), group.begin(), group.end());
  return out;
}

}  // namespace quorvel::analysis
