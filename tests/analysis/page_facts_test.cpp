/*
 * Extracts the plain facts about a page that later analysis reads: visible text, word count,
 * language, host, resource list, lower-case markup and quoted parts. Each test describes a small
 * Page, which build_page_facts parses together with any text, address or resources given beside
 * the HTML. Many checks concern what must be left out, so that words a page merely quotes or hides
 * do not pass for its own.
 */
#include <gtest/gtest.h>

#include "analysis/facts/page_facts.h"
#include "page_helpers.h"

namespace quorvel::analysis::testing {
namespace {

PageFacts facts(const Page& p) { return build_page_facts(p.input()); }

TEST(PageFacts, HtmlCapKeepsWholeCharacters) {
  std::string exact(kMaxHtmlBytes, 'a');
  EXPECT_EQ(cap_html(exact).size(), kMaxHtmlBytes);
  // The cap falls after the first byte of the character, so the whole character is dropped and the
  // result ends one byte short of the cap.
  std::string spanning(kMaxHtmlBytes - 1, 'a');
  spanning += "\xE2\x82\xAC";  // a 3-byte character across the cap
  EXPECT_EQ(cap_html(spanning).size(), kMaxHtmlBytes - 1);
}

TEST(PageFacts, TextFromBodySkipsScriptsAndStyles) {
  PageFacts f = facts({doc("<title>T</title>",
                           "<p>One</p><script>x()</script><style>p{}</style><svg><text>s</text></svg>"
                           "<noscript>n</noscript><template><p>t</p></template><p>Two</p>")});
  // Each paragraph ends in a line break, and the title is missing because it stands in the head.
  EXPECT_EQ(f.text, "One\nTwo\n");
  EXPECT_EQ(f.word_count, 2u);
}

TEST(PageFacts, NoBodyNoText) {
  PageFacts f = facts({"<!doctype html><html><head><title>x</title></head></html>"});
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.word_count, 0u);
  // With neither a declared language nor a letter to judge by, the answer is false.
  EXPECT_FALSE(f.latin_text);
}

// Text given with the page replaces the body's text. Pieces made of punctuation alone are not
// words, so the second text counts 0.
TEST(PageFacts, InputTextIsUsedAndCounted) {
  Page p{doc("", "<p>ignored words here</p>")};
  p.text = "Hello, world!";
  PageFacts f = facts(p);
  EXPECT_EQ(f.text, "Hello, world!");
  EXPECT_EQ(f.word_count, 2u);
  p.text = "-- ... - .";
  EXPECT_EQ(facts(p).word_count, 0u);
}

TEST(PageFacts, TextLowerCaseIsContextFree) {
  Page p{doc("", "")};
  p.text = "\xC4\xB0STANBUL \xCE\xA3";  // İSTANBUL Σ
  EXPECT_EQ(facts(p).text_lc, "i\xCC\x87stanbul \xCF\x83");
}

TEST(PageFacts, LanguageAndLatinText) {
  struct Case {
    std::string html_open;
    std::string text;
    std::optional<std::string> language;
    bool latin;
  };
  // A valid declared language decides alone: "fr" is false although Hello is plain ASCII. Empty or
  // malformed tags such as "en_US" count as undeclared, and then the share of ASCII letters
  // decides, where 80% suffices and 75% does not.
  const Case cases[] = {
      {"<html lang=\" en-GB \">", "Hello", "en-gb", true},
      {"<html lang=\"EN\">", "Hello", "en", true},
      {"<html lang=\"fr\">", "Hello", "fr", false},
      {"<html>", "abcd\xC3\xA9", std::nullopt, true},   // 4 of 5 letters ASCII
      {"<html>", "abc\xC3\xA9", std::nullopt, false},   // 3 of 4
      {"<html lang=\"en_US\">", "Hello", std::nullopt, true},
      {"<html lang=\"\">", "Hello", std::nullopt, true},
  };
  for (const Case& c : cases) {
    Page p{c.html_open + "<body></body></html>"};
    p.text = c.text;
    PageFacts f = facts(p);
    EXPECT_EQ(f.language, c.language) << c.html_open;
    EXPECT_EQ(f.latin_text, c.latin) << c.html_open << " " << c.text;
  }
}

TEST(PageFacts, PageHostAndResources) {
  PageFacts f = facts({doc("", ""), "https://Shop.Example.ORG./x", {"https://A.example/x", "js:Foo"}});
  // The host is lower-cased but keeps its trailing dot, so comparisons with host names must allow
  // for it.
  EXPECT_EQ(f.page_host, "shop.example.org.");
  EXPECT_EQ(f.resources_lc, "https://a.example/x\njs:foo");
  EXPECT_FALSE(facts({doc("", ""), "nonsense"}).page_host.has_value());
}

TEST(PageFacts, MarkupText) {
  PageFacts f = facts({doc("<meta name=\"description\" content=\"LOVABLE GENERATED PROJECT\">"
                           "<meta name=\"keywords\" content=\"Secret Words\">"
                           "<script type=\"application/ld+json\">{\"ld\":1}</script>"
                           "<script type=\"APPLICATION/LD+JSON\">upper()</script>",
                           "<div id=\"Main\" class=\"A b\" title=\"Hidden\">x</div>"
                           "<blockquote><span data-quoted=\"1\"></span></blockquote>"
                           "<a href=\"https://www.www.bolt.new/x\">Made With Bolt</a>"
                           "<a href=\"https://example.com/\">Other Link</a>")});
  // The description's content is kept but that of the keywords is not, and a title attribute
  // leaves its name without its value. The JSON-LD type is matched by case, so the upper-case
  // script stays in.
  const std::string& m = f.markup_lc;
  EXPECT_NE(m.find("name content lovable generated project \n"), std::string::npos) << m;
  EXPECT_EQ(m.find("secret words"), std::string::npos);
  EXPECT_EQ(m.find("{\"ld\":1}"), std::string::npos);
  EXPECT_NE(m.find("upper()"), std::string::npos);
  EXPECT_NE(m.find("id main class a b title \n"), std::string::npos) << m;
  EXPECT_EQ(m.find("hidden"), std::string::npos);
  EXPECT_EQ(m.find("blockquote"), std::string::npos);
  EXPECT_EQ(m.find("data-quoted"), std::string::npos);
  EXPECT_NE(m.find("made with bolt"), std::string::npos);
  EXPECT_EQ(m.find("other link"), std::string::npos);
}

TEST(PageFacts, QuotedNodesCoverTheElementAndItsInside) {
  PageFacts f = facts({doc("", "<p>a</p><pre><b>x</b></pre><p>b</p>")});
  const html::Document& d = f.document;
  for (html::NodeId n = 0; n < d.size(); ++n) {
    bool inside_pre = false;
    // The walk up starts at the node itself, so the pre element counts as quoted, not just what is
    // inside it.
    for (html::NodeId a = n; a != html::kNoNode; a = d.parent(a)) inside_pre = inside_pre || d.is_named(a, "pre");
    EXPECT_EQ(f.is_quoted(n), inside_pre) << n;
  }
}

}  // namespace
}  // namespace quorvel::analysis::testing
