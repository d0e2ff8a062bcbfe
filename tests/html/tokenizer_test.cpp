#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include "html/named_references.h"

namespace quorvel::html {
namespace {

// Records tokens as short strings and switches states after chosen start tags.
struct Recorder : TokenSink {
  std::vector<std::string> out;
  std::optional<TextState> token(const Token& t) override {
    switch (t.kind) {
      case Token::Kind::StartTag: {
        std::string s = "<" + t.name;
        for (const auto& a : t.attributes) s += " " + a.name + "=" + a.value;
        out.push_back(s + (t.self_closing ? "/>" : ">"));
        if (t.name == "title") return TextState::RcData;
        if (t.name == "style") return TextState::RawText;
        if (t.name == "script") return TextState::ScriptData;
        if (t.name == "plaintext") return TextState::PlainText;
        return std::nullopt;
      }
      case Token::Kind::EndTag: out.push_back("</" + t.name + ">"); break;
      case Token::Kind::Text: out.push_back("'" + t.text + "'"); break;
      case Token::Kind::Comment: out.push_back("#" + t.text); break;
      case Token::Kind::Doctype: out.push_back("!" + t.text); break;
      case Token::Kind::EndOfInput: out.push_back("EOF"); break;
    }
    return std::nullopt;
  }
};

std::vector<std::string> run(std::string_view text) {
  Recorder r;
  tokenize(text, r);
  return r.out;
}
using V = std::vector<std::string>;

TEST(TokenizerTest, TagsAttributesAndText) {
  EXPECT_EQ(run("\xEF\xBB\xBF<!DOCTYPE NETSCAPE-Bookmark-file-1><DT><A HREF=\"x?a=1&amp;b=2\" ADD_DATE='3' id=u "
                "href=dup>Hi\r\nthere</a>"),
            (V{"!NETSCAPE-Bookmark-file-1", "<dt>", "<a href=x?a=1&b=2 add_date=3 id=u>", "'Hi\nthere'", "</a>", "EOF"}));
  EXPECT_EQ(run("<br/><p\tclass = \"a\" hidden>x < y</p >"),
            (V{"<br/>", "<p class=a hidden=>", "'x < y'", "</p>", "EOF"}));
  EXPECT_EQ(run("a<!-- c -->b<!---->c<!-->d<?php x ?>e</ >f</3>"),
            (V{"'a'", "# c ", "'b'", "#", "'c'", "#", "'d'", "#?php x ?", "'e'", "# ", "'f'", "#3", "EOF"}));
  EXPECT_EQ(run("x<a href="), (V{"'x'", "EOF"}));  // a tag cut off by the end is dropped
}

TEST(TokenizerTest, CharacterReferences) {
  EXPECT_EQ(run("&lt;&amp&notin;&notit;&#65;&#x42;&#0;&#x110000;&#128;&#xD800;&unknown;&"),
            (V{"'<&\xE2\x88\x89\xC2\xACit;AB\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\xEF\xBF\xBD&unknown;&'", "EOF"}));
  // In attributes a legacy name before '=' or an alphanumeric stays literal.
  EXPECT_EQ(run("<a href=\"?a=1&copy=2&copy;&copyx\">"), (V{"<a href=?a=1&copy=2\xC2\xA9&copyx>", "EOF"}));
  EXPECT_EQ(kNamedReferenceCount, 2231u);
}

TEST(TokenizerTest, TextStatesSwitchedBySink) {
  EXPECT_EQ(run("<title>a <A HREF=x>&amp;</TITLE >b"), (V{"<title>", "'a <A HREF=x>&'", "</title>", "'b'", "EOF"}));
  EXPECT_EQ(run("<style>&amp;<a></styles></style>"), (V{"<style>", "'&amp;<a></styles>'", "</style>", "EOF"}));
  EXPECT_EQ(run("<script>if (a</b) x='</a>'</script><a>"),
            (V{"<script>", "'if (a</b) x='</a>''", "</script>", "<a>", "EOF"}));
  // The escaped and double-escaped parts of script data.
  EXPECT_EQ(run("<script><!--<script>x</script>y</script>z"),
            (V{"<script>", "'<!--<script>x</script>y'", "</script>", "'z'", "EOF"}));
  EXPECT_EQ(run("<script><!--<script>x--></script>z"), (V{"<script>", "'<!--<script>x-->'", "</script>", "'z'", "EOF"}));
  EXPECT_EQ(run("<script><!--</script>z"), (V{"<script>", "'<!--'", "</script>", "'z'", "EOF"}));
  EXPECT_EQ(run("<script><!--<scripts></script>"), (V{"<script>", "'<!--<scripts>'", "</script>", "EOF"}));
  EXPECT_EQ(run("<plaintext></plaintext><a>"), (V{"<plaintext>", "'</plaintext><a>'", "EOF"}));
}

}  // namespace
}  // namespace quorvel::html
