// A page that marks its own AI-made article and the notice that says so: opened as a person opens it, the
// filter hides the article and leaves the notice on screen.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

// The walk tells page, notice and article apart by colour alone, so these three must stay clearly
// different.
constexpr std::array<int, 3> kStoryPage{235, 235, 225}, kNotice{250, 200, 40}, kArticle{40, 200, 250};

std::string css_rgb(std::array<int, 3> c) {
  return "rgb(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

class AiNotice : public Walk {};

TEST_F(AiNotice, TheFilterHidesThePagesAiArticleAndLeavesItsNotice) {
  server.route("/story", [](const qt::HttpRequest&) {
    std::string article;
    for (int i = 0; i < 12; ++i)
      article += "<p>The harbour council met on Tuesday to talk about the new ferry timetable and the repairs to the pier.</p>";
    // The body closes and reopens a paragraph so the blocks stand outside it. Notice and article
    // carry the same AI mark, so the mark alone cannot decide what is hidden.
    return qt::HttpResponse::text(
        200,
        colour_page("Story", kStoryPage,
                    "</p><div role=note data-ai-generated=true style=\"background:" + css_rgb(kNotice) +
                        ";height:120px;font-size:20px\">This article was AI-generated and may contain mistakes.</div>"
                        "<article data-ai-generated=true style=\"background:" + css_rgb(kArticle) + ";min-height:240px\">" +
                        article + "</article><p>"),
        "text/html");
  });
  start();
  // A skip or fatal failure inside start() returns only from start(), so the test has to stop
  // itself.
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  // Taken before navigating, so that only messages from this visit count.
  std::size_t mark = b->messages().size();
  go(server.url("/story"));
  ASSERT_TRUE(gate_state("open", server.url("/story"), mark));
  auto drawn = [&](const Shot& s, std::array<int, 3> c) { return in_page_area(s, c); };
  // Both conditions must hold in one shot: zero article pixels alone would also fit a page not yet
  // drawn. At 120 px high, the notice passes 20000 pixels from 167 px of width (20040).
  Shot s = capture_when("notice", [&](const Shot& shot) { return drawn(shot, kNotice) > 20000 && drawn(shot, kArticle) == 0; });
  EXPECT_GT(drawn(s, kNotice), 20000) << "the page's notice is on screen";
  EXPECT_EQ(drawn(s, kArticle), 0) << "the AI-made article is hidden";
}

}  // namespace
}  // namespace quorvel::shell::test
