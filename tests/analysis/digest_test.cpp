#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/facts/digest_facts.h"
#include "analysis/report/analysis_contract.h"
#include "analysis/report/report_json.h"
#include "page_helpers.h"
#include "text/utf8.h"

namespace quorvel::analysis::testing {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

DigestFacts digest(const std::string& head, const std::string& body) { return analyze(Page{doc(head, body)}).digest; }

TEST(DigestFacts, TitleDescriptionAndGenerator) {
  EXPECT_EQ(digest("", "").title, "");
  DigestFacts long_title = digest("<title>  " + std::string(250, 't') + " </title>", "");
  EXPECT_EQ(long_title.title, std::string(200, 't') + "\u2026");
  DigestFacts meta = digest("<meta name=description content=\"" + std::string(301, 'd') +
                                "\"><meta name=generator content=\"" + std::string(400, 'g') + "\">",
                            "");
  EXPECT_EQ(text::char_count(meta.meta_description), 301u);
  EXPECT_EQ(meta.generator, std::string(400, 'g'));
}

TEST(DigestFacts, Headings) {
  DigestFacts d = digest("", "<h2>Our  plans</h2><h2>Our plans</h2><h1> </h1><h4>Skipped</h4>" +
                                 repeat("<h3>" + std::string(150, 'h') + "</h3>", 2));
  EXPECT_EQ(d.headings, (std::vector<std::string>{"Our plans", std::string(120, 'h') + "\u2026"}));
  std::string many;
  for (int i = 0; i < 40; ++i) many += "<h2>Heading " + std::to_string(i) + "</h2>";
  DigestFacts capped = digest("", many);
  ASSERT_EQ(capped.headings.size(), 25u);
  EXPECT_EQ(capped.headings.back(), "Heading 24");
}

TEST(DigestFacts, ScriptHostsAndStack) {
  DigestFacts d = digest("<script src=\"/app.js\"></script><script src=\"//cdn.example.net/a.js\"></script>"
                         "<script src=\"\"></script><script src=\"https://CDN.example.com/a.js\"></script>"
                         "<script src=\"https://cdn.example.com/b.js\"></script>",
                         "<div class=\"bg-white text-muted-foreground\" data-radix-x></div>");
  EXPECT_EQ(d.script_hosts, (std::vector<std::string>{"(same origin)", "cdn.example.com"}));
  EXPECT_EQ(d.stack, (std::vector<std::string>{"Tailwind utility classes", "shadcn/ui tokens", "Radix UI"}));
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "<script src=\"https://h" + std::to_string(i) + ".example/\"></script>";
  DigestFacts hosts = digest(twelve, "");
  ASSERT_EQ(hosts.script_hosts.size(), 10u);
  EXPECT_EQ(hosts.script_hosts.back(), "h9.example");
}

TEST(DigestFacts, ExcerptSignalsAndRates) {
  DigestFacts d = digest("", "<p>" + repeat("word  ", 5000) + "</p>");
  EXPECT_EQ(text::char_count(d.text_excerpt), 4000u);
  EXPECT_EQ(d.text_excerpt.substr(0, 10), "word word ");
  EXPECT_EQ(d.text_excerpt.back(), ' ');  // the cut falls after the 800th "word "

  EvidenceItem cms{"Built with a traditional CMS / static site generator", std::string(170, 'x'), "generator_cms",
                   EvidenceCategory::counter_signal, "Counter-signal", std::nullopt, -20};
  EXPECT_EQ(local_signal_line(cms), "Built with a traditional CMS / static site generator (-20): " +
                                        std::string(160, 'x') + "\u2026");
  EvidenceItem generic{"Hosted on a shared platform", "d", "host_generic", EvidenceCategory::hosting, "Hosting",
                       std::nullopt, 0};
  EXPECT_EQ(local_signal_line(generic), "Hosted on a shared platform (+0): d");
  EXPECT_EQ(per_thousand_words(5, 0), 0.0);
  ProvenanceReport wp = analyze(Page{doc("<meta name=generator content=\"WordPress 6\">", "")});
  ASSERT_FALSE(wp.digest.local_signals.empty());
  EXPECT_NE(wp.digest.local_signals.front().find("(-"), std::string::npos);
}

TEST(AnalysisContract, PageObject) {
  ProvenanceReport r = analyze(Page{doc("", ""), "https://user:secret@shop.example.org:8443/a/b?q=1#frag"});
  base::json c = build_analysis_contract(r);
  ASSERT_EQ(c.size(), 2u);
  const base::json& page = c.at("page");
  EXPECT_EQ(page.at("url"), "https://shop.example.org:8443/a/b");
  EXPECT_TRUE(page.at("language").is_null());
  EXPECT_EQ(page.at("title"), "");
  EXPECT_EQ(page.at("meta_description"), "");
  EXPECT_EQ(page.at("generator"), "");
  EXPECT_TRUE(page.at("headings").empty() && page.at("script_hosts").empty() && page.at("stack").empty());
  EXPECT_TRUE(c.at("local_signals").is_array() && c.at("local_signals").empty());
  EXPECT_EQ(page.size(), 10u);
  EXPECT_EQ(build_analysis_contract(analyze(Page{doc("", ""), "not a url"})).at("page").at("url"), "");
  EXPECT_EQ(build_analysis_contract(analyze(Page{doc("", ""), "https://Example.ORG"})).at("page").at("url"),
            "https://example.org/");

  const std::string text = analysis_contract_text(r);
  EXPECT_TRUE(text.starts_with("{\"local_signals\":[],\"page\":{\"construction_graph\":{\"arbitrary_tokens\":0,"))
      << text.substr(0, 120);
  EXPECT_NE(text.find("},\"generator\":\"\",\"headings\":[],\"language\":null,\"meta_description\":\"\","
                      "\"script_hosts\":[],\"stack\":[],\"text_excerpt\":\"\",\"title\":\"\",\"url\":"),
            std::string::npos);
  EXPECT_EQ(text, analysis_contract_text(analyze(Page{doc("", ""), "https://user:secret@shop.example.org:8443/a/b?q=1#frag"})));
  EXPECT_EQ(site_check_user_message(text), "Page digest:\n" + text);
}

// The report writes its construction statistics with sorted keys too, like every other report object.
TEST(AnalysisContract, ReportConstructionKeysAreSorted) {
  const std::string report = base::dump_compact(serialize_provenance_report(analyze(Page{doc("", "<p>x</p>")})));
  EXPECT_NE(report.find("\"construction\":{\"arbitrary_tokens\":0,\"aria_elements\":0,\"buttons\":0,"
                        "\"children_truncated\":false,\"class_characters\":0,"),
            std::string::npos);
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The digest of the builder fixture, byte for byte. QUORVEL_UPDATE_GOLDEN=1 rewrites it.
TEST(AnalysisContract, GoldenDigest) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_FIXTURES) / "analysis";
  Page page{read(dir / "builder_site.html"), "https://guest:pw@harbor-coffee.lovable.app/menu?table=4#drinks"};
  const std::string digest_text = analysis_contract_text(analyze(page)) + "\n";
  const std::filesystem::path golden = dir / "builder_site.digest.json";
  if (std::getenv("QUORVEL_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << digest_text;
  EXPECT_EQ(digest_text, read(golden));
}

}  // namespace
}  // namespace quorvel::analysis::testing
