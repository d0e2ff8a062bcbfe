// A server's message read within its bounds: the tool list of a result is kept as its tools' texts and
// every other part as values, a batch's too; past the value bound or the depth bound the message is refused
// as such, at the exact edge.
#include "connectors/server_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::connectors {
namespace {

using base::json;

std::string values_array(std::size_t values) {  // the array itself is one
  std::string text = "[";
  for (std::size_t i = 1; i < values; ++i) text += i > 1 ? ",0" : "0";
  return text + "]";
}

TEST(ServerMessage, TheToolListIsKeptAsTextsAndTheRestAsValues) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> tools;  // the kept texts at result.tools (of the first message of a batch)
    std::string as_values;           // a member that must stay a value, as compact text
  } rows[] = {
      {"a catalogue page", R"({"id":1,"result":{"tools":[{"name":"a","inputSchema":{}} , {"inputSchema":{"x":[1,2]},"name":"b"}],"nextCursor":"c"}})",
       {R"({"inputSchema":{},"name":"a"})", R"({"inputSchema":{"x":[1,2]},"name":"b"})"}, R"("c")"},
      {"what is no tool is kept as it is", R"({"result":{"tools":[0,"x",[],{},null]}})", {"0", R"("x")", "[]", "{}", "null"}, ""},
      {"an empty list", R"({"result":{"tools":[]}})", {}, ""},
      {"a message of a batch", R"([{"result":{"tools":[{"name":"a"}]}},{"id":2}])", {R"({"name":"a"})"}, ""},
      {"tools in a tool stay in its text", R"({"result":{"tools":[{"result":{"tools":[1]}}]}})", {R"({"result":{"tools":[1]}})"}, ""},
      {"tools elsewhere stay values", R"({"params":{"tools":[1,2]},"result":{"other":{"tools":[3]}}})", {}, R"({"tools":[3]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = parse_server_message(row.text);
    ASSERT_TRUE(message) << message.error().to_string();
    const json& first = message->is_array() ? (*message)[0] : *message;
    const json& result = base::json_member(first, "result");
    const json& tools = base::json_member(result, "tools");
    std::vector<std::string> kept;
    for (std::string_view t : kept_tool_texts(tools)) kept.emplace_back(t);
    EXPECT_EQ(kept, row.tools);
    if (!row.as_values.empty()) {
      const json& other = result.contains("other") ? result["other"] : base::json_member(result, "nextCursor");
      EXPECT_EQ(base::dump_compact(other), row.as_values);
    }
    if (first.contains("params")) {
      EXPECT_EQ(first["params"]["tools"], json::parse("[1,2]"));
    }
  }
  // No JSON text makes a kept list: a string that reads as one is a string.
  auto forged = parse_server_message(R"({"result":{"tools":"[{\"name\":\"a\"}]"}})");
  ASSERT_TRUE(forged);
  EXPECT_TRUE(kept_tool_texts((*forged)["result"]["tools"]).empty());
}

TEST(ServerMessage, BoundsAreHeldAtTheirEdge) {
  struct Row {
    const char* name;
    std::string text;
    bool read;
  } rows[] = {
      {"values at the bound", values_array(kMaxMessageValues), true},
      {"one value past it", values_array(kMaxMessageValues + 1), false},
      {"tools past it", R"({"result":{"tools":)" + values_array(kMaxMessageValues - 1) + "}}", false},
      {"nested to the depth bound", std::string(base::kMaxJsonDepth, '[') + std::string(base::kMaxJsonDepth, ']'), true},
      {"one level deeper", std::string(base::kMaxJsonDepth + 1, '[') + std::string(base::kMaxJsonDepth + 1, ']'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = parse_server_message(row.text);
    EXPECT_EQ(static_cast<bool>(message), row.read);
    if (!message) {
      EXPECT_TRUE(is_past_message_bounds(message.error())) << message.error().to_string();
    }
  }
  auto not_json = parse_server_message("{\"a\":");
  ASSERT_FALSE(not_json);
  EXPECT_FALSE(is_past_message_bounds(not_json.error()));
}

}  // namespace
}  // namespace quorvel::connectors
