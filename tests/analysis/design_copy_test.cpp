#include <gtest/gtest.h>

#include "analysis/builder/copy_evidence.h"
#include "analysis/builder/evidence_families.h"
#include "family_case.h"
#include "text/unicode.h"

namespace quorvel::analysis::testing {
namespace {

std::string filler(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "plain ";
  return out;
}

// A page whose visible text is `text`, padded with plain words to `words` words in all.
Page copy_page(const std::string& content, int words) {
  Page p{doc("", "")};
  int own = static_cast<int>(text::count_words(content));
  p.text = content + "\n" + filler(std::max(0, words - own));
  return p;
}

std::string headings(std::initializer_list<const char*> texts, const char* tag = "h2") {
  std::string out;
  for (const char* t : texts) out += std::string("<") + tag + ">" + t + "</" + tag + ">";
  return out;
}

class StockDesign : public ::testing::TestWithParam<FamilyCase> {};
TEST_P(StockDesign, FiresOnlyWhereItShould) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StockDesign,
    ::testing::Values(
        FamilyCase{"two gradient tokens", {doc("", "<div class=\"from-purple-600 to-pink-500\"></div>")},
                   "purple_gradient", true, 8, "from-purple-, to-pink-", ""},
        FamilyCase{"all nine tokens weigh twelve",
                   {doc("", "<i class=\"from-purple-1 from-indigo-1 from-violet-1 from-fuchsia-1 via-purple-1 "
                            "via-pink-1 to-pink-1 to-purple-1 to-violet-1\"></i>")},
                   "purple_gradient", true, 12},
        FamilyCase{"clip without transparent text", {doc("", "<h1 class=\"bg-clip-text\"></h1>")}, "gradient_text",
                   false},
        FamilyCase{"gradient text", {doc("", "<h1 class=\"bg-clip-text text-transparent\"></h1>")}, "gradient_text",
                   true, 6},
        FamilyCase{"blur with a solid-ish background", {doc("", "<div class=\"backdrop-blur bg-white/20\"></div>")},
                   "glass", false},
        FamilyCase{"glass", {doc("", "<div class=\"backdrop-blur-md bg-background/80\"></div>")}, "glass", true, 4},
        FamilyCase{"blob", {doc("", "<div class=\"blur-3xl animate-pulse\"></div>")}, "blob_bg", true, 5},
        FamilyCase{"one emoji heading", {doc("", "<h2>\U0001F680 Launch</h2>")}, "emoji_headings", false},
        FamilyCase{"two emoji headings", {doc("", "<h2>\U0001F680  Launch\n fast</h2><button>Go \u2728</button>")},
                   "emoji_headings", true, 6, "\U0001F680 Launch fast | Go \u2728"},
        FamilyCase{"only three emoji headings listed, cut to fifty",
                   {doc("", "<h1>\U0001F680 " + std::string(60, 'a') + "</h1><h2>\u2600 b</h2><h3>\u2600 c</h3><h4>\u2600 d</h4>")},
                   "emoji_headings", true, 6,
                   "\U0001F680 " + std::string(48, 'a') + "\u2026 | \u2600 b | \u2600 c"},
        FamilyCase{"four section words in any case",
                   {doc("", headings({"Our FEATURES", "Pricing", "FAQ", "Get Started today"}))}, "template_sections",
                   true, 5, "features, pricing, faq, get started"},
        FamilyCase{"three section words", {doc("", headings({"Features", "Pricing", "Frequently asked questions"}))},
                   "template_sections", false}),
    case_name);

class CopyEvidence : public ::testing::TestWithParam<FamilyCase> {};
TEST_P(CopyEvidence, FiresOnlyWhereItShould) { check_case(GetParam()); }

const std::string kStaccato = "Build faster. Ship smarter.\nFast. Simple. Secure.\nDream big. Start now!\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyEvidence,
    ::testing::Values(
        FamilyCase{"phrases at rate six", copy_page("seamless and seamless but stunning", 500), "ai_phrases", true,
                   10, "3 hits (6.0 per 1k words): \"seamless\" x2, \"stunning\" x1", ""},
        FamilyCase{"phrases below rate four", copy_page("robust robust robust robust robust", 2000), "ai_phrases",
                   false},
        FamilyCase{"phrase weight capped at 22", copy_page("robust delve stunning", 60), "ai_phrases", true, 22},
        FamilyCase{"phrases at rate exactly four", copy_page("robust robust robust", 750), "ai_phrases", true, 8,
                   "3 hits (4.0 per 1k words): \"robust\" x3"},
        FamilyCase{"two phrase hits", copy_page("robust robust", 60), "ai_phrases", false},
        FamilyCase{"forty words are enough", copy_page("robust robust robust", 40), "ai_phrases", true, 22},
        FamilyCase{"seamless inside seamlessly", copy_page("seamlessly seamlessly seamlessly seamless seamless", 100),
                   "ai_phrases", true, std::nullopt, "3 hits (30.0 per 1k words): \"seamlessly\" x3"},
        FamilyCase{"seamless as often as seamlessly",
                   copy_page("seamlessly seamlessly seamlessly seamless seamless seamless", 100), "ai_phrases", true,
                   std::nullopt, "3 hits (30.0 per 1k words): \"seamlessly\" x3"},
        FamilyCase{"seamless more often than seamlessly",
                   copy_page("seamless seamless seamless seamless seamlessly", 100), "ai_phrases", true, std::nullopt,
                   "5 hits (50.0 per 1k words): \"seamless\" x4, \"seamlessly\" x1"},
        FamilyCase{"word boundaries", copy_page("delved empowering delved empowering AI-Powered", 100), "ai_phrases",
                   false},
        FamilyCase{"only six phrases listed",
                   copy_page("robust robust delve stunning intuitive leverage unleash supercharge", 100), "ai_phrases",
                   true, std::nullopt,
                   "8 hits (80.0 per 1k words): \"robust\" x2, \"delve\" x1, \"unleash\" x1, \"supercharge\" x1, "
                   "\"stunning\" x1, \"intuitive\" x1"},
        FamilyCase{"39 words silence the copy families", copy_page("robust robust robust \u2014 \u2014 \u2014", 39),
                   "ai_phrases", false},
        FamilyCase{"three dashes in 1,000 words", copy_page("a \u2014 b \u2014 c \u2014", 1000), "em_dashes", false},
        FamilyCase{"three dashes in 700 words", copy_page("a \u2014 b \u2014 c \u2014", 700), "em_dashes", true, 5,
                   "3 em dashes (4.3 per 1k words)"},
        FamilyCase{"three dashes in 750 words", copy_page("a \u2014 b \u2014 c \u2014", 750), "em_dashes", true, 5,
                   "3 em dashes (4.0 per 1k words)"},
        FamilyCase{"two dashes", copy_page("a \u2014 b \u2014", 60), "em_dashes", false},
        FamilyCase{"emoji lines", copy_page("  \U0001F680 one\n\u2714 two\n\u2600 three\n\U0001F31F four", 60),
                   "emoji_bullets", true, 5, "4 lines"},
        FamilyCase{"three emoji lines", copy_page("\U0001F680 one\n\u2714 two\n\u2600 three", 60), "emoji_bullets",
                   false},
        FamilyCase{"two staccato lines", copy_page("Build faster. Ship smarter.\nFast. Simple. Secure.\n", 60),
                   "staccato_copy", false},
        FamilyCase{"staccato lines", copy_page(kStaccato, 60), "staccato_copy", true, 4,
                   "3 lines like \"Build faster. Ship smarter.\", \"Fast. Simple. Secure.\", \"Dream big. Start now!\""},
        FamilyCase{"lorem in a comment", {doc("", "<!-- Lorem Ipsum dolor -->")}, "lorem", true, 10},
        FamilyCase{"555 rows give one label", {doc("", "<p>Call (555) 555-0100</p>")}, "placeholders", true, 3,
                   "\"555\""},
        FamilyCase{"placeholders weigh three each up to twelve",
                   {doc("", "<p>John Doe, Jane Doe, Acme Inc, 123 Main St, hi@example.com</p>")}, "placeholders",
                   true, 12, "\"John Doe\", \"Jane Doe\", \"Acme Inc\", \"123 Main St\", \"@example.com\""},
        FamilyCase{"seven dead links",
                   {doc("", "<a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a>"
                            "<a href=\"#\"></a><a href=\"#\"></a>")},
                   "dead_links", false},
        FamilyCase{"eight dead links",
                   {doc("", "<a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a>"
                            "<a href=\"#\"></a><a href=\"#\"></a><a href=\"#\"></a>")},
                   "dead_links", true, 5, "8 links point to #"}),
    case_name);

