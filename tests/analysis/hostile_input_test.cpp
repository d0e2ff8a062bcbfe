/*
 * Feeds the analysis pages that are costly to parse or scan, and checks that a complete report
 * still comes back. Small generators build the HTML by repetition; the tests pass it to analyze,
 * analyze_page or the scan command, then look for a finding, a count or a truncated flag. The
 * repeat counts decide which limit a page reaches, such as the 3,000,000-byte cut or a cap on
 * forms or sites, so changing one can change what its test proves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "analysis/graph/evidence_graph.h"
#include "analysis/graph/source_trail.h"
#include "analysis/impersonation/spoof.h"
#include "analysis/pipeline/analyze_page.h"
#include "analysis/report/provenance_report.h"
#include "analysis/scan/scan_command.h"
#include "page_helpers.h"
#include "test_support/temp_dir.h"
#include "text/utf8.h"

namespace quorvel::analysis::testing {
namespace {

// Puts one word inside the innermost of depth elements. A level costs 19 bytes to open and 6 to
// close, so 100,000 levels make about 2.5 MB, which stays under the 3,000,000-byte cut.
std::string nested(std::size_t depth) {
  std::string html = "<!doctype html><html><body>";
  html.reserve(depth * 11 + 64);
  for (std::size_t i = 0; i < depth; ++i) html += "<div data-lov-id=x>";
  html += "deep";
  for (std::size_t i = 0; i < depth; ++i) html += "</div>";
  return html + "</body></html>";
}

TEST(HostileInput, HundredThousandNestedElements) {
  ProvenanceReport r = analyze({nested(100'000)});
  EXPECT_NE(find_item(r, "data-lov-id"), nullptr);
  // The only text is "deep", so a count of 1 shows that the innermost element was reached.
  EXPECT_EQ(r.word_count, 1u);
}

// Every box is a fixed box and every label wraps the rest of the page: the badge and label scans stay bounded.
TEST(HostileInput, NestedFixedBoxesAndLabels) {
  std::string html = "<!doctype html><html><body><form>";
  for (int i = 0; i < 50'000; ++i) html += "<div class=\"fixed\"><label>";
  // The text and the field come after all the openings, so they lie inside every box and label.
  // The field has type=text and must still count as a password field, so the type alone does not
  // decide.
  html += "Made with Manus <input type=text name=password>";
  ProvenanceReport r = analyze({html});
  EXPECT_NE(find_item(r, "builder_badge_box"), nullptr);
  EXPECT_EQ(r.spoof.password_fields, 1u);
}

TEST(HostileInput, UnclosedNestingOfManyKinds) {
  std::string html;
  // Rotates through tables, formatting and lists, which the HTML parsing rules treat differently,
  // and closes none of them.
  for (int i = 0; i < 50'000; ++i) html += i % 3 == 0 ? "<table><tr><td>" : i % 3 == 1 ? "<b><i>" : "<ul><li><a href=x>";
  // What follows the nesting is still read, and the report says the document was cut to read it.
  ProvenanceReport r = analyze({html + "<p class=emergent-badge>the end</p>"});
  EXPECT_NE(find_item(r, "emergent-badge"), nullptr);
  EXPECT_EQ(r.word_count, 2u);
  EXPECT_TRUE(r.graph.construction.truncated);
  EXPECT_TRUE(r.graph.truncated);
}

// A paragraph of 500 distinct unclosed b elements and then 20,000 paragraphs: the tree builder would
// recreate all 500 inside every paragraph (about 10 million elements from 165 KB). The paragraphs hold
// `text` (a full stop: no words that would change the page's copy findings).
std::string recreated_formatting_tail(std::string_view text = ".") {
  std::string html = "<p>";
  // The ids must differ: the HTML standard keeps at most three identical entries in its list of
  // active formatting elements, so 500 equal b tags would leave only three to recreate.
  for (int i = 0; i < 500; ++i) html += "<b id=" + std::to_string(i) + ">";
  for (int i = 0; i < 20'000; ++i) html += "<p>" + std::string(text) + "</p>";
  return html;
}

// Formatting misnested around blocks: each "</b>" moves its div out from under the b and leaves it open, so
// the tree nests one level deeper per repetition and every later token walks the whole stack.
std::string misnested_formatting_tail(std::string_view text = ". ") {
  std::string html;
  // The default text holds no word, so it adds nothing to a word count; the caller that passes "x
  // " gets one word per repetition.
  for (int i = 0; i < 100'000; ++i) html += "<b id=" + std::to_string(i) + "><div>" + std::string(text) + "</b>";
  return html;
}

// Reads in binary mode so that the bytes reach the analysis unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(QUORVEL_FIXTURES) / "analysis" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reduces a list to its distinct ids, so comparisons ignore order, repeats, weights and details.
// The set holds views, so use it only while the list is alive.
std::set<std::string_view> ids(const EvidenceList& list) {
  std::set<std::string_view> out;
  for (const EvidenceItem& item : list) out.insert(item.id);
  return out;
}

TEST(HostileInput, HostileTailsKeepThePageEvidenceAndMarkTheDocumentCut) {
  const Page pages[] = {{fixture("builder_site.html"), "https://harbor-coffee.lovable.app/"},
                        {fixture("phishing_site.html"), "https://paypal-login.netlify.app/signin"}};
  const std::pair<const char*, std::string> tails[] = {{"recreated formatting", recreated_formatting_tail()},
                                                       {"misnested formatting", misnested_formatting_tail()}};
  for (const Page& page : pages) {
    const ProvenanceReport clean = analyze(page);
    // The untouched page must not be cut already, or the truncated flags expected below would say
    // nothing about the tail.
    ASSERT_FALSE(clean.graph.construction.truncated) << page.url;
    ASSERT_FALSE(clean.graph.truncated) << page.url;
    for (const auto& [what, tail] : tails) {
      Page hostile = page;
      // The tail goes after the whole fixture, so the page's own evidence is read before the
      // costly part begins.
      hostile.html += tail;
      const ProvenanceReport r = analyze(hostile);
      const std::string where = page.url + " + " + what;
      EXPECT_EQ(r.verdict, clean.verdict) << where;
      EXPECT_EQ(r.platform, clean.platform) << where;
      EXPECT_EQ(r.spoof.level, clean.spoof.level) << where;
      EXPECT_EQ(r.spoof.brand, clean.spoof.brand) << where;
      EXPECT_EQ(r.spoof.score, clean.spoof.score) << where;
      // Spoof ids must match as whole sets, so the tail may neither remove nor add one. The loop
      // below is looser: it only asks that no finding is lost.
      EXPECT_EQ(ids(r.spoof.signals), ids(clean.spoof.signals)) << where;
      // The builder and hosting findings survive; copy rates may change with the tail's words.
      for (const EvidenceItem& item : clean.signals) {
        if (item.category == EvidenceCategory::ai_style_copy || item.id == "construction_pattern") continue;
        EXPECT_TRUE(ids(r.signals).contains(item.id)) << where << ": " << item.id;
      }
      EXPECT_TRUE(r.graph.construction.truncated) << where;
      EXPECT_TRUE(r.graph.truncated) << where;
    }
  }
}

// Pages built to make one step of the analysis expensive; each must come back as a whole report.
TEST(HostileInput, CostlyPagesThroughAnalyzePage) {
  struct Case {
    const char* what;
    std::string html;
    std::function<void(const ProvenanceReport&)> check;
  };
  std::string forms = "<html><body>";
  for (int i = 0; i < 56'000; ++i) forms += "<form action=https://h" + std::to_string(i) + ".io><input type=password></form>";
  std::string links = "<html><body>";
  // Each link takes at most 25 bytes, so the page stays near 2.5 MB and is not shortened by the
  // 3,000,000-byte cut.
  for (int i = 0; i < 100'000; ++i) links += "<a href=//s" + std::to_string(i) + ".io>l</a>";
  std::string tables;
  // Only 15 bytes per repetition, 450,000 in all, so it is the nesting and not the page size that
  // gets the tree cut.
  for (int i = 0; i < 30'000; ++i) tables += "<table><tr><td>";
  const Case cases[] = {
      {"formatting bomb", misnested_formatting_tail("x "),
       [](const ProvenanceReport& r) {
         // One "x" per repetition: all 100,000 words are counted although the tree is marked as
         // cut.
         EXPECT_EQ(r.word_count, 100'000u);
         EXPECT_TRUE(r.graph.construction.truncated);
       }},
      {"56,000 forms to distinct hosts", forms,
       [](const ProvenanceReport& r) {
         EXPECT_EQ(r.spoof.cross_origin_forms, kMaxOffSiteFormHosts);
         const EvidenceItem* item = nullptr;
         for (const EvidenceItem& s : r.spoof.signals)
           if (s.id == "cross_origin_form") item = &s;
         // A failed ASSERT returns from this lambda only, which is why the lambda must return
         // void.
         ASSERT_NE(item, nullptr);
         EXPECT_EQ(item->detail, "h0.io, h1.io, h2.io, h3.io, h4.io, \u2026");
         // From h10000 on a form takes 59 bytes, so about 51,000 of the 56,000 forms fit before
         // the cut. Hence a lower bound and not an exact count.
         EXPECT_GT(r.spoof.password_fields, 50'000u);  // the page is cut at 3,000,000 bytes
         EXPECT_EQ(r.graph.forms, kGraphFormCap);
       }},
      {"100,000 links", links,
       [](const ProvenanceReport& r) {
         EXPECT_TRUE(r.graph.source_trail.truncated);
         EXPECT_LE(r.graph.source_trail.sites.size(), kTrailSiteCap);
       }},
      {"nested tables", tables + "deep",
       [](const ProvenanceReport& r) {
         EXPECT_EQ(r.word_count, 1u);
         EXPECT_TRUE(r.graph.construction.truncated);
       }},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside check, whose own messages do not mention it.
    SCOPED_TRACE(c.what);
    std::optional<ProvenanceReport> r = analyze_page(PageInput{"https://site.example/", c.html, {}, {}, std::nullopt});
    ASSERT_TRUE(r.has_value());
    c.check(*r);
  }
}

TEST(HostileInput, OffSiteFormHostsAreDistinctAndShownUpToTheCap) {
  // Returns the host count and the shown detail for a page that repeats the same hosts copies
  // times.
  auto detail_of = [](std::size_t hosts, std::size_t copies) {
    std::string body;
    for (std::size_t copy = 0; copy < copies; ++copy)
      for (std::size_t i = 0; i < hosts; ++i)
        body += "<form action=https://h" + std::to_string(i) + ".io/x><input type=password></form>";
    ProvenanceReport r = analyze({doc("", body)});
    for (const EvidenceItem& s : r.spoof.signals)
      if (s.id == "cross_origin_form") return std::pair{r.spoof.cross_origin_forms, s.detail};
    // Both returns must deduce the same pair type, so the text is a std::string and not a literal.
    return std::pair{r.spoof.cross_origin_forms, std::string("(none)")};
  };
  // Fifteen forms over five hosts still count as 5, and no ellipsis appears until a sixth host
  // exists.
  EXPECT_EQ(detail_of(kOffSiteHostsShown, 3), std::pair(uint32_t{kOffSiteHostsShown}, std::string("h0.io, h1.io, h2.io, h3.io, h4.io")));
  EXPECT_EQ(detail_of(kOffSiteHostsShown + 1, 1).second, "h0.io, h1.io, h2.io, h3.io, h4.io, \u2026");
  EXPECT_EQ(detail_of(kMaxOffSiteFormHosts + 10, 1).first, kMaxOffSiteFormHosts);
  // A host of 300 characters is shown cut.
  const std::string long_host = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + ".io";
  // Labels of 60 characters stay within the DNS limit of 63, so the length is spread over several
  // labels.
  ProvenanceReport r = analyze({doc("", "<form action=https://" + long_host + "/><input type=password></form>")});
  const EvidenceItem* item = nullptr;
  for (const EvidenceItem& s : r.spoof.signals)
    if (s.id == "cross_origin_form") item = &s;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->detail, text::truncate_chars(long_host, kOffSiteHostChars));
  // The check above would also pass if nothing were cut; this one proves that the text became
  // shorter.
  EXPECT_LT(item->detail.size(), long_host.size());
}

TEST(HostileInput, SixMegabytesOfOneTextNodeIsCappedAndAnalysed) {
  // Twice the 3,000,000-byte cut, so the closing tags are lost. A run without spaces is one word
  // however much of it is kept.
  std::string html = "<html><body><p>" + std::string(6'000'000, 'a') + "</p></body></html>";
  ProvenanceReport r = analyze({html});
  EXPECT_EQ(r.word_count, 1u);
  EXPECT_EQ(r.score, 0);
}

TEST(HostileInput, InvalidUtf8) {
  // Covers a stray byte, a lead byte with nothing after it, an encoded surrogate and a five-byte
  // form. A hex escape takes in every hex digit that follows, so the text after one must not start
  // with 0-9 or a-f in either case.
  std::string html = doc("<title>\xFF\xFEVite App\xC3</title>", "<p>\xED\xA0\x80 lone surrogate \xF8\x88\x80\x80\x80</p>");
  Page p{html, "https://\xFF.example/"};
  // C0 AF is an overlong encoding of a slash, which valid UTF-8 forbids.
  p.resources = {"\xC0\xAF", "js:\xFF"};
  p.headers = {{"X-Powered-By", "\xFF bolt.new"}, {"x-generator\xFF", "\xC3"}};
  p.text = "\xFF\xFE words \xC3";
  ProvenanceReport r = analyze(p);
  EXPECT_NE(find_item(r, "header_builder"), nullptr) << "matching needs no valid UTF-8";
}

TEST(HostileInput, ScanCommandOnHostileFiles) {
  test::TempDir dir;
  // The binary entry passes its length because a plain literal would end at its first zero byte.
  const std::pair<std::string, std::string> files[] = {
      {"nested.html", nested(100'000)},
      {"big.html", "<p>" + std::string(7'000'000, 'b')},
      {"binary.html", std::string("\x00\xFF\xFE\x80\x81<html>\x00<body>\xC3\x28", 18)},
  };
  for (const auto& [name, bytes] : files) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::vector<std::string> args{"--file", (dir.path() / name).string(), "--json"};
    int status = run_scan_command(args, "usage");
    // Fetching the text also ends the capture, so both streams must be fetched before the checks
    // for failure messages to reach the console.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << name << ": " << err;
    EXPECT_NE(out.find("\"verdict\""), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quorvel::analysis::testing
