// Find in page's core: commands, the per-tab generation that drops late results, sign-in refusal and
// the outcome clamps.
#include <gtest/gtest.h>

#include "pagetools/find_in_page.h"
#include "pagetools/scripts.h"
#include "fake_host.h"

namespace quorvel::pagetools {
namespace {

using test::FakeHost;

base::json query(const std::string& text, bool forward = true, bool cs = false) {
  return {{"cmd", "find.query"}, {"text", text}, {"forward", forward}, {"case_sensitive", cs}};
}

// The argument object the script was filled with.
base::json args_of(const std::string& script) {
  auto at = script.find("const ARGS = ");
  auto end = script.find(";\n", at);
  return base::json::parse(script.substr(at + 13, end - at - 13));
}

class Find : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add(1, "https://a.test/");
    host.add(2, "https://b.test/");
    host.active = 1;
  }
  FakeHost host;
  FindInPage find{host};
};

TEST_F(Find, StepsOnlyThroughTheSameSearch) {
  ASSERT_TRUE(find.handle_command(query("word")));
  ASSERT_TRUE(find.handle_command(query("word", false)));
  ASSERT_TRUE(find.handle_command(query("word", true, true)));
  ASSERT_EQ(host.runs.size(), 3u);
  EXPECT_EQ(args_of(host.runs[0].script),
            base::json({{"op", "find"}, {"q", "word"}, {"cs", false}, {"forward", true}, {"step", false}}));
  EXPECT_EQ(args_of(host.runs[1].script)["step"], true);
  EXPECT_EQ(args_of(host.runs[1].script)["forward"], false);
  EXPECT_EQ(args_of(host.runs[2].script)["step"], false) << "a changed case flag starts over";
}

TEST_F(Find, OnlyTheLatestResultOfTheActiveTabIsPosted) {
  find.handle_command(query("a"));
  find.handle_command(query("ab"));
  host.answer(R"({"current":1,"total":5})");  // late: "a" was replaced by "ab"
  EXPECT_TRUE(host.messages.empty());
  host.answer(R"({"current":2,"total":1500,"capped":true})");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], base::json({{"type", "find.result"}, {"tab", 1}, {"query", "ab"}, {"current", 2},
                                          {"total", 1000}, {"capped", true}, {"fallback", false}, {"found", false},
                                          {"message", nullptr}}));
  // Switching tabs before the answer drops it.
  find.handle_command(query("ab"));
  host.active = 2;
  host.answer(R"({"current":3,"total":4})");
  EXPECT_EQ(host.messages.size(), 1u);
  // A state cleared and made again never takes a late result of the cleared one.
  host.active = 1;
  find.handle_command(query("x"));
  find.handle_command({{"cmd", "find.close"}});
  find.handle_command(query("y"));
  host.answer(R"({"current":1,"total":1})");  // for "x"
  EXPECT_EQ(host.messages.size(), 1u);
  host.answer(R"({"current":1,"total":1})");
  EXPECT_EQ(host.messages.back()["query"], "y");
}

TEST_F(Find, CommandsThatDoNothingOrFail) {
  EXPECT_FALSE(find.handle_command({{"cmd", "find.open"}}));
  EXPECT_FALSE(find.handle_command({{"cmd", "find.query"}}));
  EXPECT_FALSE(find.handle_command({{"cmd", "find.query"}, {"text", "a"}, {"forward", "yes"}}));
  EXPECT_TRUE(find.handle_command(query(std::string(257, 'q'))));
  EXPECT_TRUE(find.handle_command(query(std::string("a\0b", 3))));
  EXPECT_TRUE(host.runs.empty());
  EXPECT_TRUE(find.handle_command(query(std::string(256, 'q'))));
  EXPECT_EQ(host.runs.size(), 1u);
  // The empty query clears the page and posts zero counts at once.
  find.handle_command(query(""));
  EXPECT_EQ(args_of(host.runs.back().script), base::json({{"op", "clear"}}));
  EXPECT_EQ(host.messages.back()["query"], "");
  EXPECT_EQ(find.state(1), nullptr);
  // A resting tab: no script, no result.
  host.tabs[1].view = false;
  host.runs.clear();
  host.messages.clear();
  find.handle_command(query("z"));
  EXPECT_TRUE(host.runs.empty());
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(Find, SignInPagesAreRefusedInTheCore) {
  host.tabs[1].view_url = "https://accounts.google.com/";
  find.handle_command(query("pass"));
  EXPECT_TRUE(host.runs.empty());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0]["message"], "Find isn't available on sign-in pages");
  EXPECT_EQ(host.messages[0]["total"], 0);
  EXPECT_EQ(find.state(1), nullptr);
}

TEST(FindOutcome, DecodesAndClamps) {
  auto o = decode_find_outcome(base::json::parse(R"({"current":1200,"total":1001,"found":1})"));
  EXPECT_EQ(o.total, 1000u);
  EXPECT_EQ(o.current, 1000u);
  EXPECT_FALSE(o.found);
  o = decode_find_outcome(base::json::parse(R"({"current":-1,"total":"3"})"));
  EXPECT_EQ(o.total, 0u);
  EXPECT_EQ(o.current, 0u);
  EXPECT_EQ(decode_find_outcome(base::json::array()).total, 0u);
}

}  // namespace
}  // namespace quorvel::pagetools