TEST(CopyEvidence, StaccatoLines) {
  const std::pair<const char*, bool> lines[] = {
      {"Build faster. Ship smarter.", true}, {"Fast. Simple. Secure.", true}, {"Hi. There.", false},
      {"Built in 2024. Ready now.", false},  {"Wait... What!", false},        {"One sentence only.", false},
      {"Plan better today. Go!", false},     {"Fast, simple. Secure.", false}, {"Ünter. Über alles.", true},
      {"", false},
  };
  for (const auto& [line, expected] : lines) EXPECT_EQ(is_staccato_line(line), expected) << line;
  EXPECT_FALSE(is_staccato_line(std::string(41, 'A') + ". " + std::string(40, 'B') + "."));
}

TEST(CopyEvidence, PhraseTotalsAndRates) {
  Page p = copy_page("seamless seamlessly robust \u2014", 200);
  ProvenanceReport r = analyze(p);
  EXPECT_EQ(r.ai_phrase_hits, 3u);  // before the seamless rule
  EXPECT_DOUBLE_EQ(r.ai_phrases_per_k, 15.0);
  EXPECT_DOUBLE_EQ(r.em_dashes_per_k, 5.0);
  Page empty{doc("", "")};
  ProvenanceReport e = analyze(empty);
  EXPECT_EQ(e.ai_phrases_per_k, 0.0);
  EXPECT_EQ(e.em_dashes_per_k, 0.0);
}

