// A tab's badge tells what the read chip tells: a mass-produced page with a low AI-built score gets the
// mass-produced score in that finding's colour, named as such, never a green bare number; once the person
// marks the site as mass-produced the badge says they did, the automatic score kept, and marked as not so
// it tells the AI-built score under that score's own name while the card's head and row say the person marked it.
// In English and German.
#include <regex>

#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kSlopPage{230, 220, 170};

struct BadgeWords {
  const char* tag;
  const char* named;   // the badge's label for the mass-produced score, {0} the score
  const char* chip;    // the chip's short text
  const char* marked;  // the label once the person marked the site
  const char* ai_named, *ai_chip;  // the badge's label and the chip's text for the AI-built score
};

const BadgeWords kBadgeWords[] = {
    {"en", "Mass-produced score {0} of 100", "Mass-produced {0}", "Marked by you \u00b7 Automatic score {0} of 100",
     "AI-built score {0} of 100", "AI-built {0}"},
    {"de", "Massenware-Bewertung {0} von 100", "Massenware {0}", "Von dir markiert \u00b7 Automatische Bewertung {0} von 100",
     "KI-Bewertung {0} von 100", "KI {0}"},
};

std::string filled(std::string text, const std::string& value) {
  text.replace(text.find("{0}"), 3, value);
  return text;
}

class TabBadge : public Walk, public ::testing::WithParamInterface<BadgeWords> {
 protected:
  // The active row's badge as drawn: text, concern, label and background colour.
  base::json drawn_badge() {
    return b->eval_json(
        "(() => { const e = document.querySelector('#sbTabs .tab-item.active .tab-badge');"
        " if (!e || !e.getClientRects().length) return 'null';"
        " return JSON.stringify({text: e.textContent, concern: e.dataset.concern, label: e.getAttribute('aria-label'),"
        " colour: getComputedStyle(e).backgroundColor}); })()");
  }
};

TEST_P(TabBadge, AMassProducedPageIsBadgedAsSuchAndThePersonsMarkShows) {
  const BadgeWords& w = GetParam();
  server.route("/offers", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(
        200,
        colour_page("Offers", kSlopPage,
                    "Certainly! Here's the plan for your visit. [Insert company logo] and [City] \u2014 [insert] the "
                    "best deals of the season."),
        "text/html");
  });
  in_language(w.tag);
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/offers"));
  ASSERT_TRUE(gate_state("open", server.url("/offers"), mark));

  base::json badge;
  ASSERT_TRUE(eventually([&] {
    badge = drawn_badge();
    return badge.is_object() && badge.value("concern", "") == "slop";
  })) << "the badge tells the mass-produced finding: " << badge.dump();
  const std::string score = badge.value("text", "");
  ASSERT_TRUE(std::regex_match(score, std::regex("[0-9]+"))) << score;
  EXPECT_GE(std::stoi(score), 50) << "the mass-produced score, not the low AI-built one";
  EXPECT_EQ(badge.value("label", ""), filled(w.named, score));
  EXPECT_EQ(badge.value("colour", ""), "rgb(179, 71, 11)") << "the mass-produced colour, not green";
  EXPECT_TRUE(eventually_drawn("document.querySelector('#readChip .chip-text')",
                               [&](const std::string& t) { return t == filled(w.chip, score); }))
      << "the chip shows the same finding and number: " << drawn_text("document.querySelector('#readChip .chip-text')");

  // "Mass-produced: Yes", clicked as a person clicks it: the badge says the person marked the site, the
  // automatic score kept.
  click_in_view(*b, *input, "#correctVerdict > summary");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return b->eval("document.getElementById('correctVerdict').open") == "true"; }));
  click_in_view(*b, *input, "#correct-slop button[data-label=true]");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] {
    badge = drawn_badge();
    return badge.is_object() && badge.value("label", "") == filled(w.marked, score);
  })) << badge.dump();
  EXPECT_EQ(badge.value("text", ""), score);
  EXPECT_EQ(badge.value("concern", ""), "slop");
  // "Mass-produced: No": the gravest finding left is the AI-built one, its own score named as such.
  click_in_view(*b, *input, "#correct-slop button[data-label=false]");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] {
    badge = drawn_badge();
    return badge.is_object() && badge.value("concern", "") != "slop";
  })) << badge.dump();
  const std::string ai_score = badge.value("text", "");
  EXPECT_EQ(badge.value("label", ""), filled(w.ai_named, ai_score));
  EXPECT_NE(badge.value("colour", ""), "rgb(179, 71, 11)") << "no longer in the mass-produced colour";
  EXPECT_TRUE(eventually_drawn("document.querySelector('#readChip .chip-text')",
                               [&](const std::string& t) { return t == filled(w.ai_chip, ai_score); }))
      << drawn_text("document.querySelector('#readChip .chip-text')");
  // The card's mass-produced row gives the person's word, not the automatic "Likely mass-produced" in
  // bold.
  const std::string by_you = std::string(w.marked).substr(0, std::string(w.marked).find(" \u00b7"));
  const std::string row = "document.querySelector('#judgements [data-judgement=\"slop\"]')";
  EXPECT_TRUE(eventually_drawn(row + ".querySelector('dd')", [&](const std::string& t) { return t.find(by_you) != std::string::npos; }))
      << drawn_text(row + ".querySelector('dd')");
  EXPECT_EQ(b->eval(row + ".dataset.level"), "\"none\"");
  // The card's head gives the person's word too, where the automatic mass-produced reading stood.
  EXPECT_TRUE(eventually_drawn("document.querySelector('#meterBlock .verdict-text')",
                               [&](const std::string& t) { return t.find(by_you) != std::string::npos; }))
      << drawn_text("document.querySelector('#meterBlock .verdict-title')") << " / "
      << drawn_text("document.querySelector('#meterBlock .verdict-text')");
}

INSTANTIATE_TEST_SUITE_P(Languages, TabBadge, ::testing::ValuesIn(kBadgeWords),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace quorvel::shell::test
