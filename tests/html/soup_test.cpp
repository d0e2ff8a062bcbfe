// Random tag soup: whatever the markup, the document keeps its invariants and the two selector paths agree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "html/document.h"
#include "html/nesting.h"
#include "html/selector.h"

namespace quorvel::html {
namespace {

class Soup {
 public:
  explicit Soup(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}

  std::string make(std::size_t pieces) {
    static const char* const kTags[] = {"div", "p", "span", "b", "i", "a", "li", "ul", "table", "tr", "td", "svg",
                                        "math", "template", "font", "option", "select", "pre", "x-el", "h2", "em"};
    static const char* const kOther[] = {"<br>", "<img src='a>b'>", "<!-- <div> -->", "<script>if(a<b)'</div>'</script>",
                                         "<style>p>a{}</style>", "&amp;&lt;", "\xff\xfe", "<title><b></title>",
                                         "<svg><path/><g/></svg>", "<textarea></div></textarea>", "text ", "</>", "<",
                                         "<!doctype html>", "<input a b c d e>", "<p class=\"x y\" id=q>"};
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) {
      std::uint32_t r = next() % 10;
      if (r < 4) {
        s += "<";
        s += kTags[next() % std::size(kTags)];
        if (next() % 3 == 0) s += " class='c" + std::to_string(next() % 4) + "'";
        if (next() % 5 == 0) s += "/";
        s += ">";
      } else if (r < 7) {
        s += "</";
        s += kTags[next() % std::size(kTags)];
        s += ">";
      } else {
        s += kOther[next() % std::size(kOther)];
      }
    }
    return s;
  }

 private:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t state_;
};

// The markup without its end tags: the pre-pass writes some in where the nesting reaches its cap.
std::string without_end_tags(const std::string& html) {
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html.compare(i, 2, "</") == 0 && i + 2 < html.size() && std::isalpha(static_cast<unsigned char>(html[i + 2]))) {
      std::size_t end = html.find('>', i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    out += html[i];
  }
  return out;
}

bool is_subsequence(const std::string& small, const std::string& big) {
  std::size_t j = 0;
  for (char c : big)
    if (j < small.size() && small[j] == c) ++j;
  return j == small.size();
}

TEST(Soup, InvariantsHoldOnRandomMarkup) {
  const std::vector<Selector> selectors = {Selector::must("div p"), Selector::must("ul > li"), Selector::must("*"),
                                           Selector::must("table td, .c1"), Selector::must("div > * span")};
  // Lists of typed compounds only, which visit just the elements of their types: one type, several (some
  // twice), an unknown tag, and types that only come from foreign content or the implied elements.
  const std::vector<Selector> typed = {Selector::must("p"), Selector::must("td, li, p.c1, li.c2"),
                                       Selector::must("x-el, x-other, path"), Selector::must("span.c3, em, b[class]"),
                                       Selector::must("body, head, title, g"), Selector::must("nosuch")};
  // The same elements as a test of every node, also inside a scope.
  auto same_as_matches = [](const Document& doc, const Selector& sel, NodeId scope, std::uint32_t seed) {
    std::vector<NodeId> expected;
    for (NodeId n = scope + 1; n < doc.subtree_end(scope); ++n)
      if (sel.matches(doc, n)) expected.push_back(n);
    ASSERT_EQ(sel.select_all(doc, scope), expected) << seed << " " << sel.text() << " in " << scope;
    ASSERT_EQ(sel.select_first(doc, scope), expected.empty() ? kNoNode : expected.front()) << seed << " " << sel.text();
  };
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    Soup soup(seed);
    std::string html = soup.make(seed % 3 == 0 ? 3000 : 300);
    // Apart from end tags, the pre-pass only ever removes text.
    auto capped = detail::cap_nesting(html, 6, 3);
    if (capped.rewritten) {
      ASSERT_TRUE(is_subsequence(without_end_tags(*capped.rewritten), without_end_tags(html))) << seed;
      if (capped.closed_at_cap == 0) {
        ASSERT_LT(capped.rewritten->size(), html.size()) << seed;
      }
    }
    auto doc = Document::parse(html);
    ASSERT_TRUE(doc) << seed;
    for (NodeId n = 1; n < doc->size(); ++n) {
      NodeId p = doc->parent(n);
      ASSERT_LT(p, n) << seed;
      ASSERT_LE(doc->subtree_end(n), doc->subtree_end(p)) << seed;
      ASSERT_EQ(doc->depth(n), doc->depth(p) + 1) << seed;
      ASSERT_LE(doc->depth(n), kMaxTreeDepth) << seed;
      if (!doc->is_element(n)) {
        ASSERT_EQ(doc->subtree_end(n), n + 1) << seed;
      }
    }
    for (const Selector& sel : selectors) {
      std::vector<NodeId> expected;
      for (NodeId n = 1; n < doc->size(); ++n)
        if (sel.matches(*doc, n)) expected.push_back(n);
      ASSERT_EQ(sel.select_all(*doc), expected) << seed << " " << sel.text();
    }
    const Document flat = Document::read_flat(html);
    for (const Selector& sel : typed)
      for (const Document* d : {static_cast<const Document*>(&*doc), &flat})
        for (NodeId scope = 0; scope < d->size(); scope += 1 + d->size() / 7) same_as_matches(*d, sel, scope, seed);
  }
}

}  // namespace
}  // namespace quorvel::html