// Ten regions of three repeated cards each, twelve headings and, with `lists`, a third repeated shape.
std::string scaffold_body(bool lists) {
  std::string body;
  for (int i = 0; i < 10; ++i) {
    body += "<section><h2>Part</h2><h3>More</h3>";
    for (int j = 0; j < 3; ++j) body += "<div><img><h3>Card</h3><p>x</p><a>y</a></div>";
    body += "</section>";
  }
  if (lists) body += "<ul><li><b></b><i></i><u></u><s></s></li><li><b></b><i></i><u></u><s></s></li>"
                     "<li><b></b><i></i><u></u><s></s></li></ul>";
  return body;
}

std::string controls_and_hooks(int controls, int hooks) {
  std::string out;
  for (int i = 0; i < controls; ++i) out += "<button>b</button>";
  for (int i = 0; i < hooks; ++i) out += "<span data-hook" + std::to_string(i) + "></span>";
  return out;
}

const std::string kTaglines = "<p>Ship faster. Sleep better.</p><p>Clean. Quiet. Calm.</p>";

TEST(ConstructionPattern, FromTheGraphStatistics) {
  const std::string qualifying = "<main>" + scaffold_body(true) + controls_and_hooks(8, 10) + kTaglines + "</main>";
  ProvenanceReport r = analyze(Page{doc("", qualifying)});
  const DomStats& c = r.graph.construction;
  EXPECT_EQ(c.repeated_groups, 3u);
  EXPECT_EQ(c.repeated_components, 43u);
  const EvidenceItem* item = find_item(r, "construction_pattern");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->weight, 18);
  EXPECT_EQ(item->detail,
            "3 repeated component shapes, 43 components, 8 controls and 10 data hooks alongside fragment taglines. "
            "Indirect pattern; human-built pages can share it.");
  // Two shapes without clipped copy do not qualify; nine data hooks or seven controls are too few; buttons in
  // a nav or under a hidden element are not counted.
  const std::string two_shapes = "<main>" + scaffold_body(false) + controls_and_hooks(8, 10) + kTaglines + "</main>";
  EXPECT_EQ(find_item(analyze(Page{doc("", two_shapes)}), "construction_pattern"), nullptr);
  const std::string few_hooks = "<main>" + scaffold_body(true) + controls_and_hooks(8, 9) + kTaglines + "</main>";
  EXPECT_EQ(find_item(analyze(Page{doc("", few_hooks)}), "construction_pattern"), nullptr);
  const std::string hidden = "<main>" + scaffold_body(true) + controls_and_hooks(6, 10) +
                             "<nav><button></button></nav><div hidden><button></button></div>" + kTaglines + "</main>";
  EXPECT_EQ(find_item(analyze(Page{doc("", hidden)}), "construction_pattern"), nullptr);
}

// The main-content scan over given statistics.
bool pattern_fires(const std::string& html, const DomStats& stats, bool staccato) {
  Page page{html};
  PageInput input = page.input();
  PageFacts facts = build_page_facts(input);
  EvidenceList list;
  if (staccato) push_evidence(list, "staccato_copy", EvidenceCategory::ai_style_copy, "", "", 4);
  push_construction_pattern(FamilyContext{input, facts, list}, stats);
  return has_evidence(list, "construction_pattern");
}

TEST(ConstructionPattern, ThresholdsAndScanCap) {
  DomStats stats;
  stats.regions = 8;
  stats.headings = 12;
  stats.repeated_components = 20;
  stats.repeated_groups = 2;
  const std::string page = doc("", "<main>" + controls_and_hooks(8, 12) + kTaglines + "</main>");
  EXPECT_FALSE(pattern_fires(page, stats, false));
  stats.repeated_groups = 3;
  EXPECT_TRUE(pattern_fires(page, stats, false));
  stats.truncated = true;
  EXPECT_FALSE(pattern_fires(page, stats, false));
  stats.truncated = false;

  // With clipped copy the smaller statistics qualify but more than eleven data hooks are needed.
  DomStats small;
  small.regions = 6;
  small.headings = 8;
  small.repeated_components = 9;
  small.repeated_groups = 2;
  EXPECT_TRUE(pattern_fires(page, small, true));
  EXPECT_FALSE(pattern_fires(doc("", "<main>" + controls_and_hooks(8, 11) + kTaglines + "</main>"), small, true));

  // The 4,097th element of the main content abandons the scan.
  std::string filler_4095, filler_4096;
  for (int i = 0; i < 4096 - 10; ++i) filler_4095 += "<i></i>";
  filler_4096 = filler_4095 + "<i></i>";
  // 8 buttons, 12 hooks and 2 taglines are 22 elements.
  const std::string at_cap = doc("", "<main>" + controls_and_hooks(8, 12) + kTaglines + filler_4095.substr(0, (4096 - 22) * 7) + "</main>");
  const std::string over_cap = doc("", "<main>" + controls_and_hooks(8, 12) + kTaglines + filler_4096.substr(0, (4097 - 22) * 7) + "</main>");
  EXPECT_TRUE(pattern_fires(at_cap, stats, false));
  EXPECT_FALSE(pattern_fires(over_cap, stats, false));
}

}  // namespace
}  // namespace quorvel::analysis::testing
