#include "html/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_TRUE(doc.is_inclusive_descendant(widget, div));
  EXPECT_FALSE(doc.is_inclusive_descendant(div, widget));
  EXPECT_EQ(doc.attribute(doc.html_element(), "lang"), "EN");
}

}  // namespace
}  // namespace quorvel::html
