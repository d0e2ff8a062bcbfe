#include "html/document.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "html/flat_reading.h"
#include "html/nesting.h"
#include "html/parse_time_net.h"
#include "html/selector.h"

namespace quorvel::html {
namespace {

Document parse_ok(std::string_view html) {
  auto doc = Document::parse(html);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
  return doc ? std::move(*doc) : Document::empty();
}

std::vector<std::string> names_in_order(const Document& doc) {
  std::vector<std::string> out;
  for (NodeId n = 0; n < doc.size(); ++n)
    if (doc.is_element(n)) out.emplace_back(doc.local_name(n));
  return out;
}

TEST(Document, TreeInDocumentOrderWithLowerCaseNames) {
  Document doc = parse_ok("<!doctype html><HTML lang=EN><Body><DIV id=a>one<My-Widget X=1>two</my-widget></DIV>"
                          "<svg><linearGradient/></svg><!-- c --></body></html>");
  EXPECT_EQ(names_in_order(doc), (std::vector<std::string>{"html", "head", "body", "div", "my-widget", "svg",
                                                            "lineargradient"}));
  NodeId div = doc.first_element_named("div");
  ASSERT_NE(div, kNoNode);
  EXPECT_EQ(doc.attribute(div, "id"), "a");
  EXPECT_EQ(doc.text_content(div), "onetwo");
  NodeId widget = doc.first_element_named("my-widget");
  EXPECT_EQ(doc.parent(widget), div);
  EXPECT_EQ(doc.attribute(widget, "x"), "1");
  EXPECT_FALSE(doc.attribute(widget, "X").has_value());
  EXPECT_TRUE(doc.is_inclusive_descendant(widget, div));
  EXPECT_FALSE(doc.is_inclusive_descendant(div, widget));
  EXPECT_EQ(doc.attribute(doc.html_element(), "lang"), "EN");
  EXPECT_EQ(doc.depth(doc.html_element()), 1u);
  EXPECT_EQ(doc.parent(doc.root()), kNoNode);
  // The comment is a node of its own and adds nothing to the text.
  NodeId body = doc.body_element();
  NodeId last = kNoNode;
  for (NodeId c = doc.first_child(body); c != kNoNode; c = doc.next_sibling(c)) last = c;
  ASSERT_NE(last, kNoNode);
  EXPECT_EQ(doc.kind(last), NodeKind::comment);
  EXPECT_EQ(doc.text(last), " c ");
  EXPECT_EQ(doc.text_content(body), "onetwo");
}

TEST(Document, ForeignElementsKeepTheirAdjustedAttributeNames) {
  Document doc = parse_ok("<svg viewBox='0 0 1 1' xlink:href=x><foreignObject><div id=in>a</div></foreignObject>"
                          "</svg><math definitionURL=u></math>");
  NodeId svg = doc.first_element_named("svg");
  EXPECT_EQ(doc.ns(svg), Namespace::svg);
  EXPECT_EQ(doc.attribute(svg, "viewBox"), "0 0 1 1");
  EXPECT_EQ(doc.attribute(svg, "href"), "x");
  EXPECT_EQ(doc.local_name(doc.first_child(svg)), "foreignobject");
  NodeId div = doc.first_element_named("div");
  EXPECT_EQ(doc.ns(div), Namespace::html);
  EXPECT_EQ(doc.ns(doc.first_element_named("math")), Namespace::mathml);
  EXPECT_TRUE(Selector::must("svg[viewBox]").matches(doc, svg));
  EXPECT_FALSE(Selector::must("svg[viewbox]").matches(doc, svg));
  EXPECT_TRUE(Selector::must("svg foreignObject > DIV#in").matches(doc, div));
}

TEST(Document, TemplateContentsAreChildren) {
  Document doc = parse_ok("<body><template id=t><div class=in>inside</div></template><p>out</p>");
  NodeId tpl = doc.first_element_named("template");
  ASSERT_NE(tpl, kNoNode);
  EXPECT_TRUE(doc.is_element(tpl));
  NodeId div = Selector::must("template > div.in").select_first(doc);
  ASSERT_NE(div, kNoNode);
  EXPECT_EQ(doc.parent(div), tpl);
  EXPECT_EQ(doc.text_content(tpl), "inside");
  EXPECT_EQ(doc.text_content(doc.body_element()), "insideout");
}

TEST(Document, CharacterReferencesAndRawText) {
  Document doc = parse_ok("<title>a &amp; <b>b</b></title><body><a href='?a=1&amp;b=2' title=\"&lt;x&gt;\">&eacute;"
                          "&#x1F600;</a><script>if (a < b) {}</script>");
  NodeId a = doc.first_element_named("a");
  EXPECT_EQ(doc.attribute(a, "href"), "?a=1&b=2");
  EXPECT_EQ(doc.attribute(a, "title"), "<x>");
  EXPECT_EQ(doc.text_content(a), "\u00e9\U0001F600");
  EXPECT_EQ(doc.text_content(doc.first_element_named("title")), "a & <b>b</b>");
  EXPECT_EQ(doc.text_content(doc.first_element_named("script")), "if (a < b) {}");
}

TEST(Document, WalkSkipsSubtreesAndVisitsInOrder) {
  Document doc = parse_ok("<body><p>a<script>x</script>b</p><svg><text>s</text></svg><div>c</div></body>");
  std::string seen;
  walk(doc, doc.body_element(), [&](NodeId n) {
    if (doc.is_element(n) && (doc.is_named(n, "script") || doc.is_named(n, "svg"))) return false;
    if (doc.is_text(n)) seen += doc.text(n);
    return true;
  });
  EXPECT_EQ(seen, "abc");
}

TEST(Document, NodeSetOfQuotedSubtrees) {
  Document doc = parse_ok("<body><pre><b>x</b></pre><p>y</p><blockquote><i>z</i></blockquote>");
  NodeSet quoted(doc);
  for (NodeId n = 0; n < doc.size(); ++n)
    if (doc.is_named(n, "pre") || doc.is_named(n, "blockquote")) quoted.insert_subtree(n);
  EXPECT_TRUE(quoted.contains(doc.first_element_named("pre")));
  EXPECT_TRUE(quoted.contains(doc.first_element_named("b")));
  EXPECT_TRUE(quoted.contains(doc.first_element_named("i")));
  EXPECT_FALSE(quoted.contains(doc.first_element_named("p")));
  EXPECT_EQ(quoted.size(), 6u);  // pre, b, "x", blockquote, i, "z"
  quoted.insert_subtree(doc.first_element_named("b"));
  EXPECT_EQ(quoted.size(), 6u);
}

TEST(Document, InvalidUtf8IsRepaired) {
  Document doc = parse_ok("<body><p title=\"a\xff\">x\xc3(y\xe2\x82</p>");
  NodeId p = doc.first_element_named("p");
  EXPECT_EQ(doc.attribute(p, "title"), "a\uFFFD");
  EXPECT_EQ(doc.text_content(p), "x\uFFFD(y\uFFFD");
}

TEST(Document, EmptyInputHasTheImpliedElements) {
  Document doc = parse_ok("");
  EXPECT_EQ(names_in_order(doc), (std::vector<std::string>{"html", "head", "body"}));
  EXPECT_EQ(names_in_order(Document::empty()), (std::vector<std::string>{"html", "head", "body"}));
  EXPECT_FALSE(doc.has_children(doc.body_element()));
}

TEST(Document, ParsesOnSeveralThreadsAndMovesBetweenThem) {
  // Two scan workers parse at once and a document may be released on another thread than made it.
  std::string page = "<body>";
  for (int i = 0; i < 2000; ++i) page += "<div class='c" + std::to_string(i % 7) + "'><p>word " + std::to_string(i) + "</p></div>";
  std::vector<Document> made;
  for (int i = 0; i < 8; ++i) made.push_back(Document::empty());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2; ++k) {
        auto doc = Document::parse(page);
        ASSERT_TRUE(doc);
        EXPECT_EQ(Selector::must("div.c3 > p").select_all(*doc).size(), 286u);
        made[static_cast<std::size_t>(t * 2 + k)] = std::move(*doc);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const Document& d : made) EXPECT_EQ(Selector::must("p").select_all(d).size(), 2000u);
  made.clear();
}

TEST(Document, ABigParsesPooledChunksCanBeReleasedDownToWhatAnOrdinaryPageNeeds) {
  std::string page = "<body>";
  for (int i = 0; i < 20000; ++i) page += "<div class='c" + std::to_string(i % 7) + "'><p>word " + std::to_string(i) + "</p></div>";
  // On a thread of its own, so its pool starts empty.
  std::thread([&] {
    EXPECT_EQ(pooled_parse_chunks(), 0u);
    {
      auto doc = Document::parse(page);
      ASSERT_TRUE(doc);
      ASSERT_GT(doc->stats().arena_bytes, (kParseChunksKept + 2) << 20);
    }
    std::size_t pooled = pooled_parse_chunks();
    EXPECT_GT(pooled, kParseChunksKept + 1);
    release_parse_chunks();
    EXPECT_EQ(pooled_parse_chunks(), kParseChunksKept);
    release_parse_chunks();
    EXPECT_EQ(pooled_parse_chunks(), kParseChunksKept);
    // The kept chunks serve the next parse, which pools its own again when done.
    {
      auto doc = Document::parse(page);
      ASSERT_TRUE(doc);
      EXPECT_EQ(Selector::must("div.c3 > p").select_all(*doc).size(), 2857u);
      // The tree holds its own strings: the parse's chunks are back in the pool while the document lives.
      EXPECT_EQ(pooled_parse_chunks(), pooled);
    }
    EXPECT_EQ(pooled_parse_chunks(), pooled);
    release_parse_chunks(0);
    EXPECT_EQ(pooled_parse_chunks(), 0u);
  }).join();
}

TEST(Document, ATreesTextsAndAttributesOutliveTheParseThatMadeThem) {
  std::string big = "<body>";
  for (int i = 0; i < 20000; ++i) big += "<div class='filler'><p>filler text " + std::to_string(i) + "</p></div>";
  std::thread([&] {
    auto doc = Document::parse("<body><!--note--><p id='a' title='' hidden data-x=\"&amp;&lt;\">caf\xc3\xa9 &amp; tea</p></body>");
    ASSERT_TRUE(doc);
    // Later parses take the chunks the first one gave back and write over them.
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(Document::parse(big));
    NodeId p = Selector::must("p#a").select_first(*doc);
    ASSERT_NE(p, kNoNode);
    EXPECT_EQ(doc->attribute(p, "title"), std::optional<std::string_view>(""));
    EXPECT_EQ(doc->attribute(p, "hidden"), std::optional<std::string_view>(""));
    EXPECT_EQ(doc->attribute(p, "data-x"), std::optional<std::string_view>("&<"));
    EXPECT_EQ(doc->text_content(p), "caf\xc3\xa9 & tea");
    EXPECT_EQ(Selector::must("p[title='']").select_all(*doc).size(), 1u);
    bool comment = false;
    for (NodeId n = 0; n < doc->size(); ++n)
      if (doc->kind(n) == NodeKind::comment) comment = doc->text(n) == "note";
    EXPECT_TRUE(comment);
  }).join();
}

// --- Nesting pre-pass -------------------------------------------------------------------------------------

TEST(Nesting, OrdinaryMarkupIsLeftAlone) {
  for (const char* html : {
           "<ul><li>a<li>b<li>c</ul>",
           "<p>a<p>b<p>c",
           "<table><tr><td>1<td>2<tr><td>3</table>",
           "<div><img src=x><br><input></div>",
           "<script>for (i = 0; i < 9; i++) '<div>';</script><style>a > b {}</style>",
           "<div title='>'><!-- <div><div> --></div>",
           "<svg><g/><g/><path/></svg>",
       }) {
    auto r = detail::cap_nesting(html, 3);
    EXPECT_EQ(r.flattened_tags, 0u) << html;
    EXPECT_FALSE(r.rewritten.has_value()) << html;
  }
}

// A start tag that closes implied elements (a paragraph, a list item, a cell, a ruby text) looks their
// names up and may add them; its own name must outlive that (the fuzzing build's AddressSanitizer found
// it read freed memory on "<pre", the first tag of many a page).
TEST(Nesting, TagsThatCloseImpliedElementsBeforeTheirNamesAreKnown) {
  struct Case {
    const char* html;
    std::vector<std::string> names;
  } cases[] = {
      {"<pre", {"html", "head", "body"}},
      {"<pre>x</pre>", {"html", "head", "body", "pre"}},
      {"<dd>a<li>b", {"html", "head", "body", "dd", "li"}},
      {"<table><tr><td>1<tbody><tr><th>2</table>", {"html", "head", "body", "table", "tbody", "tr", "td", "tbody", "tr", "th"}},
      {"<ruby>a<rt>b<rp>c</ruby>", {"html", "head", "body", "ruby", "rt", "rp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_FALSE(detail::cap_nesting(c.html, 64).rewritten.has_value());
    EXPECT_EQ(names_in_order(parse_ok(c.html)), c.names);
  }
}

TEST(Nesting, TagsBeyondTheCapCloseTheElementThereOrAreLeftOut) {
  // A plain element at the cap is closed before the next start tag, which opens beside it with its
  // attributes; the end tags left over then close nothing and go.
  auto r = detail::cap_nesting("<div><div><div id=3><div id=4>x</div></div></div></div><p>after</p>", 2);
  EXPECT_EQ(r.max_depth, 3u);
  EXPECT_EQ(r.closed_at_cap, 2u);
  EXPECT_EQ(r.flattened_tags, 0u);
  ASSERT_TRUE(r.rewritten.has_value());
  EXPECT_EQ(*r.rewritten, "<div><div></div><div id=3></div><div id=4>x</div></div><p>after</p>");
  // A formatting element at the cap is closed the same way and not recreated after.
  auto b = detail::cap_nesting("<div><b><span>x</span></b>y</div>", 2);
  EXPECT_EQ(b.closed_at_cap, 1u);
  ASSERT_TRUE(b.rewritten.has_value());
  EXPECT_EQ(*b.rewritten, "<div><b></b><span>x</span>y</div>");
  // Where an end tag would mean more than a close (here a form's, which also ends the form the tree
  // builder keeps open), the deeper start tag is left out with its end tag, its content joining the
  // element at the cap.
  auto f = detail::cap_nesting("<div><form><span>x</span></form></div>", 2);
  EXPECT_EQ(f.flattened_tags, 1u);
  EXPECT_EQ(f.closed_at_cap, 0u);
  ASSERT_TRUE(f.rewritten.has_value());
  EXPECT_EQ(*f.rewritten, "<div><form>x</form></div>");
  // A non-void element written self-closing still opens (as the tree builder reads it).
  auto s = detail::cap_nesting("<span/><span/><span/>x", 2);
  EXPECT_EQ(s.closed_at_cap, 1u);
}

TEST(Nesting, AttributesPastTheLimitAreLeftOut) {
  auto r = detail::cap_nesting("<p a=1 b='x y' c d=\"q>\">t</p><br e f g/>", 100, 2);
  ASSERT_TRUE(r.rewritten.has_value());
  EXPECT_EQ(*r.rewritten, "<p a=1 b='x y' >t</p><br e f />");
  EXPECT_EQ(r.trimmed_attribute_tags, 2u);
}

TEST(Nesting, FormattingClosedOutOfTurnCountsAsReopened) {
  // "<font><i></font>x" leaves the i to be opened again around x, so the pattern nests one level per
  // repetition in the tree; the pre-pass counts it that way too.
  std::string html;
  for (int i = 0; i < 50; ++i) html += "<font><i></font>x";
  auto r = detail::cap_nesting(html, 1000);
  EXPECT_GE(r.max_depth, 50u);
  // A well-nested end tag reopens nothing.
  std::string fine;
  for (int i = 0; i < 50; ++i) fine += "<p><b><i>x</i></b></p>";
  EXPECT_LE(detail::cap_nesting(fine, 1000).max_depth, 3u);
}

TEST(Nesting, DeepDocumentIsFlattenedAtTheCap) {
  std::string html = "<body>";
  for (int i = 0; i < 2000; ++i) html += "<div class=d>";
  html += "deep text";
  for (int i = 0; i < 2000; ++i) html += "</div>";
  html += "<p id=after>after</p>";
  Document doc = parse_ok(html);
  EXPECT_EQ(doc.stats().max_depth, kMaxNestingDepth + 1);
  EXPECT_EQ(doc.stats().closed_at_cap, 2000 - (kMaxNestingDepth - 1));  // the body takes one level
  EXPECT_TRUE(doc.stats().cut());
  std::size_t deepest = 0;
  for (NodeId n = 0; n < doc.size(); ++n) deepest = std::max(deepest, doc.depth(n));
  EXPECT_LE(deepest, kMaxNestingDepth + 3);
  // The text survives and what follows the deep part is still a sibling at the top.
  EXPECT_NE(doc.text_content(doc.body_element()).find("deep text"), std::string::npos);
  NodeId after = Selector::must("body > p#after").select_first(doc);
  EXPECT_NE(after, kNoNode);
}

// --- Hostile input ----------------------------------------------------------------------------------------

// Each case must give a document (or a clear refusal) quickly and without crashing. The time bound is loose
// so it never depends on the machine; unbounded work here would take minutes.
class Hostile : public ::testing::Test {
 protected:
  void expect_handled(const std::string& html, const char* what) {
    auto t0 = std::chrono::steady_clock::now();
    auto doc = Document::parse(html);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 20.0) << what;
    if (doc) {
      // Every id is reachable by the flat walk and parents come before children.
      for (NodeId n = 1; n < doc->size(); ++n) ASSERT_LT(doc->parent(n), n) << what;
      std::size_t deepest = 0;
      for (NodeId n = 0; n < doc->size(); ++n) deepest = std::max(deepest, doc->depth(n));
      EXPECT_LE(deepest, kMaxTreeDepth) << what;
      // Descendant matching walks parent chains; it stays quick however the markup nests.
      auto all = Selector::must("div *").select_all(*doc);
      (void)all;
    } else {
      EXPECT_NE(doc.error().to_string().find("too complex"), std::string::npos) << what;
    }
  }
};

TEST_F(Hostile, HundredThousandNestedElements) {
  std::string open;
  for (int i = 0; i < 100000; ++i) open += "<div>";
  expect_handled(open + "x", "unclosed divs");
  std::string closed = open + "x";
  for (int i = 0; i < 100000; ++i) closed += "</div>";
  expect_handled(closed, "closed divs");
  std::string spans;
  for (int i = 0; i < 100000; ++i) spans += "<span/>";
  expect_handled(spans, "self-closing spans");
  std::string mixed;
  for (int i = 0; i < 100000; ++i) mixed += (i % 3 == 0) ? "<b>" : (i % 3 == 1 ? "<i>" : "<em>");
  expect_handled(mixed + "x", "formatting elements");
  std::string tables;
  for (int i = 0; i < 30000; ++i) tables += "<table><tr><td>";
  expect_handled(tables + "x", "nested tables");
}

TEST(Document, FormattingRecreatedAcrossParagraphsIsCapped) {
  // Formatting elements left open across paragraphs are recreated inside each new paragraph, so the tree
  // would nest deeper than the markup does; the pre-pass keeps kMaxActiveFormatting of them and leaves out
  // the rest with their end tags.
  std::string html = "<body>";
  for (int round = 0; round < 4; ++round) {
    html += "<p>x";
    for (int i = 0; i < 400; ++i) html += "<b id=r" + std::to_string(round) + "-" + std::to_string(i) + ">";
    html += "</p>";
  }
  html += "<p>last words</p><div id=end>end</div>";
  Document doc = parse_ok(html);
  EXPECT_EQ(doc.stats().dropped_formatting_tags, 4 * 400 - kMaxActiveFormatting);
  EXPECT_EQ(doc.stats().mode, ParseMode::full);
  EXPECT_TRUE(doc.stats().cut());
  std::size_t deepest = 0;
  for (NodeId n = 1; n < doc.size(); ++n) {
    deepest = std::max(deepest, doc.depth(n));
    ASSERT_LT(doc.parent(n), n);
    ASSERT_LE(doc.subtree_end(n), doc.subtree_end(doc.parent(n)));
  }
  EXPECT_LE(deepest, kMaxActiveFormatting + 5);
  // The kept ones are the first sixteen.
  EXPECT_NE(Selector::must("b#r0-15").select_first(doc), kNoNode);
  EXPECT_EQ(Selector::must("b#r0-16").select_first(doc), kNoNode);
  // Children links agree with the parent links.
  std::size_t linked = 0;
  for (NodeId n = 0; n < doc.size(); ++n)
    for (NodeId c = doc.first_child(n); c != kNoNode; c = doc.next_sibling(c)) {
      ASSERT_EQ(doc.parent(c), n);
      ++linked;
    }
  EXPECT_EQ(linked, doc.size() - 1);
  EXPECT_NE(doc.text_content(doc.body_element()).find("last words"), std::string::npos);
  EXPECT_NE(Selector::must("div#end").select_first(doc), kNoNode);
}

std::string distinct_bold(std::size_t n) {
  std::string html = "<p>";
  for (std::size_t i = 0; i < n; ++i) html += "<b id=" + std::to_string(i) + ">";
  return html + "x";
}

TEST(Nesting, FormattingPastTheCapIsLeftOutButLinksAndRepeatsAreNot) {
  detail::NestingLimits limits;
  limits.max_active_formatting = 16;
  EXPECT_FALSE(detail::cap_nesting(distinct_bold(16), limits).rewritten);
  auto over = detail::cap_nesting(distinct_bold(17) + "</b>y</b>", limits);
  EXPECT_EQ(over.dropped_formatting_tags, 1u);
  ASSERT_TRUE(over.rewritten);
  // The left-out tag takes the next end tag of its name with it.
  EXPECT_EQ(*over.rewritten, distinct_bold(16) + "y</b>");
  // A link is never left out, however many formatting elements are open.
  auto link = detail::cap_nesting(distinct_bold(16) + "<a href=/x>l</a>", limits);
  EXPECT_EQ(link.dropped_formatting_tags, 0u);
  // Identical formatting elements fold into three entries, as the tree builder keeps them.
  std::string same = "<p>";
  for (int i = 0; i < 40; ++i) same += "<i class=q>";
  EXPECT_EQ(detail::cap_nesting(same + "x", limits).dropped_formatting_tags, 0u);
  // A marker (a table cell) starts a fresh count.
  EXPECT_EQ(detail::cap_nesting(distinct_bold(10) + "<table><tr><td>" + distinct_bold(10), limits).dropped_formatting_tags,
            0u);
}

TEST(Nesting, FormattingWorkBudgetIsExact) {
  // "<p><b>" and then n paragraphs with text: b is recreated once per paragraph.
  auto work = [](int paragraphs, std::size_t budget) {
    std::string html = "<p><b>";
    for (int i = 0; i < paragraphs; ++i) html += "<p>x";
    detail::NestingLimits limits;
    limits.formatting_work = budget;
    return detail::cap_nesting(html, limits).over_budget != nullptr;
  };
  EXPECT_FALSE(work(10, 10));
  EXPECT_TRUE(work(11, 10));
}

TEST(Nesting, NestingWorkBudgetIsExact) {
  // Each tag costs the depth it meets: 0 + 1 + 2 for three nested divs.
  auto over = [](std::size_t budget) {
    detail::NestingLimits limits;
    limits.depth_work = budget;
    return detail::cap_nesting("<div><div><div>x", limits).over_budget;
  };
  EXPECT_EQ(over(3), nullptr);
  ASSERT_NE(over(2), nullptr);
  EXPECT_STREQ(over(2), "its nesting would cost too much work");
}

TEST(Nesting, EndTagsThatCloseNothingAreLeftOut) {
  auto r = detail::cap_nesting("<div>a</span></x-y>b</div></div>c</form></p></br>", 100);
  ASSERT_TRUE(r.rewritten);
  // The stray span, x-y and second div go; form, p and br end tags mean something to the tree builder.
  EXPECT_EQ(*r.rewritten, "<div>ab</div>c</form></p></br>");
  EXPECT_EQ(r.dropped_end_tags, 3u);
  // The document is the same tree with or without them, and is not cut for it.
  Document doc = parse_ok("<div>a</span></x-y>b</div></div>c");
  EXPECT_FALSE(doc.stats().cut());
  EXPECT_EQ(names_in_order(doc), (std::vector<std::string>{"html", "head", "body", "div"}));
}

TEST(Nesting, MisnestedFormattingAroundABlockKeepsTheBlockOpen) {
  // At "</b>" the tree builder moves the div out from under the b and leaves it open, so each repetition
  // nests one level deeper; the pre-pass sees that and caps the divs.
  std::string html;
  for (int i = 0; i < 100; ++i) html += "<b id=" + std::to_string(i) + "><div>x</b>";
  EXPECT_GE(detail::cap_nesting(html, 1000).max_depth, 100u);
  auto capped = detail::cap_nesting(html, 20);
  EXPECT_GT(capped.closed_at_cap, 0u);
  // A well-nested block inside formatting closes with it.
  std::string fine;
  for (int i = 0; i < 100; ++i) fine += "<b><div>x</div></b>";
  EXPECT_LE(detail::cap_nesting(fine, 1000).max_depth, 2u);
}

TEST(Document, AFormattingBombIsReadStrictlyAndKeepsItsContent) {
  // 500 distinct unclosed b elements and then 20,000 paragraphs: the tree builder would recreate all of them
  // in every paragraph. The page is read the strict way instead: links and text stay.
  std::string html = "<title>Sign in</title><p>";
  for (int i = 0; i < 500; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += "<form action=\"https://collect.example/\"><input type=password></form>";
  for (int i = 0; i < 20000; ++i) html += "<p>x</p>";
  html += "<a href=\"https://example.org/after\">after</a>";
  Document doc = parse_ok(html);
  EXPECT_EQ(doc.stats().mode, ParseMode::strict);
  EXPECT_TRUE(doc.stats().cut());
  EXPECT_EQ(doc.stats().given_up, "its formatting elements would cost too much work");
  EXPECT_EQ(Selector::must("b").select_all(doc).size(), 0u);
  EXPECT_EQ(Selector::must("p").select_all(doc).size(), 20001u);
  EXPECT_NE(Selector::must("form input[type=password]").select_first(doc), kNoNode);
  EXPECT_NE(Selector::must("a[href='https://example.org/after']").select_first(doc), kNoNode);
  EXPECT_NE(Selector::must("head > title").select_first(doc), kNoNode);
}

TEST(Document, PagesOfTooManyNodesAreCut) {
  // 1.4 million tiny paragraph nodes: the markup is cut before the tree builder where the document would
  // pass kMaxDocumentNodes, and the document says so.
  std::string html = "<html lang=en><title>T</title><a href='/end?a=1&amp;b=2'>a</a>";
  for (int i = 0; i < 700000; ++i) html += "<p>x";
  Document doc = parse_ok(html);
  EXPECT_EQ(doc.stats().mode, ParseMode::full);
  EXPECT_TRUE(doc.stats().nodes_capped);
  EXPECT_TRUE(doc.stats().cut());
  EXPECT_LE(doc.size(), kMaxDocumentNodes + 8);
  EXPECT_GT(doc.size(), kMaxDocumentNodes - 8);
  // The flat reading keeps to the same bound.
  Document flat = Document::read_flat(html);
  EXPECT_TRUE(flat.stats().nodes_capped);
  EXPECT_EQ(flat.size(), kMaxDocumentNodes);
  // Eight nodes come first; then a p and its text each.
  EXPECT_EQ(Selector::must("body > p").select_all(flat).size(), (kMaxDocumentNodes - 8) / 2);
}

// Child processes that keep every core busy for as long as the object lives.
class BusyCores {
 public:
  BusyCores() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < std::max(cores, 1L); ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that dies
        for (;;) __asm__ __volatile__("" ::: "memory");
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

// Everything a reading decides: how the page was read, what was left out, and the tree itself.
std::string reading_of(std::string_view html) {
  Document doc = parse_ok(html);
  const ParseStats& st = doc.stats();
  std::string out = std::to_string(static_cast<int>(st.mode)) + " " + std::to_string(st.nodes_capped) + " " +
                    std::to_string(st.tree_flattened) + " " + std::to_string(st.flattened_tags) + " " +
                    std::to_string(st.closed_at_cap) + " " + std::to_string(st.dropped_formatting_tags) + " " +
                    std::to_string(st.time_limit) + " " + st.given_up + " " + std::to_string(doc.size()) + "\n";
  std::size_t h = 0;
  for (NodeId n = 0; n < doc.size(); ++n) {
    h = h * 1000003u ^ std::hash<std::string_view>{}(doc.local_name(n));
    h = h * 1000003u ^ std::hash<std::string_view>{}(doc.text(n));
    h = h * 1000003u ^ (static_cast<std::size_t>(doc.parent(n)) << 8 | static_cast<std::size_t>(doc.kind(n)));
  }
  return out + std::to_string(h);
}

TEST(Document, TheReadingOfAPageDoesNotDependOnTheMachinesLoad) {
  // The costliest pages the work budgets let through: the node budget, 3 MB nested 150 deep throughout
  // (close to the nesting budget, and about a second of processor time on a busy machine), and a formatting
  // bomb that the budgets send to the strict reading. Read on a quiet machine and again with every core kept
  // busy by other processes, each is read the same way to the node.
  std::vector<std::string> pages;
  std::string paragraphs = "<html lang=en><title>T</title>";
  for (int i = 0; i < 700000; ++i) paragraphs += "<p>x";
  pages.push_back(std::move(paragraphs));
  std::string nested = "<body>";
  for (int k = 0; k < 1800; ++k) {  // 3 MB, 150 levels deep throughout
    for (int i = 0; i < 150; ++i) nested += "<div>";
    nested += "text";
    for (int i = 0; i < 150; ++i) nested += "</div>";
  }
  pages.push_back(std::move(nested));
  std::string bomb = "<p>";
  for (int i = 0; i < 500; ++i) bomb += "<b id=" + std::to_string(i) + ">";
  for (int i = 0; i < 100000; ++i) bomb += "<p>x</p>";
  pages.push_back(std::move(bomb));

  std::vector<std::string> quiet;
  for (const std::string& p : pages) quiet.push_back(reading_of(p));
  EXPECT_EQ(quiet[0].substr(0, 2), "0 ");  // the node budget cuts it, the tree builder reads it
  EXPECT_EQ(quiet[1].substr(0, 2), "0 ");
  EXPECT_EQ(quiet[2].substr(0, 2), "1 ");  // strict by its formatting work, not by the clock
  BusyCores busy;
  ASSERT_GT(busy.size(), 0u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reading_of(pages[i]), quiet[i]);
  }
}

TEST(Document, APageThatPassesTheTimeNetIsReadFlatAndSaysSo) {
  // A net of no time at all fires at the parser's first clock check: the page is not read again strictly
  // (that could cost as much), but flat, with its content, and the document is cut so the report is partial.
  std::string html = "<title>Sign in</title><form action=\"https://collect.example/\"><input type=password></form>";
  for (int i = 0; i < 5000; ++i) html += "<p>x</p>";
  auto doc = [&] {
    ScopedParseTimeLimit no_time(std::chrono::nanoseconds(0));
    return Document::parse(html);
  }();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->stats().mode, ParseMode::flat);
  EXPECT_TRUE(doc->stats().time_limit);
  EXPECT_TRUE(doc->stats().cut());
  EXPECT_EQ(doc->stats().given_up, "the tree builder gave up: it took more than 0 ms of processor time");
  EXPECT_NE(Selector::must("form input[type=password]").select_first(*doc), kNoNode);
  EXPECT_EQ(Selector::must("p").select_all(*doc).size(), 5000u);
  // The net as shipped lets the same page through whole.
  Document whole = parse_ok(html);
  EXPECT_EQ(whole.stats().mode, ParseMode::full);
  EXPECT_FALSE(whole.stats().time_limit);
  EXPECT_FALSE(whole.stats().cut());
}

TEST(Document, TheFlatReadingIsADocumentLikeAnyOther) {
  Document doc = Document::read_flat(
      "<html lang=en><title>T</title><meta name=description content=d><body class=k>"
      "<form action=https://collect.example/><input type=password></form><a href='/end?a=1&amp;b=2'>end</a>");
  EXPECT_EQ(doc.stats().mode, ParseMode::flat);
  EXPECT_TRUE(doc.stats().cut());
  EXPECT_EQ(doc.attribute(doc.html_element(), "lang"), "en");
  EXPECT_EQ(doc.attribute(doc.body_element(), "class"), "k");
  EXPECT_NE(Selector::must("head > meta[name=description]").select_first(doc), kNoNode);
  EXPECT_NE(Selector::must("body > form input[type=password]").select_first(doc), kNoNode);
  NodeId a = Selector::must("a").select_first(doc);
  ASSERT_NE(a, kNoNode);
  EXPECT_EQ(doc.attribute(a, "href"), "/end?a=1&b=2");
  EXPECT_EQ(doc.text_content(a), "end");
  for (NodeId n = 1; n < doc.size(); ++n) {
    ASSERT_LT(doc.parent(n), n);
    ASSERT_LE(doc.subtree_end(n), doc.subtree_end(doc.parent(n)));
    ASSERT_EQ(doc.depth(n), doc.depth(doc.parent(n)) + 1);
  }
}

TEST_F(Hostile, AttributeFloodsAndMisnestedFormatting) {
  std::string dup = "<div";
  for (int i = 0; i < 500000; ++i) dup += " a";
  expect_handled(dup + ">x</div>", "duplicate attributes");
  std::string font;
  for (int i = 0; i < 150000; ++i) font += "<font><i></font>x";
  expect_handled(font, "misnested formatting");
}

TEST_F(Hostile, SixMegabytesOfOneTextNode) {
  std::string html = "<body><p>" + std::string(6'000'000, 'a') + "</p>";
  auto doc = Document::parse(html);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text_content(doc->body_element()).size(), 6'000'000u);
}

TEST_F(Hostile, InvalidUtf8Everywhere) {
  std::string html;
  for (int i = 0; i < 200000; ++i) html += "<a href=\"\xff\xfe\">\xc0\xaf\xed\xa0\x80</a\xff>";
  expect_handled(html, "invalid UTF-8");
}

TEST_F(Hostile, FormattingBombIsBoundedByTheMemoryBudget) {
  // Misnested formatting elements are recreated after every paragraph: a small page asks for millions of
  // elements. The parse either fits the budget or is refused; it never runs away.
  std::string html = "<body><p>";
  for (int i = 0; i < 500; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += "</p>";
  for (int i = 0; i < 20000; ++i) html += "<p>x</p>";
  expect_handled(html, "formatting bomb");
}

// --- Flat reading -----------------------------------------------------------------------------------------

TEST(FlatReading, KeepsTagsAttributesAndTextInOrder) {
  const char* html =
      "<!doctype html><html lang=fr><head><title>A &amp; B</title><meta name=x content='y'></head>"
      "<body class=k><!-- note --><ul><li>one<li>two</ul><p>a &#x41;&#66;&nbsp;&bogus; <b>bold</p>"
      "<script>if (a < b) '</div>';</script><svg viewBox='0 0 1 1'><path d=M0/></svg><table><tr><td>1<td>2"
      "<tr><td>3</table></body>";
  detail::FlatReading r = detail::read_flat(html, 128, 256);
  std::string shape;
  for (std::size_t n = 1; n < r.nodes.size(); ++n) {
    const detail::FlatNode& f = r.nodes[n];
    std::size_t depth = 0;
    for (NodeId p = f.parent; p != 0; p = r.nodes[p].parent) ++depth;
    shape += std::string(depth, ' ');
    if (f.kind == NodeKind::element) {
      shape += f.name;
      for (std::uint32_t a = f.attr_begin; a < f.attr_begin + f.attr_count; ++a)
        shape += " " + std::string(r.attrs[a].name) + "=" + std::string(r.attrs[a].value);
    } else {
      shape += (f.kind == NodeKind::text ? "\"" : "#") + std::string(f.data) + (f.kind == NodeKind::text ? "\"" : "");
    }
    shape += "\n";
  }
  EXPECT_EQ(shape,
            "html lang=fr\n"
            " head\n"
            "  title\n"
            "   \"A & B\"\n"
            "  meta name=x content=y\n"
            " body class=k\n"
            "  # note \n"
            "  ul\n"
            "   li\n"
            "    \"one\"\n"
            "   li\n"
            "    \"two\"\n"
            "  p\n"
            "   \"a AB\u00a0&bogus; \"\n"
            "   b\n"
            "    \"bold\"\n"
            "  script\n"
            "   \"if (a < b) '</div>';\"\n"
            "  svg viewbox=0 0 1 1\n"
            "   path d=M0/\n"
            "  table\n"
            "   tr\n"
            "    td\n"
            "     \"1\"\n"
            "    td\n"
            "     \"2\"\n"
            "   tr\n"
            "    td\n"
            "     \"3\"\n");
  // Nesting stops at the cap; what is deeper joins the element there.
  std::string deep;
  for (int i = 0; i < 50; ++i) deep += "<div>";
  detail::FlatReading d = detail::read_flat(deep + "x", 10, 256);
  std::size_t deepest = 0;
  for (std::size_t n = 1; n < d.nodes.size(); ++n) {
    std::size_t depth = 0;
    for (NodeId p = d.nodes[n].parent; p != 0; p = d.nodes[p].parent) ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(deepest, 10u);
}

}  // namespace
}  // namespace quorvel::html
