// The decoder of page script answers, the evaluate cap, capture keys, and the run_script argument checks
// (refused before anything reaches the browser).
#include <gtest/gtest.h>

#include "agent/dispatch.h"
#include "agent/scripts.h"
#include "agent/service_fixture.h"

namespace quorvel::agent {
namespace {

// Folds both outcomes into one string, so that a table needs a single expected column and an error
// can't pass for a value with the same text.
std::string outcome(const CommandResult& r) { return r ? "ok " + r->dump() : "err " + r.error(); }

TEST(PageScripts, ParseScriptResult) {
  // An answer may be an object or a string of JSON, which is parsed first. An "err" that is not a
  // string gets the fixed message, an empty one is still an error, and an answer that is no object
  // gives null.
  const std::pair<base::json, std::string> cases[] = {
      {base::json(R"({"ok":[1,2]})"), "ok [1,2]"},
      {base::json{{"err", 7}}, "err The script failed."},
      {base::json{{"err", ""}}, "err "},
      {base::json(5), "ok null"},
      {base::json("not json"), "ok null"},
      {base::json{{"ok", nullptr}}, "ok null"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(outcome(parse_script_result(given)), expected) << given;
}

// A snapshot's outline goes into the answer unparsed, so only exactly one well-formed JSON string of valid
// UTF-8 that strict readers accept may pass.
TEST(PageScripts, OutlineStringsAreCheckedBeforeTheyPassUnparsed) {
  const std::pair<std::string, bool> strings[] = {
      {R"("")", true},
      {R"("- link \"Next\" [ref=e1]\n- text: a\\b \/ \t")", true},
      {"\"Gro\xC3\x9F\xE2\x80\x94" "caf\xC3\xA9 \xF0\x9F\x98\x80\"", true},
      {R"("\u00e9\uD83D\uDE00\u2014")", true},
      {"", false},
      {"\"", false},
      {"abc", false},
      {R"("a","injected":"b")", false},
      {R"("a"b")", false},
      {R"("a\")", false},
      {"\"a\nb\"", false},
      {"\"a\x01\"", false},
      {R"("\x41")", false},
      {R"("\u12")", false},
      {R"("\u12g4")", false},
      {R"("\ud83d")", false},
      {R"("\ude00")", false},
      {R"("\ud83d\u0041")", false},
      {R"("\ud83dx\ude00")", false},
      {"\"\xFF\"", false},
      {"\"\xC3\"", false},
      {"\"\xED\xA0\x80\"", false},
  };
  for (const auto& [text, valid] : strings) EXPECT_EQ(is_json_string_text(text), valid) << text;

  // The answer is a JSON record, a newline, then the outline. An "err" wins even when an outline
  // follows. Without a newline, or with an "ok" that is not an object, there is no outline; with a
  // newline and nothing after it, the outline is there but is not a JSON string.
  const std::pair<std::string, std::string> answers[] = {
      {"{\"ok\":{\"url\":\"u\"}}\n\"a\\nb\"", "ok {\"url\":\"u\"} \"a\\nb\""},
      {R"({"err":"No body."})", "err No body."},
      {"{\"err\":\"No body.\"}\n\"a\"", "err No body."},
      {R"({"ok":{"url":"u"}})", "err The page's answer has no outline."},
      {"{\"ok\":[1]}\n\"a\"", "err The page's answer has no outline."},
      {"{\"ok\":{}}\n\"a\",\"ok\":false", "err The page's outline is not a JSON string."},
      {"{\"ok\":{}}\n", "err The page's outline is not a JSON string."},
      {"{\"ok\":\n\"a\"", "err The page's answer is not JSON."},
      {"", "err The page's answer is not JSON."},
  };
  for (const auto& [text, expected] : answers) {
    // `snapshot_json` is compared as raw text: the first case expects the quotes and the backslash
    // just as they were sent.
    auto taken = take_split_snapshot(text);
    EXPECT_EQ(taken ? "ok " + taken->record.dump() + " " + taken->snapshot_json : "err " + taken.error(), expected) << text;
  }
}

TEST(PageScripts, EvaluateResultsAreCutByCharacters) {
  const std::string exact(400000 - 2, 'a');  // with its quotes, 400,000 characters
  EXPECT_EQ(cap_evaluate_result(base::json(exact)), base::json(exact));
  base::json cut = cap_evaluate_result(base::json(std::string(500000 - 2, 'a')));
  EXPECT_EQ(cut["truncated"], true);
  // "chars" gives the length of the whole value as JSON, quotes included, and not that of the
  // prefix.
  EXPECT_EQ(cut["chars"], 500000);
  EXPECT_EQ(cut["json_prefix"].get<std::string>().size(), 400000u);
  // Over 400,000 bytes but not characters: returned as it is.
  std::string wide;
  for (int i = 0; i < 150000; ++i) wide += "\u00e9";  // 2 bytes, 1 character each
  EXPECT_EQ(cap_evaluate_result(base::json(wide)), base::json(wide));
  std::string wider;
  for (int i = 0; i < 450000; ++i) wider += "\u20ac";  // 3 bytes each
  base::json multi = cap_evaluate_result(base::json(wider));
  // 450,000 characters and two quotes.
  EXPECT_EQ(multi["chars"], 450002);
  const std::string prefix = multi["json_prefix"];
  // The prefix holds 400,000 characters: the opening quote of one byte and 399,999 characters of
  // three bytes, 1,199,998 bytes in all. A cut by bytes could split a character and leave invalid
  // UTF-8.
  EXPECT_EQ(prefix.size(), 1 + 399999u * 3) << "the cut falls between characters";
}

TEST(PageScripts, CaptureKeys) {
  const std::string hex(32, 'a');
  EXPECT_TRUE(valid_capture_key("__quorvel_capture_" + hex));
  EXPECT_TRUE(valid_capture_key("__quorvel_capture_" + std::string(32, 'F')));
  // The refused keys each miss by one character: a digit too few, a digit too many, a changed
  // letter in the prefix, and a "g", which is no hex digit.
  EXPECT_FALSE(valid_capture_key("__quorvel_capture_" + hex.substr(1)));
  EXPECT_FALSE(valid_capture_key("__quorvel_capture_" + hex + "0"));
  EXPECT_FALSE(valid_capture_key("__quorvel_capturX_" + hex));
  EXPECT_FALSE(valid_capture_key("__quorvel_capture_" + hex.substr(1) + "g"));
}

TEST(PageScripts, RunScriptArgumentsAreCheckedFirst) {
  auto host = std::make_shared<test::FakeHost>();
  int calls = 0;
  // Stands in for the browser and answers at once, so a script that wrongly passed the checks
  // would show up as "answered".
  Dispatcher dispatcher(host, [&](uint64_t, const std::string&, base::json, Reply reply) {
    ++calls;
    reply.send(base::json::object());
  });
  // The limits are tested one step outside: 65,537 bytes, 99 and 60,001. A script of whitespace
  // alone counts as empty, and a null timeout is refused, not replaced by a default. The args are
  // measured as JSON, where 65,536 letters and two quotes make 65,538 bytes.
  const std::pair<base::json, std::string> cases[] = {
      {{{"script", 5}}, "script must be an async JavaScript function body"},
      {{{"script", " \n\t "}}, "script must contain 1\u201365536 bytes"},
      {{{"script", std::string(65537, 'x')}}, "script must contain 1\u201365536 bytes"},
      {{{"script", "return 1"}, {"timeout_ms", 99}}, "timeout_ms must be an integer from 100 to 60000"},
      {{{"script", "return 1"}, {"timeout_ms", 60001}}, "timeout_ms must be an integer from 100 to 60000"},
      {{{"script", "return 1"}, {"timeout_ms", nullptr}}, "timeout_ms must be an integer from 100 to 60000"},
      {{{"script", "return 1"}, {"args", std::string(65536, 'x')}}, "Script args exceed 65536 bytes"},
  };
  for (auto [args, message] : cases) {
    auto r = dispatcher.run_page_op("run_script", args);
    EXPECT_EQ(r ? std::string("answered") : r.error(), message) << args.dump().substr(0, 80);
  }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quorvel::agent
