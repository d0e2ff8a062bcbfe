/*
 * Checks two readers of a page: the one that scores signs of mass-produced text, and the one that
 * looks for a publisher's own statement that content is AI-generated. Small builders turn HTML
 * fragments into pages. Scoring cases go through the page facts, while declaration cases go from
 * the parsed document and an optional page address straight to the reader. Most expectations sit
 * in pairs on either side of a limit, so moving a threshold, weight or cap in the analysis breaks
 * a named case here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/facts/declared_ai.h"
#include "analysis/mass_production/slop.h"
#include "html/document.h"
#include "page_helpers.h"

namespace quorvel::analysis::testing {
namespace {

html::Document parse(const std::string& html) {
  auto d = html::Document::parse(html);
  EXPECT_TRUE(d.has_value());
  return std::move(*d);
}

// Each word takes five bytes including its trailing space; a count of zero or less gives an empty
// string.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "word ";
  return out;
}

// The check over a body, with the lower-cased text taken from the page as the analysis takes it.
SlopVerdict slop(const std::string& body, uint64_t word_count = 100, double per_k = 0, uint64_t hits = 0,
                 const std::string& head = "") {
  // The helper takes the word count before the rate, but slop_signals wants the rate first, so the
  // two change places here. Word count, rate and hits are handed over as given and not measured
  // from the body, which lets an empty body stand for a page of 120 words.
  Page p{doc(head, body)};
  PageFacts f = build_page_facts(p.input());
  return slop_signals(f.document, f.html_lc, f.text_lc, per_k, word_count, hits);
}

// Keeps the order of the signals, so comparing the result checks their order as well as their
// presence.
std::vector<std::string> ids(const SlopVerdict& s) {
  std::vector<std::string> out;
  for (const EvidenceItem& i : s.signals) out.emplace_back(i.id);
  return out;
}

TEST(Slop, LeftoverContexts) {
  struct Case {
    std::string body;
    bool found;
  };
  // The same sentence is a leftover only as the page's own visible prose. Quoted, attributed to a
  // speaker, preformatted or hidden it does not count, and neither does the bare phrase without
  // the refusal after it. "True" and "DISPLAY" are written in odd case because hiding has to be
  // recognised in either case.
  const Case cases[] = {
      {"<p>As an AI language model, I can't help with that.</p>", true},
      {"<p>As an AI language model like this one.</p>", false},
      {"<p>He wrote \"as an AI language model, I refuse\".</p>", false},
      {"<p>ChatGPT said: As an AI language model, I can't.</p>", false},
      {"<blockquote>As an AI language model, I can't.</blockquote>", false},
      {"<q>As an AI language model, I can't.</q>", false},
      {"<pre>As an AI language model, I can't.</pre>", false},
      {"<div aria-hidden=\"True\">As an AI language model, I can't.</div>", false},
      {"<div style=\"DISPLAY: none\">As an AI language model, I can't.</div>", false},
      {"<p>Regenerate response</p>", true},
      {"<p>I hope this helps!</p>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SlopVerdict s = slop(c.body);
    EXPECT_EQ(s.chatbot_leftovers_n > 0, c.found);
  }
  SlopVerdict two = slop("<p>Certainly! Here's the plan. [Insert company logo] and [City] — [insert]</p>");
  EXPECT_EQ(ids(two), (std::vector<std::string>{"chatbot_leftovers", "template_slots"}));
  EXPECT_EQ(two.signals[0].detail, "\"certainly! here's\"");
  // Three brackets give two entries: "[Insert company logo]" and the later "[insert]" share
  // "[insert", and "[City]" appears in lower case because the text was lowered first.
  EXPECT_EQ(two.signals[1].detail, "[insert, [city]");
  EXPECT_EQ(two.score, 83);
  EXPECT_EQ(two.level, 2);
  EXPECT_EQ(two.label, "Likely mass-produced");
  // A leftover alone reaches 68 and level 1; the template slots beside it above are what lift that
  // page to 83 and level 2.
  SlopVerdict one = slop("<p>Regenerate response</p>");
  EXPECT_EQ(one.score, 68);
  EXPECT_EQ(one.level, 1);
  // The bracketed word starts with "insert" but runs on, so a match on the prefix alone would be
  // wrong.
  EXPECT_FALSE(slop("<p>[insertion]</p>").template_slots_n);
}

TEST(Slop, PlaceholdersPhrasesAuthorsAndAds) {
  // "john doesn't" contains "john doe", so the stock name counts without a word boundary after it.
  // The details list the name before the number although the number comes first in the text.
  SlopVerdict people = slop("<p>Call (555) 555-0100, john doesn't mind</p>");
  EXPECT_EQ(people.placeholders_n, 2u);
  EXPECT_EQ(people.signals[0].weight, 8);
  EXPECT_EQ(people.signals[0].detail, "\"John Doe\", \"555\"");

  // One word short of the 120 needed, a high rate and enough hits still give nothing.
  EXPECT_TRUE(slop("", 119, 30.0, 5).signals.empty());
  SlopVerdict phrases = slop("", 120, 30.0, 5);
  ASSERT_EQ(ids(phrases), (std::vector<std::string>{"ai_phrases"}));
  EXPECT_EQ(phrases.signals[0].weight, 15);
  EXPECT_EQ(phrases.signals[0].detail, "5 stock phrases (30.0 per 1k words)");
  EXPECT_EQ(phrases.level, 0);  // soft findings alone never rise above "No slop signs"
  // At the edges: three hits and a rate of exactly 4.0 are enough, two hits or a lower rate are not.
  SlopVerdict edge = slop("", 120, 4.0, 3);
  ASSERT_EQ(ids(edge), (std::vector<std::string>{"ai_phrases"}));
  EXPECT_EQ(edge.signals[0].weight, 8);
  EXPECT_TRUE(slop("", 120, 30.0, 2).signals.empty());
  EXPECT_TRUE(slop("", 120, 3.99, 3).signals.empty());

  // The article holds five words, but the length rule reads the 400 passed in. Two soft findings
  // together are held at 39, which keeps the page at the lowest label.
  SlopVerdict soft = slop("<article>" + words(5) + "</article>", 400, 30.0, 12);
  EXPECT_EQ(ids(soft), (std::vector<std::string>{"ai_phrases", "no_author"}));
  EXPECT_EQ(soft.score, 39);
  EXPECT_EQ(soft.label, "No slop signs");
  // An article needs 400 words before a missing author is reported; this one is a word short.
  EXPECT_TRUE(slop("<article></article>", 399).signals.empty());
  EXPECT_TRUE(slop("<article></article><meta name=author content=x>", 5000).has_author);
  EXPECT_TRUE(slop("<article></article><a href=\"/x\"> About the editors </a>", 5000).has_author);
  EXPECT_TRUE(slop("<article></article><a href=\"/Company/jobs\">x</a>", 5000).has_author);
  EXPECT_TRUE(slop("<a>About</a>", 5000).has_author);
  // The "/teams" address is what counts here: the next case keeps the "Team page" text, drops that
  // address and finds no author.
  EXPECT_TRUE(slop("<a>Team page</a><a href=\"/teams\">x</a>", 5000).has_author);
  EXPECT_FALSE(slop("<a>Team page</a><a href=\"/blog\">Abou</a>", 5000).has_author);
  // Structured data can mark a page as an article without an article element; the type "articles"
  // in an ordinary script below does not.
  SlopVerdict ld = slop("<script type=\"application/ld+json\">{\"@type\": \"BlogPosting\"}</script>", 400);
  EXPECT_EQ(ids(ld), (std::vector<std::string>{"no_author"}));
  EXPECT_EQ(ld.signals[0].detail, "400 words, no byline or about link");
  EXPECT_TRUE(slop("<script>x={\"@type\":\"articles\"}</script>", 400).signals.empty());

  // Builds a page with the given number of ad slots and one script for each network. The host list
  // has four names, so networks must not exceed 4.
  auto ads = [](int slots, int networks) {
    std::string body;
    for (int i = 0; i < slots; ++i) body += "<ins class=\"adsbygoogle\"></ins>";
    const char* hosts[] = {"taboola.com", "outbrain.com", "mgid.com", "revcontent.com"};
    for (int i = 0; i < networks; ++i) body += std::string("<script src=\"https://") + hosts[i] + "/a.js\"></script>";
    return slop(body);
  };
  // Slots and networks are separate routes to the signal: 4 slots or 3 networks weigh 10, 8 slots
  // or 4 networks weigh 20, and 3 slots with 2 networks stay below both.
  EXPECT_TRUE(ads(3, 2).signals.empty());
  EXPECT_EQ(ads(3, 3).signals.at(0).weight, 10);
  EXPECT_EQ(ads(3, 4).signals.at(0).weight, 20);
  EXPECT_EQ(ads(4, 0).signals.at(0).weight, 10);
  EXPECT_EQ(ads(7, 0).signals.at(0).weight, 10);
  SlopVerdict eight = ads(8, 0);
  EXPECT_EQ(eight.signals.at(0).weight, 20);
  EXPECT_EQ(eight.signals.at(0).detail, "8 ad slots; no named network");
  EXPECT_EQ(slop("<iframe src=\"https://ads.doubleclick.net/x\"></iframe><iframe src=\"https://A.TABOOLA.COM/\"></iframe>")
                .ad_slots,
            1u);  // the frame test is case-sensitive
}

// An unfilled template's lorem ipsum (and the stock names it comes with) is soft; beside another template
// slot or a chatbot leftover it counts in full.
TEST(Slop, LoneLoremIpsumIsSoft) {
  SlopVerdict lorem = slop("<p>Lorem ipsum dolor sit amet</p>");
  ASSERT_EQ(ids(lorem), (std::vector<std::string>{"template_slots"}));
  EXPECT_EQ(lorem.score, 39);  // 46 by the formula
  EXPECT_EQ(lorem.level, 0);
  EXPECT_EQ(lorem.label, "No slop signs");
  // Stock names do not lift the cap: the score stays at 39 even with a second signal present.
  SlopVerdict with_people = slop("<p>Lorem ipsum dolor. Jane Doe, Acme Inc, (555) 010-0100</p>");
  EXPECT_EQ(ids(with_people), (std::vector<std::string>{"template_slots", "stock_people"}));
  EXPECT_EQ(with_people.level, 0);
  EXPECT_EQ(with_people.score, 39);
  // The second slot adds nothing to the formula's 46; it only removes the cap, and 46 is enough
  // for level 1.
  SlopVerdict two_slots = slop("<p>Lorem ipsum dolor. Call [your name] today.</p>");
  EXPECT_EQ(two_slots.level, 1);
  EXPECT_EQ(two_slots.score, 46);
  SlopVerdict insert = slop("<p>Welcome to [company name]</p>");
  EXPECT_EQ(insert.level, 1);  // any other single slot is not soft
  SlopVerdict leftover = slop("<p>Lorem ipsum dolor.</p><p>As an AI language model, I cannot do that.</p>");
  EXPECT_EQ(leftover.level, 2);
}

TEST(Slop, EmptyPage) {
  // With no text and no words the verdict is still filled in, label included.
  SlopVerdict s = slop("", 0);
  EXPECT_EQ(s.score, 0);
  EXPECT_EQ(s.level, 0);
  EXPECT_EQ(s.label, "No slop signs");
  EXPECT_FALSE(s.has_author);
  EXPECT_FALSE(s.brand);
  EXPECT_FALSE(s.warn);
}

DeclaredAiContent declared(const std::string& head, const std::string& url = "https://news.example.org/a") {
  html::Document d = parse(doc(head, ""));
  auto u = url::Url::parse(url);
  // An address that does not parse is passed as null, the same as a page without an address.
  return read_declared_ai_content(d, u ? &*u : nullptr);
}

// The JSON goes in unescaped, so it must not contain a closing script tag, which would end the
// element early.
std::string ld(const std::string& json) { return "<script type=\"application/ld+json\">" + json + "</script>"; }

TEST(DeclaredAi, MetaTags) {
  // Two declaring tags yield one signal, and its detail shows the first value trimmed and
  // lower-cased.
  DeclaredAiContent d = declared("<meta name=\"ai-generated\" content=\"  TRUE \"><meta name=\"ai-content\" content=\"ai\">");
  ASSERT_EQ(d.signals.size(), 1u);
  const EvidenceItem& i = d.signals[0];
  EXPECT_EQ(i.id, "declared_ai_content");
  EXPECT_EQ(i.category, EvidenceCategory::ai_style_copy);
  EXPECT_EQ(i.category_name, "AI-written content");
  EXPECT_EQ(i.weight, 100);
  EXPECT_EQ(i.label, "Publisher declares AI-generated content");
  EXPECT_EQ(i.detail, "ai-generated=true");
  EXPECT_EQ(d.level, 2);
  EXPECT_EQ(d.score, 100);
  EXPECT_EQ(d.label, "Declared AI-generated content");
  EXPECT_FALSE(d.warn);

  DeclaredAiContent human = declared("<meta name=\"content-origin\" content=\"human\">"
                                     "<meta name=\"digitalSourceType\" content=\" " +
                                     std::string(kIptcTrainedHttps) + "\">");
  ASSERT_EQ(human.signals.size(), 1u);
  EXPECT_EQ(human.signals[0].label, "Publisher declares generative-AI provenance");
  // The space before the address does not prevent the match, yet the detail keeps it as written.
  EXPECT_EQ(human.signals[0].detail, "digitalSourceType= " + std::string(kIptcTrainedHttps));
  EXPECT_TRUE(declared("<meta name=\"digital-source-type\" content=\"digsrctype:TrainedAlgorithmicMedia\">").signals.empty());
  DeclaredAiContent none = declared("");
  EXPECT_EQ(none.label, "No declared AI content");
  EXPECT_EQ(none.level, 0);
}

TEST(DeclaredAi, StructuredData) {
  const std::string term = "\"digitalSourceType\":\"digsrctype:trainedAlgorithmicMedia\"";
  EXPECT_EQ(declared(ld("{\"@type\":\"Article\"," + term + "}")).signals.size(), 1u);
  EXPECT_EQ(declared(ld("{\"@type\":\"Article\"," + term + "}")).signals[0].detail,
            "Current-page structured data declares IPTC trainedAlgorithmicMedia (unverified publisher claim)");
  // Inside a graph an object has to identify itself as this page; the same article at the top
  // level, just above, needs no address.
  EXPECT_TRUE(declared(ld("{\"@graph\":[{\"@type\":\"Article\"," + term + "}]}")).signals.empty());
  // "/a#comments" is resolved against the page address and its fragment ignored, so it names this
  // page. One article type in the list is enough, also when written as a full schema.org address.
  EXPECT_EQ(declared(ld("{\"@graph\":[{\"@type\":[\"Thing\",\"https://schema.org/NewsArticle\"],"
                        "\"url\":\"/a#comments\"," + term + "}]}"))
                .signals.size(),
            1u);
  // An address naming another page rules out even a top-level object.
  EXPECT_TRUE(declared(ld("{\"@type\":\"Article\",\"url\":\"https://news.example.org/b\"," + term + "}")).signals.empty());
  EXPECT_TRUE(declared(ld("{\"@type\":\"Person\"," + term + "}")).signals.empty());
  // Identity may also come from mainEntityOfPage, the key may be in lower case, and the term may
  // sit in an object under "uri".
  EXPECT_EQ(declared(ld("{\"@type\":\"WebPage\",\"mainEntityOfPage\":{\"@id\":\"https://news.example.org/a\"},"
                        "\"digitalsourcetype\":{\"uri\":\"" + std::string(kIptcTrainedHttp) + "\"}}"))
                .signals.size(),
            1u);
  EXPECT_TRUE(declared(ld("{not json") + ld("[{\"@type\":\"Article\"," + term + "}]")).signals.empty());
  // A comma before a closing bracket, as hand-edited structured data often has, hides nothing; one inside a
  // string is text.
  EXPECT_EQ(declared(ld("{\"@type\":\"Article\"," + term + ",}")).signals.size(), 1u);
  EXPECT_EQ(declared(ld("{\"@graph\":[{\"@type\":\"Article\",\"url\":\"/a\"," + term + "},\n ],}")).signals.size(), 1u);
  EXPECT_TRUE(declared(ld("{\"@type\":\"Article\",\"digitalSourceType\":\"digsrctype:trainedAlgorithmicMedia,}\"}"))
                  .signals.empty());

  // A script over 65,536 bytes is skipped.
  std::string big = "{\"@type\":\"Article\"," + term + ",\"pad\":\"";
  // The 2 taken off are the closing quote and brace, so the first script is exactly 65,536 bytes;
  // the extra "x" in the second makes it 65,537.
  std::string pad(65536 - big.size() - 2, 'x');
  EXPECT_EQ(declared(ld(big + pad + "\"}")).signals.size(), 1u);
  EXPECT_TRUE(declared(ld(big + pad + "x\"}")).signals.empty());
}

// Structured data nested as deep as its size allows is read (or skipped) without recursion trouble.
TEST(DeclaredAi, DeeplyNestedStructuredData) {
  // At 60,000 bytes both inputs stay under the size limit, so they are not skipped for length and
  // their depth really is exercised.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  EXPECT_TRUE(declared(ld(deep)).signals.empty());
  const std::string unclosed = std::string(60000, '{');
  EXPECT_TRUE(declared(ld(unclosed)).signals.empty());
}

TEST(DeclaredAi, WalkLimits) {
  // The "/a" address lets the article identify itself when it is nested, so these cases fail only
  // on the walk's limits.
  const std::string article = "{\"@type\":\"Article\",\"url\":\"/a\",\"digitalSourceType\":\"digsrctype:trainedAlgorithmicMedia\"}";
  // Wraps the article in the given number of graph objects; the outermost is at depth 0, so the
  // article's depth equals the number of levels.
  auto nested = [&](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "{\"@graph\":";
      close += "}";
    }
    return open + article + close;
  };
  EXPECT_EQ(declared(ld(nested(8))).signals.size(), 1u);  // the article at depth 8
  EXPECT_TRUE(declared(ld(nested(9))).signals.empty());
  // Puts the article at the given zero-based index, behind that many plain numbers.
  auto array_at = [&](int position) {
    std::string items;
    for (int i = 0; i < position; ++i) items += "1,";
    return "{\"@graph\":[" + items + article + "]}";
  };
  // 125 numbers leave room for the enclosing object, its array and the article within the 128
  // visits.
  EXPECT_EQ(declared(ld(array_at(125))).signals.size(), 1u);
  EXPECT_TRUE(declared(ld(array_at(128))).signals.empty());  // beyond the first 128 elements
  // 128 visits over every script of the page together.
  std::string spend;
  // Each "[1]" costs two visits, the array and its number, so 63 scripts spend 126.
  for (int i = 0; i < 63; ++i) spend += ld("[1]");
  EXPECT_EQ(declared(spend + ld(article)).signals.size(), 1u);  // 126 visits spent, the article is the 127th
  // A 64th script brings the total to 128, so nothing is left for the article.
  EXPECT_TRUE(declared(spend + ld("[1]") + ld(article)).signals.empty());
  EXPECT_TRUE(is_article_type("http://schema.org/BlogPosting"));
  EXPECT_FALSE(is_article_type("article"));
  // Without a page address only a top-level object without identity can declare.
  html::Document d = parse(doc(ld(article), ""));
  // The article carries "/a", which cannot be compared with anything when the page address is
  // null, so it declares nothing.
  EXPECT_TRUE(read_declared_ai_content(d, nullptr).signals.empty());
}

}  // namespace
}  // namespace quorvel::analysis::testing
