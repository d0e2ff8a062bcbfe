/*
 * Tests selector parsing and matching against parsed HTML. One fixture file is parsed once and
 * shared read-only by several tests, which compare the labels of the matched elements with
 * hand-written lists. Other tests parse small inline documents, so the expected result can be
 * worked out from the markup beside them. Parsing, selecting all, selecting the first, matching
 * one node and selecting within a scope are checked against each other as well as against fixed
 * answers. The last test covers text that must be refused.
 */
#include "html/selector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html/document.h"

namespace quorvel::html {
namespace {

// Binary mode keeps the bytes as stored, with no newline translation before the parser sees them.
// If the file can't be opened, nothing is copied and the result is an empty string, so a wrong
// fixture path doesn't show up as an error here.
std::string read_fixture(const char* name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/html/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parsing happens on the first call, and later calls return the same object, so node ids taken in
// one call stay valid for the next. A parse error is thrown out of the initialiser; the static
// then stays uninitialised and the next call tries again.
const Document& fixture() {
  static const Document doc = [] {
    auto d = Document::parse(read_fixture("selectors.html"));
    if (!d) throw std::runtime_error(d.error().to_string());
    return std::move(*d);
  }();
  return doc;
}

// Keeps the order of the nodes, so comparing the result also checks the order. An element without
// data-t becomes "?" instead of being dropped, which makes an unexpected match visible as a
// mismatch.
std::vector<std::string> marks(const Document& doc, const std::vector<NodeId>& nodes) {
  std::vector<std::string> out;
  for (NodeId n : nodes) out.emplace_back(doc.attribute(n, "data-t").value_or("?"));
  return out;
}

using Marks = std::vector<std::string>;

// An empty expected list means that the selector must parse but match nothing.
struct Case {
  const char* selector;
  Marks expected;
};

// Every selector the page analysis runs, against one document; the expected elements are named by their
// data-t attribute, in document order.
TEST(Selector, AnalysisSelectorsOnFixture) {
  // A comma list gives one merged result in document order, not in the order of its parts: in the
  // row that ends with the two image meta selectors, m-ogimg and m-twimg still come first. Adding
  // an element to the fixture can change many rows at once; another element with a class, for
  // instance, belongs in the [class] row too.
  const std::vector<Case> cases = {
      {"body", {"body"}},
      {"html", {"html"}},
      {"title", {"title", "svg-title"}},
      {"head > title", {"title"}},
      {"h1", {"h1"}},
      {"h1, h2, h3", {"h1", "h2", "h3", "li-h2"}},
      {"h1, h2, h3, h4, button", {"h1", "h2", "h3", "h4", "btn-lovable", "btn-other", "li-h2"}},
      {"main *, [role='main'] *, #main-content *", {"h1", "h1-span", "main-p", "a-bolt", "h2", "h2-a", "h3", "h4"}},
      {"meta[name='ai-generated'], meta[name='content-origin'], meta[name='ai-content']",
       {"m-aigen", "m-origin", "m-aicontent"}},
      {"meta[name='digital-source-type'], meta[name='digitalSourceType']", {"m-dst"}},
      {"script[type='application/ld+json']", {"s-ld", "s-ld-caps"}},
      {"script[src]", {"s-module", "s-module-caps"}},
      {"meta[name=description]", {"m-desc"}},
      {"meta[name=generator]", {"m-gen"}},
      {"script[src], img[src], source[src], link[href]",
       {"l-css", "l-icon", "l-author", "s-module", "s-module-caps", "img-alt", "source-src"}},
      {"meta[property='og:image'], meta[name='twitter:image']", {"m-ogimg", "m-twimg"}},
      {"div#root, div#app", {"div-root", "div-app"}},
      {"script[type=module][src]", {"s-module", "s-module-caps"}},
      {"[class]",
       {"body", "div-app", "btn-lovable", "btn-other", "p-byline", "span-author", "ins-ads", "ins-other",
        "div-outbrain", "div-outbrain-lower", "li-algo", "caption", "li-ad", "li-nested-algo", "ddg-result",
        "ddg-plain", "custom"}},
      {"meta[name=author]", {"m-author"}},
      {"meta[name='twitter:site']", {"m-twsite"}},
      {"meta[name=apple-mobile-web-app-title]", {"m-apple"}},
      {"script[src], img[src], source[src], link[href], meta[property='og:image'], meta[name='twitter:image']",
       {"m-ogimg", "m-twimg", "l-css", "l-icon", "l-author", "s-module", "s-module-caps", "img-alt", "source-src"}},
      {"a[href]", {"a-bolt", "h2-a", "a-relauthor", "li-h2-a", "tpl-a", "a-empty-href"}},
      {"[data-lov-id]", {"d-lov", "tpl-div"}},
      {"[data-dyad-id]", {"d-dyad"}},
      {"[data-dyad-name]", {"d-dyad"}},
      {"a[href], form[action]", {"a-bolt", "h2-a", "form-action", "a-relauthor", "li-h2-a", "tpl-a", "a-empty-href"}},
      {".lovable-auth-button", {"btn-lovable"}},
      {"meta[name='lovable-signin-client-id']", {"m-signin"}},
      {"head meta[name=generator]", {"m-gen"}},
      {"head meta[name='ai-built']", {"m-ai-built"}},
      {"input, textarea", {"in-pass", "in-pass-caps", "in-cc", "in-otp", "in-xcc", "ta", "in-text"}},
      {"form[action]", {"form-action"}},
      {"input[type=password], input[autocomplete*=cc-], input[autocomplete=one-time-code]",
       {"in-pass", "in-pass-caps", "in-cc", "in-otp", "in-xcc"}},
      {"img[alt], [aria-label], svg title", {"img-alt", "span-aria", "svg-title"}},
      {"form", {"form-action", "form-noaction"}},
      {"meta[property='og:site_name']", {"m-site"}},
      {"meta[name='application-name']", {"m-appname"}},
      {"meta[property='og:title']", {"m-ogtitle"}},
      {"base[href]", {"base1"}},
      {"script[src], link[href], img[src], iframe[src]",
       {"l-css", "l-icon", "l-author", "s-module", "s-module-caps", "img-alt", "iframe"}},
      {"a[href], blockquote[cite], q[cite]",
       {"a-bolt", "h2-a", "bq", "q", "a-relauthor", "li-h2-a", "tpl-a", "a-empty-href"}},
      {"meta[name=author][content], [rel=author], [itemprop=author], [class*=byline], [class*=author], [id*=author]",
       {"m-author", "l-author", "p-byline", "span-author", "a-relauthor", "span-itemprop", "div-idauthor"}},
      {"article, meta[property='og:type'][content='article']", {"m-ogtype", "article", "article-result"}},
      {"ins.adsbygoogle, div[id^='div-gpt-ad'], [data-ad-slot], [id^='taboola-'], .OUTBRAIN",
       {"ins-ads", "div-gpt", "div-adslot", "div-taboola", "div-outbrain"}},
      {"iframe[src]", {"iframe"}},
      {"a", {"a-bolt", "h2-a", "a-relauthor", "li-h2-a", "tpl-a", "a-nohref", "a-empty-href"}},
      {"#b_results > li.b_algo", {"li-algo"}},
      {"h2 a", {"h2-a", "li-h2-a"}},
      {".result.results_links_deep", {"ddg-result"}},
      {".b_caption p", {"caption-p"}},
      {"[data-layout=\"ad\"], [data-testid=\"ad\"]", {"div-layout-ad", "div-testid-ad"}},
      {"article[data-testid=\"result\"]", {"article-result"}},
      {"[data-text-ad]", {}},
  };
  const Document& doc = fixture();
  for (const Case& c : cases) {
    auto sel = Selector::parse(c.selector);
    // A selector that fails to parse ends the whole test, because the lines below dereference the
    // result. The later checks only record a failure, so the remaining rows still run.
    ASSERT_TRUE(sel.has_value()) << c.selector << ": " << sel.error().to_string();
    EXPECT_EQ(marks(doc, sel->select_all(doc)), c.expected) << c.selector;
    // The first match must equal the front of the full list. The empty case is split off because
    // front() on an empty vector is undefined.
    NodeId first = sel->select_first(doc);
    if (c.expected.empty()) {
      EXPECT_EQ(first, kNoNode) << c.selector;
    } else {
      EXPECT_EQ(marks(doc, {first}), Marks{c.expected.front()}) << c.selector;
    }
  }
}

// Chains where the nearest matching ancestor is the wrong choice for a later child combinator, checked by
// hand; and the one-pass walk of select_all agrees with per-element matches everywhere.
TEST(Selector, CombinatorChains) {
  // Under body, a holds b > p1 > s1 and sec > c > p2 > em > s2, while ol holds outer > ul > deep.
  // The em puts one level between p2 and s2, which separates child from descendant combinators.
  auto nested = Document::parse(
      "<div id=a><div id=b><p id=p1><span id=s1></span></p></div><section id=sec><div id=c><p id=p2><em id=em>"
      "<span id=s2></span></em></p></div></section></div><ol id=ol><li id=outer><ul id=ul><li id=deep>x</li></ul>"
      "</li></ol>");
  ASSERT_TRUE(nested);
  auto ids = [&](const char* sel) {
    Marks out;
    for (NodeId n : Selector::must(sel).select_all(*nested)) out.emplace_back(nested->attribute(n, "id").value_or("?"));
    return out;
  };
  // s2 matches because the descendant step passes over em to p2, whose parent c is a div. In the
  // next check the span must be a direct child of p, so only s1 is left.
  EXPECT_EQ(ids("div > p span"), (Marks{"s1", "s2"}));
  EXPECT_EQ(ids("div p > span"), (Marks{"s1"}));
  EXPECT_EQ(ids("div > p > span"), (Marks{"s1"}));
  EXPECT_EQ(ids("section div > p span"), (Marks{"s2"}));
  EXPECT_EQ(ids("#a div p > em > span"), (Marks{"s2"}));
  // p2 is left out because its parent c is a child of sec, not of a.
  EXPECT_EQ(ids("#a > div > p"), (Marks{"p1"}));
  EXPECT_EQ(ids("div div"), (Marks{"b", "c"}));
  EXPECT_EQ(ids("ol > li li"), (Marks{"deep"}));
  EXPECT_EQ(ids("ol li"), (Marks{"outer", "deep"}));
  EXPECT_EQ(ids("li > ul > li"), (Marks{"deep"}));
  // Counts levels exactly: a and ol are the children of body, then come b, sec and outer, and
  // their children are p1, c and ul.
  EXPECT_EQ(ids("body > * > * > *"), (Marks{"p1", "c", "ul"}));
  EXPECT_EQ(ids("html section span"), (Marks{"s2"}));
  for (const Document* doc : std::vector<const Document*>{&fixture(), &*nested}) {
    for (const char* text : {"div > p span", "div p > span", "div div", "ol > li li", "html > body > * > *",
                             "section div > p span", "body *", "main *, [role='main'] *, #main-content *",
                             "head > title, svg title",
                             "div > div > div > div > div > div > div > div > div > span"}) {
      Selector sel = Selector::must(text);
      std::vector<NodeId> expected;
      // Ids are tried in ascending order and the vectors are compared whole, so select_all must
      // return ascending ids without duplicates. Node 0 is not tried, so returning it would fail
      // too.
      for (NodeId n = 1; n < doc->size(); ++n)
        if (sel.matches(*doc, n)) expected.push_back(n);
      EXPECT_EQ(sel.select_all(*doc), expected) << text;
    }
  }
}

TEST(Selector, UniversalAndBodyStarCoverEveryElement) {
  const Document& doc = fixture();
  std::size_t elements = 0, in_body = 0;
  NodeId body = doc.body_element();
  for (NodeId n = 0; n < doc.size(); ++n) {
    if (!doc.is_element(n)) continue;
    ++elements;
    // The descendant test is inclusive and would count body itself, which "body *" must not
    // select.
    if (n != body && doc.is_inclusive_descendant(n, body)) ++in_body;
  }
  EXPECT_EQ(Selector::must("*").select_all(doc).size(), elements);
  EXPECT_EQ(Selector::must("body *").select_all(doc).size(), in_body);
}

TEST(Selector, ScopeAndMatches) {
  const Document& doc = fixture();
  NodeId form = Selector::must("form[action]").select_first(doc);
  // The form is used as the scope below, so the test can't go on without it.
  ASSERT_NE(form, kNoNode);
  // Inside the form only, as the cross-origin form check asks.
  EXPECT_EQ(marks(doc, Selector::must("input[type=password]").select_all(doc, form)),
            (Marks{"in-pass", "in-pass-caps"}));
  EXPECT_TRUE(Selector::must("form").matches(doc, form));
  // Only the given node is tested, not what lies inside it: the form contains inputs but is not
  // one.
  EXPECT_FALSE(Selector::must("input").matches(doc, form));
  // A combinator may reach above the scope.
  EXPECT_EQ(Selector::must("body form input").select_all(doc, form).size(), 5u);
  EXPECT_FALSE(Selector::must("*").matches(doc, doc.root()));
}

TEST(Selector, ValuesEscapesAndFlags) {
  auto doc = Document::parse(
      "<p class='hover:bg-accent a' id=x data-v='Ab Cd' lang=EN-gb>"
      "<span data-k=''></span></p>");
  ASSERT_TRUE(doc);
  NodeId p = doc->first_element_named("p");
  NodeId span = doc->first_element_named("span");
  struct Row {
    const char* sel;
    NodeId node;
    bool match;
  };
  // In the second row the space ends the hex escape and is consumed with it, giving
  // "hover:bg-accent"; without it the b would be read as another hex digit. The ~= operator
  // compares whole words, so Cd matches "Ab Cd" but C does not. Tag and attribute names ignore
  // case, while ids and data-v values keep it unless the i flag is given.
  const std::vector<Row> rows = {
      {".hover\\:bg-accent", p, true},
      {".hover\\3A bg-accent", p, true},
      {"p.a.hover\\:bg-accent#x", p, true},
      {"[data-v='ab cd']", p, false},
      {"[data-v='ab cd' i]", p, true},
      {"[data-v~=Cd]", p, true},
      {"[data-v~=C]", p, false},
      {"[data-v$=Cd]", p, true},
      {"[data-v^=Ab]", p, true},
      {"[lang|=en]", p, true},   // lang values compare case-insensitively
      {"[lang=en-GB]", p, true},
      {"[data-k]", span, true},
      {"[data-k='']", span, true},
      {"[data-k^='']", span, false},  // an empty value never matches a substring test
      {"[data-k*='']", span, false},
      {"P > SPAN", span, true},
      {"[DATA-K]", span, true},
      {"#X", p, false},
      {"p>span", span, true},
      {"  p   span  ", span, true},
  };
  for (const Row& r : rows) {
    auto sel = Selector::parse(r.sel);
    ASSERT_TRUE(sel) << r.sel << ": " << sel.error().to_string();
    EXPECT_EQ(sel->matches(*doc, r.node), r.match) << r.sel;
  }
}

TEST(Selector, RefusesWhatItDoesNotRead) {
  // Each part is a valid selector joined by plain descendant combinators, so length alone is the
  // reason for refusal. The string is a named variable because the loop below holds a pointer into
  // it.
  const std::string too_long = "a b c d e f g h i j k l m n o p q";  // 17 compounds
  for (const char* bad : {"", " ", "a,", ",a", "a,,b", "[", "[a", "[a=]", "[a='x]", "[a=1]", "a:hover",
                          ":not(a)", "a + b", "a ~ b", "div#", ".", "[1a]", "a >", "> a", "a!", too_long.c_str()}) {
    auto sel = Selector::parse(bad);
    EXPECT_FALSE(sel.has_value()) << "'" << bad << "'";
    // error() may be read only when there is no value, so a selector that was wrongly accepted is
    // reported above and skipped here.
    if (!sel) {
      EXPECT_NE(sel.error().to_string().find("Unsupported or malformed selector"), std::string::npos);
    }
  }
  // parse returns the failure as a value, whereas must throws it, so must suits selectors fixed in
  // the code.
  EXPECT_THROW(Selector::must("a:hover"), std::logic_error);
}

}  // namespace
}  // namespace quorvel::html
