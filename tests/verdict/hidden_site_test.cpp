// The hidden-site test: its rules in order of precedence, and hide_by_verdict's thresholds.
#include <gtest/gtest.h>

#include <functional>

#include "verdict/hidden_site.h"

namespace quorvel::verdict {
namespace {

using app::AiFilterLevel;

// Fills only the four fields the rules are tested on here and leaves the content flags at their
// defaults. The kind matters: with indirect evidence, "site" is not hidden at Evidence, while
// "ai_service" and "correction" are.
SiteVerdict site(VerdictLevel level, uint8_t score, EvidenceKind evidence, std::string kind = "site") {
  SiteVerdict v;
  v.kind = std::move(kind);
  v.level = level;
  v.score = score;
  v.evidence = evidence;
  return v;
}

// Level and evidence are fixed, so two content rows can differ only by score or by the declared
// flag. That lets 84 against 85 pin a threshold.
SiteVerdict content(uint8_t score, bool declared = false) {
  SiteVerdict v = site(VerdictLevel::likely_ai, score, EvidenceKind::indirect, "content");
  v.has_content = true;
  v.declared_content = declared;
  return v;
}

// Owns all the state that is_hidden_ai_site reads. A default World must leave blocking on, because
// the rows that expect true never switch it on.
struct World {
  app::Settings settings;
  VerdictMemory memory;
  SiteRuleHosts rules;
  verdict::CorrectionIndex corrections;
  std::unordered_set<std::string> revealed;
  bool hidden(std::string_view url) const {
    // The braces are filled by position, so this order has to follow the parameter type's own.
    return is_hidden_ai_site({settings, memory, rules, corrections, revealed}, url);
  }
};

TEST(HiddenSite, RulesApplyInOrder) {
  // A fingerprint at 90 is strong enough to hide, so a false result for ai.example comes from a
  // rule that ran earlier and not from a weak verdict.
  const auto likely_print = site(VerdictLevel::likely_ai, 90, EvidenceKind::fingerprint);
  struct Case {
    const char* name;
    const char* url;
    // Runs on a World that already remembers ai.example, so it may add to that memory or overwrite
    // it.
    std::function<void(World&)> set;
    bool hidden;
  };
  const Case cases[] = {
      {"a remembered AI host", "https://ai.example/x", [](World&) {}, true},
      {"block_ai off hides nothing, not even a corrected host", "https://ai.example/x",
       [](World& w) {
         // Both values are set because they disagree: if the correction were read first, the host
         // would be hidden.
         w.settings.block_ai = false;
         w.corrections.hosts["ai.example"].ai_built = true;
       },
       false},
      {"an address without a host", "about:blank", [](World&) {}, false},
      {"a host revealed on a search page", "https://ai.example/x",
       [](World& w) { w.revealed.insert("ai.example"); }, false},
      {"corrected as not AI-built, even a known AI service", "https://chatgpt.com/",
       [](World& w) { w.corrections.hosts["chatgpt.com"].ai_built = false; }, false},
      {"always_show comes before the AI-built correction", "https://plain.example/",
       [](World& w) {
         w.rules.always_show.insert("plain.example");
         w.corrections.hosts["plain.example"].ai_built = true;
       },
       false},
      {"corrected as AI-built", "https://plain.example/",
       [](World& w) { w.corrections.hosts["plain.example"].ai_built = true; }, true},
      {"the host verdict decides before the page's", "https://ai.example/x",
       [](World& w) {
         // This replaces the seeded host verdict. The page verdict below would hide the address,
         // so false proves it is not consulted once the host has a verdict.
         w.memory.host_verdicts["ai.example"] = site(VerdictLevel::unlikely_ai, 5, EvidenceKind::indirect);
         w.memory.url_verdicts["https://ai.example/x"] = site(VerdictLevel::likely_ai, 90, EvidenceKind::fingerprint);
       },
       false},
      {"the page verdict of exactly that address", "https://page.example/a?b",
       [](World& w) {
         // The key keeps its query, and the lookup uses the address as given.
         w.memory.url_verdicts["https://page.example/a?b"] = site(VerdictLevel::likely_ai, 90, EvidenceKind::fingerprint);
       },
       true},
      {"an address with a fragment misses the page verdict", "https://page.example/a#b",
       [](World& w) {
         // Stored without the fragment while the lookup carries #b. The two strings differ, so
         // nothing is found.
         w.memory.url_verdicts["https://page.example/a"] = site(VerdictLevel::likely_ai, 90, EvidenceKind::fingerprint);
       },
       false},
      {"a known AI service without any memory", "https://chatgpt.com/c/1", [](World&) {}, true},
      {"an unknown host", "https://plain.example/", [](World&) {}, false},
  };
  for (const Case& c : cases) {
    World w;
    // Seeded afresh for every case and before set, so no row sees what another one changed.
    w.memory.host_verdicts["ai.example"] = likely_print;
    c.set(w);
    EXPECT_EQ(w.hidden(c.url), c.hidden) << c.name;
  }
}

TEST(HideByVerdict, ThresholdsByFilterLevel) {
  using L = AiFilterLevel;
  struct Case {
    const char* name;
    SiteVerdict verdict;
    // Expected results at Evidence, Likely and Possible, from strictest to loosest. A row that is
    // true at one level stays true at the looser ones.
    bool evidence, likely, possible;
  };
  // Rows sit on both sides of each limit: 39 and 40 for possibly_ai, 59 and 60 for content at
  // Possible, 84 and 85 for content at Likely. A fingerprint does not lift possibly_ai above
  // Possible, and declared content passes every level even with a score of 10.
  const Case cases[] = {
      {"likely, indirect, 75", site(VerdictLevel::likely_ai, 75, EvidenceKind::indirect), false, true, true},
      {"likely, fingerprint", site(VerdictLevel::likely_ai, 75, EvidenceKind::fingerprint), true, true, true},
      {"known AI service", site(VerdictLevel::likely_ai, 100, EvidenceKind::indirect, "ai_service"), true, true, true},
      {"a correction", site(VerdictLevel::likely_ai, 70, EvidenceKind::indirect, "correction"), true, true, true},
      {"possibly 55", site(VerdictLevel::possibly_ai, 55, EvidenceKind::indirect), false, false, true},
      {"possibly 40", site(VerdictLevel::possibly_ai, 40, EvidenceKind::fingerprint), false, false, true},
      {"possibly 39", site(VerdictLevel::possibly_ai, 39, EvidenceKind::fingerprint), false, false, false},
      {"content 84", content(84), false, false, true},
      {"content 85", content(85), false, true, true},
      {"content 59", content(59), false, false, false},
      {"content 60", content(60), false, false, true},
      {"declared content", content(10, true), true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hide_by_verdict(true, L::Evidence, c.verdict), c.evidence) << c.name << " at evidence";
    EXPECT_EQ(hide_by_verdict(true, L::Likely, c.verdict), c.likely) << c.name << " at likely";
    EXPECT_EQ(hide_by_verdict(true, L::Possible, c.verdict), c.possible) << c.name << " at possible";
  }
  // Content verdicts count only while the content filter is on.
  EXPECT_FALSE(hide_by_verdict(false, L::Possible, content(100, true)));
  // The same flag is off here, yet a site verdict still hides, so the flag governs content
  // verdicts alone.
  EXPECT_TRUE(hide_by_verdict(false, L::Evidence, site(VerdictLevel::likely_ai, 75, EvidenceKind::fingerprint)));
}

TEST(HostCorrectionsLookup, AnUnknownHostHasNoCorrections) {
  verdict::CorrectionIndex index;
  // Another host is in the index, so the empty result for b.example comes from a missed key and
  // not from an empty index.
  index.hosts["a.example"].slop = false;
  HostCorrections none = host_corrections(index, "b.example");
  EXPECT_FALSE(none.ai_built || none.slop || none.spoof);
  EXPECT_EQ(host_corrections(index, "a.example").slop, false);
}

}  // namespace
}  // namespace quorvel::verdict
