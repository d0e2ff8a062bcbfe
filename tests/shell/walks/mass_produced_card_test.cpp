// A mass-produced page read in German: the address typed and Enter pressed, the read opened by its chip if
// it is folded, and the card's headline, its mass-production row and every evidence row as the chrome draws
// them are German, with the language's numbers ("49,5 pro 1.000 Wörter"), never the analysis's English.
#include <regex>

#include "chrome/locale.h"
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

// A content-farm page of the test set: chatbot leftovers, unfilled template slots, ad slots, stock phrases.
const std::string kFarmUrl = "http://best-productivity-tips.example.com/posts/0";

std::string farm_page() {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/gold/pages/farm-productivity.html");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MassProducedCard : public Walk {
 protected:
  std::string de(std::string_view english) { return chrome::tr_in("de", english); }
  bool folded() { return b->eval("document.getElementById('app').classList.contains('collapsed')") == "true"; }
  // Rolls the wheel over the findings' visible part, as a person reads down the card, until `element` is
  // whole in view.
  bool wheel_to(const std::string& element) {
    const std::string in_view = "(() => { const e = " + element + ", r = e && e.getBoundingClientRect();"
                                " return !!r && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; })()";
    for (int i = 0; i < 60; ++i) {
      if (b->eval(in_view) == "true") return true;
      auto r = b->eval_json("(() => { const r = document.getElementById('signals').getBoundingClientRect();"
                            " return JSON.stringify([r.left + r.width / 2, (Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2]); })()");
      if (!r.is_array()) return false;
      int x = static_cast<int>(r[0].get<double>()) + input->dx(), y = static_cast<int>(r[1].get<double>()) + input->dy();
      if (!input->run({"mousemove", std::to_string(x), std::to_string(y)}) || !input->run({"click", "5"})) return false;
    }
    return b->eval(in_view) == "true";
  }
};

TEST_F(MassProducedCard, TheHeadlineAndEvidenceRowsAreDrawnInGerman) {
  server.route(kFarmUrl, [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, farm_page(), "text/html"); });
  in_language("de");
  if (HasFatalFailure()) return;
  start(true, proxied_env(server.url("")));
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(kFarmUrl);
  std::optional<base::json> report;
  ASSERT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    if (!is_type(m, "report") || !m.contains("report") || m["report"].value("url", "") != kFarmUrl) return false;
    report = m;
    return true;
  })) << b->process().err_so_far();
  const base::json& slop = (*report)["report"]["slop"];
  ASSERT_EQ(slop.value("level", ""), "high") << report->dump().substr(0, 400);
  if (folded()) click("document.getElementById('readChip')");
  ASSERT_TRUE(eventually([&] { return !folded(); })) << "the read is open";

  // The headline names the gravest finding, mass production, in German.
  EXPECT_TRUE(eventually_drawn("document.querySelector('#meterBlock .verdict-title')",
                               [&](const std::string& s) { return s == de("Likely mass-produced"); }))
      << drawn_text("document.querySelector('#meterBlock .verdict-title')");
  EXPECT_EQ(de("Likely mass-produced"), "Wahrscheinlich Massenware");
  // Its row: "Wahrscheinlich Massenware, Bewertung 86".
  const std::string row = "document.querySelector('[data-judgement=\"slop\"] .judgement-value')";
  EXPECT_TRUE(eventually_drawn(row, [&](const std::string& s) { return s.starts_with("Wahrscheinlich Massenware, Bewertung "); }))
      << drawn_text(row);

  // Every finding's label and evidence as drawn: none is the analysis's English text, and the phrases'
  // rate is written with a decimal comma and a thousands dot.
  std::vector<std::string> english;
  for (const auto& group : {(*report)["report"]["signals"], slop["signals"]})
    for (const auto& s : group) english.push_back(s.value("label", ""));
  ASSERT_FALSE(english.empty());
  // Each finding read as it comes into view: its label, then its evidence.
  std::vector<std::string> labels, details;
  ASSERT_TRUE(eventually([&] { return b->eval("document.querySelectorAll('#signals .signal').length") == std::to_string(english.size()); }))
      << b->eval("document.querySelectorAll('#signals .signal').length") << " findings drawn for " << english.size();
  for (std::size_t i = 0; i < english.size(); ++i) {
    const std::string row = "document.querySelectorAll('#signals .signal')[" + std::to_string(i) + "]";
    if (i == (*report)["report"]["signals"].size()) {  // the mass-produced group's heading comes first
      const std::string group = row + ".previousElementSibling";
      ASSERT_TRUE(wheel_to(group));
      // Drawn in capitals; its words are the table's.
      EXPECT_FALSE(drawn_text(group).empty());
      EXPECT_EQ(b->eval(group + ".textContent"), base::json(de("Mass-produced content")).dump());
    }
    ASSERT_TRUE(wheel_to(row)) << "finding " << i << " comes into view";
    std::string label;
    EXPECT_TRUE(eventually_drawn(row + ".querySelector('.signal-label')", [&](const std::string& t) { return !(label = t).empty(); }));
    labels.push_back(label);
    details.push_back(drawn_text(row + ".querySelector('.signal-detail')"));
    EXPECT_NE(label, english[i]) << "drawn in English";
    EXPECT_EQ(label, de(english[i])) << english[i];
  }
  for (std::string_view label : {"Chatbot reply pasted into the page", "Template text nobody filled in",
                                 "Page built around ad slots", "LLM-flavoured marketing phrases"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), de(label)), labels.end()) << label;
  bool rate = false;
  for (const auto& d : details) {
    EXPECT_EQ(d.find(" per 1k words"), std::string::npos) << d;
    EXPECT_FALSE(std::regex_search(d, std::regex(R"(\b\d+\.\d\b)"))) << "an English decimal point in " << d;
    rate = rate || std::regex_search(d, std::regex(R"(^5 Treffer \(49,5 pro 1\.000 Wörter\): )"));
  }
  EXPECT_TRUE(rate) << "the phrases' rate in German numbers";
  fs::path shot = shots.path() / "mass-produced-de.ppm";
  capture_screen(managed->display(), shot);
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace quorvel::shell::test
