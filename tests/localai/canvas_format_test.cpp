#include "localai/canvas_format.h"

#include <gtest/gtest.h>

#include "app/settings.h"

namespace quorvel::localai {
namespace {

using base::ordered_json;

ordered_json doc_with(ordered_json blocks) {
  return ordered_json{{"version", 1}, {"title", "T"}, {"blocks", std::move(blocks)}};
}
ordered_json text_block(std::string t = "x") { return ordered_json{{"type", "text"}, {"text", std::move(t)}}; }
ordered_json group(ordered_json children) {
  return ordered_json{{"type", "group"}, {"title", "g"}, {"children", std::move(children)}};
}
ordered_json slider(double min, double max, double step, double value) {
  return ordered_json{{"type", "slider"}, {"label", "s"}, {"min", min}, {"max", max}, {"step", step}, {"value", value}};
}
ordered_json table(ordered_json columns, ordered_json rows) {
  return ordered_json{{"type", "table"}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
}
ordered_json parse(std::string_view s) { return ordered_json::parse(s); }

// A valid document whose compact encoding is exactly `bytes` long (text blocks of up to 1,200 characters).
ordered_json doc_of_size(std::size_t bytes, bool extra_key = false) {
  ordered_json d = doc_with(ordered_json::array());
  if (extra_key) d["zz"] = 0;
  for (;;) {
    d["blocks"].push_back(text_block(""));
    std::size_t remaining = bytes - d.dump().size();
    d["blocks"].back()["text"] = std::string(std::min<std::size_t>(remaining, 1200), 'a');
    if (remaining <= 1200) return d;
  }
}

TEST(CanvasDocument, EdgeCases) {
  std::string multibyte;
  for (int i = 0; i < 1200; ++i) multibyte += "é";
  ordered_json many = ordered_json::array();
  for (int i = 0; i < 33; ++i) many.push_back(text_block());
  ordered_json thirty_one = ordered_json::array(), thirty_two = ordered_json::array();
  for (int i = 0; i < 31; ++i) thirty_one.push_back(text_block());
  thirty_two = thirty_one;
  thirty_two.push_back(text_block());
  struct Case {
    const char* name;
    ordered_json doc;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"exactly 32768 bytes", doc_of_size(32768), ""},
      {"one byte more", doc_of_size(32769, true), "Canvas document exceeds 32 KiB"},
      {"version 1.0", parse(R"({"version":1.0,"title":"t","blocks":[]})"), ""},
      {"version 2", parse(R"({"version":2,"title":"t","blocks":[]})"), "Unsupported canvas version"},
      {"version text", parse(R"({"version":"1","title":"t","blocks":[]})"), "Unsupported canvas version"},
      {"no version", parse(R"({"title":"t","blocks":[]})"), "Unknown or missing canvas field"},
      {"not an object", parse("[]"), "Expected a canvas object"},
      {"layout null", parse(R"({"version":1,"title":"t","blocks":[],"layout":null})"), "Expected a canvas object"},
      {"layout empty", parse(R"({"version":1,"title":"t","blocks":[],"layout":{}})"), ""},
      {"layout autumn", parse(R"({"version":1,"title":"t","blocks":[],"layout":{"theme":"autumn"}})"),
       "Unsupported canvas appearance value"},
      {"layout font", parse(R"({"version":1,"title":"t","blocks":[],"layout":{"font":"serif"}})"),
       "Unknown or missing canvas field"},
      {"33 blocks", doc_with(many), "Canvas list exceeds 32 entries"},
      {"group of 31", doc_with(ordered_json::array({group(thirty_one)})), ""},
      {"group of 32", doc_with(ordered_json::array({group(thirty_two)})), "Canvas has more than 32 blocks"},
      {"three group levels", doc_with(ordered_json::array({group({group({group({text_block()})})})})), ""},
      {"four group levels", doc_with(ordered_json::array({group({group({group({group({})})})})})),
       "Canvas groups nest at most three levels"},
      {"table no columns", doc_with({table(ordered_json::array(), ordered_json::array())}), "Canvas table needs columns"},
      {"table 9 columns", doc_with({table(ordered_json(std::vector<std::string>(9, "c")), ordered_json::array())}),
       "Canvas list exceeds 8 entries"},
      {"row of 3 under 2", doc_with({table({"a", "b"}, {{"1", "2", "3"}})}), "Canvas table row width differs from columns"},
      {"row of 9", doc_with({table({"a", "b"}, {std::vector<std::string>(9, "x")})}), "Canvas list exceeds 8 entries"},
      {"table without rows", doc_with({table({"a", "b"}, ordered_json::array())}), ""},
      {"slider step 10", doc_with({slider(0, 10, 10, 0)}), ""},
      {"slider step 0", doc_with({slider(0, 10, 0, 0)}), "Invalid canvas slider range"},
      {"slider step 11", doc_with({slider(0, 10, 11, 0)}), "Invalid canvas slider range"},
      {"slider value 11", doc_with({slider(0, 10, 1, 11)}), "Invalid canvas slider range"},
      {"slider value -1", doc_with({slider(0, 10, 1, -1)}), "Invalid canvas slider range"},
      {"slider min = max", doc_with({slider(5, 5, 1, 5)}), "Invalid canvas slider range"},
      {"chart 1e12", doc_with(parse(R"([{"type":"chart","label":"c","points":[{"label":"p","value":1e12}]}])")), ""},
      {"chart 1e12+1",
       doc_with(parse(R"([{"type":"chart","label":"c","points":[{"label":"p","value":1000000000001}]}])")),
       "Canvas number is out of range"},
      {"chart text value", doc_with(parse(R"([{"type":"chart","label":"c","points":[{"label":"p","value":"5"}]}])")),
       "Expected a canvas number"},
      {"1200 multibyte", doc_with({text_block(multibyte)}), ""},
      {"1201 multibyte", doc_with({text_block(multibyte + "é")}), "Canvas text exceeds 1200 characters"},
      {"extra key", doc_with(parse(R"([{"type":"text","text":"x","style":"red"}])")), "Unknown or missing canvas field"},
      {"input without value", doc_with(parse(R"([{"type":"input","label":"x"}])")), "Unknown or missing canvas field"},
      {"html block", doc_with(parse(R"([{"type":"html","text":"x"}])")), "Unsupported canvas block"},
      {"block not an object", doc_with(parse(R"(["text"])")), "Unsupported canvas block"},
      {"metric too long", doc_with({{{"type", "metric"}, {"label", "l"}, {"value", std::string(161, 'v')}}}),
       "Canvas text exceeds 160 characters"},
  };
  for (const auto& c : cases) {
    auto r = check_canvas_document(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
  // The size cases really are at their edges.
  EXPECT_EQ(doc_of_size(32768).dump().size(), 32768u);
  EXPECT_EQ(compact_size_within(doc_of_size(32768), kMaxCanvasDocumentBytes), 32768u);
  EXPECT_FALSE(compact_size_within(doc_of_size(32769, true), kMaxCanvasDocumentBytes));
}

// The size check writes into a budget and stops there: a huge value costs no more than the budget.
TEST(CanvasDocument, CountingEncoderStopsAtTheBudget) {
  ordered_json big = ordered_json::array();
  for (int i = 0; i < 100000; ++i) big.push_back("ünïcode");
  EXPECT_FALSE(compact_size_within(big, 32768));
  ordered_json small = {{"a", "é"}, {"b", 1.5}};
  EXPECT_EQ(compact_size_within(small, 32768), base::dump_compact(small).size());
}

TEST(CanvasLayout, OneCheckForSettingsAndDocuments) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"{}", nullptr},
      {R"({"panel":"left","theme":"midnight","toolbar":"minimal"})", nullptr},
      {R"({"panel":"middle"})", "Unsupported canvas appearance value"},
      {R"({"theme":1})", "Unsupported canvas appearance value"},
      {R"({"theme":"autumn","font":"serif"})", "Unknown or missing canvas field"},
      {"null", "Expected a canvas object"},
      {"[]", "Expected a canvas object"},
  };
  for (const auto& c : cases) {
    auto r = app::parse_canvas_layout(parse(c.json));
    if (c.error == nullptr) EXPECT_TRUE(r) << c.json;
    else EXPECT_EQ(r ? "" : r.error().to_string(), c.error) << c.json;
  }
}

TEST(CanvasReply, ParsingSteps) {
  std::string ok_doc = R"({"version":1,"title":"T","blocks":[{"type":"text","text":"hi"}],"layout":{"theme":"washi","panel":"left"}})";
  auto reply = [](std::string content, const char* done = "true") {
    return "{\"done\":" + std::string(done) + ",\"message\":{\"content\":" + base::dump_compact(base::json(content)) + "}}";
  };
  auto accepted = parse_canvas_reply(reply(ok_doc));
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(accepted->dump(), ok_doc);  // unchanged, key order kept

  std::string big(131073, ' ');
  std::string r = reply(ok_doc);
  big.replace(0, r.size(), r);
  EXPECT_EQ(parse_canvas_reply(big).error().message, "Canvas response exceeds 128 KiB");
  EXPECT_EQ(parse_canvas_reply(reply(ok_doc, "false")).error().message, "The local model did not finish the canvas");
  EXPECT_EQ(parse_canvas_reply(R"({"message":{"content":"{}"}})").error().message, "The local model did not finish the canvas");
  EXPECT_EQ(parse_canvas_reply(R"({"done":true,"message":{}})").error().message, "The local model returned no canvas");
  EXPECT_EQ(parse_canvas_reply(reply(std::string(32769, ' '))).error().message, "Canvas document exceeds 32 KiB");
  EXPECT_FALSE(parse_canvas_reply("{nope"));

  testing::internal::CaptureStderr();
  auto rejected = parse_canvas_reply(reply("not json"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rejected.error().message, std::string(kCanvasRejected));
  EXPECT_TRUE(err.starts_with("canvas: generated document rejected: ")) << err;
}

TEST(CanvasSchema, StoredAsTheFileAndSentUnchanged) {
  EXPECT_EQ(canvas_schema_text().size(), 8833u);
  const auto& s = canvas_schema();
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "$comment", "type", "properties", "required",
                                            "additionalProperties", "$defs"}));
  std::vector<std::string> defs;
  for (const auto& [k, v] : s["$defs"].items()) defs.push_back(k);
  EXPECT_EQ(defs, (std::vector<std::string>{"text", "metric", "input", "table", "chart", "slider", "layout", "block3",
                                            "group2", "block2", "group1", "block1", "group0", "block0"}));
  EXPECT_EQ(base::dump_pretty(s) + "\n", canvas_schema_text());
}

}  // namespace
}  // namespace quorvel::localai
