// The notices of the ruler, reader and clean-up results, and the text copied with a page's link.
#include <gtest/gtest.h>

#include "app/once_values.h"
#include "pagetools/page_results.h"
#include "pagetools/scripts.h"

namespace quorvel::pagetools {
namespace {

TEST(ScriptResult, DecodesJsonTextAndStringsHoldingJson) {
  EXPECT_EQ(decode_script_result(R"({"open":true})"), base::json({{"open", true}}));
  EXPECT_EQ(decode_script_result(R"("{\"selection\":\"a\"}")"), base::json({{"selection", "a"}}));
  EXPECT_EQ(decode_script_result(R"("plain")"), base::json("plain"));  // not JSON inside: the string itself
  EXPECT_TRUE(decode_script_result("").is_null());
  EXPECT_TRUE(decode_script_result("{broken").is_null());
}

TEST(ResultNotices, Ruler) {
  const std::string unavailable = "Page ruler is unavailable on this page or sign-in form.";
  EXPECT_FALSE(ruler_result_notice(R"({"open":true})"));
  EXPECT_FALSE(ruler_result_notice(R"("{\"open\":true}")"));
  for (const char* r : {R"({"open":false})", "not json", "", R"({"open":"true"})", R"({"open":1})", "[true]"}) {
    auto n = ruler_result_notice(r);
    ASSERT_TRUE(n) << r;
    EXPECT_EQ(*n, (Notice{unavailable, "info"})) << r;
  }
}

TEST(ResultNotices, ReaderFirstThatAppliesWins) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"unavailable":true,"empty":true,"open":true})", "Reader mode isn't available on this page."},
      {R"({"empty":true,"open":true})", "Couldn't find an article to read on this page."},
      {R"({"open":true,"characters":120})", "Reader mode on. Press Escape to return to the page."},
      {R"({"open":false})", nullptr},
      {R"({"open":"yes"})", nullptr},
      {"", nullptr},
      {"garbage", nullptr},
  };
  for (const auto& [result, text] : cases) {
    auto n = reader_result_notice(result);
    if (!text) {
      EXPECT_FALSE(n) << result;
      continue;
    }
    ASSERT_TRUE(n) << result;
    EXPECT_EQ(*n, (Notice{text, "info"})) << result;
  }
}

TEST(ResultNotices, Cleanup) {
  auto on = [](const char* n) { return "Cleanup is on: " + std::string(n) + " clutter items hidden. Use Restore page to undo."; };
  struct Case {
    const char* result;
    bool restore;
    std::string text;
    const char* level;
  } cases[] = {
      {R"({"hidden":12,"active":true})", false, on("12"), "info"},
      {R"({"hidden":500})", false, on("500"), "info"},
      {R"({"hidden":501})", false, on("500"), "info"},
      {R"({"hidden":9000})", false, on("500"), "info"},
      {R"({"hidden":-3})", false, on("0"), "info"},
      {R"({"hidden":"x"})", false, on("0"), "info"},
      {R"({"hidden":2.5})", false, on("0"), "info"},
      {R"({})", false, on("0"), "info"},
      {R"({"hidden":0,"restored":4})", true, "Page restored. Cleanup is off.", "info"},
      {R"({"error":true})", true, "Couldn't clean up this page.", "error"},
      {R"({"unavailable":true})", false, "Page cleanup isn't available on sign-in pages.", "info"},
      {R"({"unavailable":true,"error":true})", false, "Page cleanup isn't available on sign-in pages.", "error"},
      {"[1,2]", false, "Couldn't clean up this page.", "error"},
      {"", true, "Couldn't clean up this page.", "error"},
      {"nonsense", false, "Couldn't clean up this page.", "error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cleanup_result_notice(c.result, c.restore), (Notice{c.text, c.level})) << c.result;
}

TEST(CopyText, MarkdownAndLinkModes) {
  const std::string address = "https://example.test/a?x=<b>&y=1";
  const std::string link = "[Docs \\[v2\\] C:\\\\temp  two](<https://example.test/a?x=%3Cb%3E&y=1>)";
  const std::string title = "Docs [v2] C:\\temp\r\ntwo";
  auto selection = [](const std::string& s) { return base::dump_compact(base::json({{"selection", s}})); };
  struct Case {
    CopyMode mode;
    std::string result;
    std::string expected;
  } cases[] = {
      {CopyMode::Markdown, selection(""), link},
      {CopyMode::Markdown, "", link},
      {CopyMode::Markdown, base::dump_compact(base::json(selection("first\nsecond"))),
       "> first\n> second\n\n" + link},
      {CopyMode::Link, selection(""), address},
      {CopyMode::Link, selection("quoted"), "quoted\n\n" + address},
      {CopyMode::Link, R"({"selection":7})", address},
  };
  for (const auto& c : cases) EXPECT_EQ(build_copy_text(c.mode, title, address, c.result), c.expected) << c.result;
  EXPECT_EQ(markdown_link("https://x.test/", "https://x.test/"), "[https://x.test/](<https://x.test/>)");
}

TEST(Scripts, NamespaceSensitiveListAndArgumentsFilledInOrder) {
  const std::string& ns = app::script_namespace_once();
  std::string ruler = ruler_script({{"op", "query"}, {"selector", "__quorvelRuler /*@SENSITIVE@*/[]"}});
  // The arguments go in last: only they keep the prefix and the placeholder.
  EXPECT_NE(ruler.find(R"({"op":"query","selector":"__quorvelRuler /*@SENSITIVE@*/[]"})"), std::string::npos);
  EXPECT_EQ(ruler.find("__quorvel"), ruler.rfind("__quorvel"));
  EXPECT_NE(ruler.find(ns + "Ruler"), std::string::npos);
  EXPECT_NE(ruler.find("\"accounts.google.com\""), std::string::npos);
  EXPECT_EQ(ruler.find("/*@ARGS@*/"), std::string::npos);
  for (const auto& s : {cleanup_script(false), cleanup_script(true), reader_script(), find_script({{"op", "clear"}}),
                        perf_page_script()}) {
    EXPECT_EQ(s.find("__quorvel"), std::string::npos);
    EXPECT_EQ(s.find("/*@SENSITIVE@*/"), std::string::npos);
    EXPECT_EQ(s.find("/*@ARGS@*/"), std::string::npos);
  }
  EXPECT_NE(cleanup_script(true).find(R"(const ARGS = {"op":"restore"};)"), std::string::npos);
  EXPECT_NE(link_hints_script().find("__quorvelLinkHints"), std::string::npos) << "the layer id keeps its name";
}

}  // namespace
}  // namespace quorvel::pagetools
