/*
 * Tests the wire layer of an MCP server from end to end: bytes from a pipe are cut into lines,
 * lines are parsed into messages that keep their ids, messages are checked as JSON-RPC requests,
 * and answers are gathered into one line on standard output. The tests share two helpers but no
 * state, so they can run in any order. Expected answers are mostly compared as exact text, which
 * makes member order, spacing and wording part of what is fixed here.
 */
#include "mcp/wire.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mcp/server.h"
#include "mcp/session.h"

namespace quorvel::mcp {
namespace {

using base::json;

// Lines of `input` as the reader returns them, "<too large>" for a line over the limit.
std::vector<std::string> read_lines(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Writing happens on its own thread because a pipe holds only a limited amount: with inputs of
  // many megabytes, a write from the reading thread would block before the first read.
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < input.size()) {
      // A write to a pipe may take only part of the data, so the loop goes on from the count that
      // was accepted.
      ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  // The loop ends at End, which the reader can report only once the writer has closed its end of
  // the pipe.
  for (;;) {
    auto next = reader.next();
    if (std::holds_alternative<LineReader::End>(next)) break;
    // An overlong line does not end the input; reading goes on with the line after it.
    if (std::holds_alternative<LineReader::TooLarge>(next)) {
      lines.push_back("<too large>");
      continue;
    }
    lines.push_back(std::get<std::string>(next));
  }
  // The thread must be joined before it goes out of scope, or its destructor terminates the
  // process. Joining before the read end is closed also keeps the writer from writing to a pipe
  // without a reader.
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(McpLineReader, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  // Only the one carriage return right before the cut goes: "b\r\r\n" gives "b\r", and the one
  // inside "c\rd" stays. End of input counts as a cut too, so "last\r" gives "last".
  EXPECT_EQ(read_lines("a\r\nb\r\r\nc\rd\nlast\r"), (std::vector<std::string>{"a", "b\r", "c\rd", "last"}));
  EXPECT_EQ(read_lines("one\n\ntwo"), (std::vector<std::string>{"one", "", "two"}));
}

TEST(McpLineReader, LimitIsSixteenMebibytesPerLine) {
  const std::string fits(kMaxLineBytes, 'x');
  const std::string over(kMaxLineBytes + 1, 'y');
  // The limit itself still fits and one byte more does not. "after" must follow directly, which
  // shows that the rest of an overlong line is dropped rather than returned as further lines. The
  // last piece has no line feed, so the limit must also hold at end of input.
  auto lines = read_lines(fits + "\n" + over + "\nafter\n" + over);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), kMaxLineBytes);
  EXPECT_EQ(lines[1], "<too large>");
  EXPECT_EQ(lines[2], "after");
  EXPECT_EQ(lines[3], "<too large>");
}

// Gives the error answer for a line, or an empty string when parsing reports none.
std::string error_of(std::string_view line) {
  ParsedLine parsed = parse_mcp_line(line);
  return parsed.error.value_or("");
}

TEST(McpParseLine, FramingErrorsAnswerWithIdNull) {
  EXPECT_EQ(error_of("\xff"), R"({"error":{"code":-32700,"message":"Parse error: message is not valid UTF-8"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(error_of("[]"), R"({"error":{"code":-32600,"message":"Invalid Request: empty batch"},"id":null,"jsonrpc":"2.0"})");
  // Two values on one line are a parse error. Just the start of the answer and the position phrase
  // are compared, leaving the detail between them free to change.
  std::string two = error_of(R"({"a":1} {"b":2})");
  EXPECT_TRUE(two.starts_with(R"({"error":{"code":-32700,"message":"Parse error: )")) << two;
  EXPECT_NE(two.find("line 1, column"), std::string::npos) << two;
  // A no-break space is white space for the blank-line rule but not for JSON.
  EXPECT_EQ(error_of("\xc2\xa0"), "");
  // An empty error alone would not show that the line was skipped, so the message list is checked
  // as well.
  EXPECT_TRUE(parse_mcp_line("\xc2\xa0").messages.empty());
  // With "{}" behind it the line is no longer blank, so it reaches the JSON parser, which rejects
  // the no-break space.
  EXPECT_TRUE(error_of("\xc2\xa0{}").starts_with(R"({"error":{"code":-32700)"));
  EXPECT_TRUE(parse_mcp_line("   ").messages.empty());
}

TEST(McpParseLine, DepthLimitIs127) {
  // Builds n arrays inside each other, for example "[[]]" for 2.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_FALSE(parse_mcp_line(nested(127)).error);
  EXPECT_TRUE(error_of(nested(128)).starts_with(R"({"error":{"code":-32700)"));
}

// An id has two forms: raw is the text as the client wrote it, and key is a normalized form, so
// 1e2 has the key 100.0. A string's key keeps its quotes, so "1" and 1 stay distinct. The id
// inside params must not be taken for the message's own.
TEST(McpParseLine, IdsKeepTheirWrittenForm) {
  struct Case {
    std::string line;
    std::string raw;
    std::string key;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":1,"method":"ping"})", "1", "1"},
           {R"({"id":"1","method":"ping"})", "\"1\"", "\"1\""},
           {R"({"id":1.0,"method":"ping"})", "1.0", "1.0"},
           {R"({"method":"ping","params":{"id":2.5},"id":1e2})", "1e2", "100.0"},
           {R"({"id":null,"method":"ping"})", "null", "null"},
       }) {
    ParsedLine parsed = parse_mcp_line(c.line);
    ASSERT_EQ(parsed.messages.size(), 1u) << c.line;
    EXPECT_EQ(parsed.messages[0].id.raw, c.raw) << c.line;
    EXPECT_EQ(parsed.messages[0].id.key, c.key) << c.line;
  }
  // The bare 3 is no request, yet it still counts as a message here; refusing it is left to
  // check_jsonrpc_request. The 1.5 ahead of the second id must not be mistaken for that id.
  ParsedLine batch = parse_mcp_line(R"([{"id":7,"method":"a"},{"x":[1.5],"id":2.50,"method":"b"},3])");
  ASSERT_EQ(batch.messages.size(), 3u);
  EXPECT_TRUE(batch.batch);
  EXPECT_EQ(batch.messages[0].id.raw, "7");
  EXPECT_EQ(batch.messages[1].id.raw, "2.50");
  // The answer repeats 2.50 as written, where printing the parsed number again would lose the
  // final zero.
  EXPECT_EQ(success_response(batch.messages[1].id, json::object()), R"({"id":2.50,"jsonrpc":"2.0","result":{}})");
}

TEST(McpRequestCheck, TableOfMessages) {
  struct Case {
    std::string message;
    std::string error;  // empty: passes
  };
  // Messages with a result or an error and no method pass, even without jsonrpc. A refused message
  // is answered with its own id if that is usable, otherwise with null, which also goes for a
  // notification that has no id.
  for (const Case& c : std::vector<Case>{
           {R"({"jsonrpc":"2.0","method":"ping","id":1})", ""},
           {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
           {R"({"result":{},"id":3})", ""},
           {R"({"error":5})", ""},
           {"1", R"({"error":{"code":-32600,"message":"Invalid Request: expected a JSON-RPC object"},"id":null,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":5})", R"({"error":{"code":-32600,"message":"Invalid Request: method must be a string"},"id":5,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":"a","method":3})", R"({"error":{"code":-32600,"message":"Invalid Request: method must be a string"},"id":"a","jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ""},
           {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})", ""},
           {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[]})", ""},
           // Ids that are no string, number or null, and params that are not structured, are invalid.
           {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":"x"})", R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":2,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":7})", R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":2,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":null})", R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":2,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":true})", R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":null,"jsonrpc":"2.0"})"},
           // Another protocol's message, or one that names none, is not served.
           {R"({"method":"ping","id":1})", R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":1,"jsonrpc":"2.0"})"},
           {R"({"jsonrpc":"1.0","method":"ping","id":"a"})", R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":"a","jsonrpc":"2.0"})"},
           {R"({"jsonrpc":2.0,"method":"ping","id":2})", R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":2,"jsonrpc":"2.0"})"},
           {R"({"method":"notifications/initialized"})", R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":null,"jsonrpc":"2.0"})"},
       }) {
    ParsedLine parsed = parse_mcp_line(c.message);
    ASSERT_EQ(parsed.messages.size(), 1u);
    auto error = check_jsonrpc_request(parsed.messages[0].value, parsed.messages[0].id);
    EXPECT_EQ(error.value_or(""), c.error) << c.message;
  }
}

// "tools/call" params: an object naming the tool, with arguments that are an object when given.
TEST(McpRequestCheck, ToolCallParams) {
  struct Case {
    std::string params;
    std::string error;  // empty: passes
  };
  for (const Case& c : std::vector<Case>{
           {R"({"name":"browser_snapshot","arguments":{}})", ""},
           {R"({"name":"browser_snapshot"})", ""},
           {R"({"name":"browser_snapshot","arguments":{"max_chars":100},"_meta":{"progressToken":1}})", ""},
           {R"(["browser_snapshot",{}])", "Invalid params: tools/call takes an object with name and arguments"},
           {R"("browser_snapshot")", "Invalid params: tools/call takes an object with name and arguments"},
           {"", "Invalid params: tools/call takes an object with name and arguments"},
           {R"({"arguments":{}})", "Invalid params: name must be a string"},
           {R"({"name":7})", "Invalid params: name must be a string"},
           {R"({"name":"browser_snapshot","arguments":"x"})", "Invalid params: arguments must be an object"},
           {R"({"name":"browser_snapshot","arguments":[1]})", "Invalid params: arguments must be an object"},
           {R"({"name":"browser_snapshot","arguments":null})", "Invalid params: arguments must be an object"},
           {R"({"name":"browser_snapshot","arguments":5})", "Invalid params: arguments must be an object"},
       }) {
    json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}};
    // An empty string in the table means that params is left out altogether, which differs from a
    // null value; parsing it would throw.
    if (!c.params.empty()) message["params"] = json::parse(c.params);
    // This check returns only the message text, not a whole answer line as check_jsonrpc_request
    // does.
    EXPECT_EQ(check_tool_call_params(message).value_or(""), c.error) << c.params;
  }
}

// A batch is bounded in its messages and in its answer line, so one line cannot make the server hold (and
// write) gigabytes: the answer that would pass the bound is replaced by an error carrying its id.
TEST(McpBatchBounds, MessagesAndAnswerBytes) {
  std::string pings = "[";
  // The <= is deliberate: ids run from 0 to kMaxBatchMessages, one message more than allowed.
  for (std::size_t i = 0; i <= kMaxBatchMessages; ++i)
    pings += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) + R"(,"method":"ping"})";
  EXPECT_EQ(error_of(pings + "]"),
            R"({"error":{"code":-32600,"message":"Invalid Request: a batch holds at most 64 messages"},"id":null,"jsonrpc":"2.0"})");
  // Cuts off the last message with its leading comma, leaving exactly the allowed number. The
  // closing bracket was never stored in pings, so it is added again below.
  pings.erase(pings.rfind(",{"));
  EXPECT_EQ(parse_mcp_line(pings + "]").messages.size(), kMaxBatchMessages);

  char name[] = "/tmp/quorvel-batch-XXXXXX";
  int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  // Text already buffered for the real standard output must leave before the descriptor is
  // swapped, or it would land in the file and spoil the JSON read back.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  McpOutput out;
  auto batch = std::make_shared<ResponseBatch>(3);
  // Two answers of this size pass the bound once their envelopes are added: the first fits, the
  // second does not, and the small third fits again.
  const json big(std::string(kMaxBatchAnswerBytes / 2, 'x'));
  EXPECT_TRUE(emit_mcp_response(out, batch, success_response(RequestId::of(1), big)));
  // Emitting still reports success, although this answer is replaced by an error.
  EXPECT_TRUE(emit_mcp_response(out, batch, success_response(RequestId::of("two"), big)));
  EXPECT_TRUE(emit_mcp_response(out, batch, success_response(RequestId::of(3), json::object())));
  // Flushes while the descriptor still points at the file; afterwards the buffered answer would go
  // to the restored output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Seeking to the end yields the file's size, and pread then reads from offset 0 regardless of
  // the file position.
  std::string written(static_cast<std::size_t>(::lseek(file, 0, SEEK_END)), '\0');
  ASSERT_EQ(::pread(file, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  ::close(file);
  ::unlink(name);
  // The extra byte leaves room for the line feed after the answer.
  EXPECT_LE(written.size(), kMaxBatchAnswerBytes + 1);
  json line = json::parse(written);
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0]["id"], 1);
  // Comparing lengths keeps a failure from printing megabytes of text.
  EXPECT_EQ(line[0]["result"].get_ref<const std::string&>().size(), big.get_ref<const std::string&>().size());
  EXPECT_EQ(line[1], json::parse(R"({"error":{"code":-32603,"message":"Internal error: the batch's answers are too large; send this request alone"},"id":"two","jsonrpc":"2.0"})"));
  EXPECT_EQ(line[2]["result"], json::object());
}

TEST(McpResponses, MembersInByteOrderWithoutSpaces) {
  EXPECT_EQ(success_response(RequestId::of(7), json::object()), R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(build_jsonrpc_error(RequestId::of("a"), -32601, "Method not found: x"),
            R"({"error":{"code":-32601,"message":"Method not found: x"},"id":"a","jsonrpc":"2.0"})");
}

// The "quorvel/deadlineMs" of a request's "_meta": a non-negative integer, 0 counting as 1 and at most the
// longest deadline; anything else is the longest deadline.
TEST(McpDeadline, WrittenIntegersOnly) {
  // Note the uneven treatment of odd values: 0 is raised to 1, but -5 gives the longest deadline.
  // 2.5 is not rounded and "100" is not converted.
  struct Case {
    json value;
    std::chrono::milliseconds deadline;
  } cases[] = {
      {0, std::chrono::milliseconds(1)},      {1, std::chrono::milliseconds(1)},
      {2500, std::chrono::milliseconds(2500)}, {180000, kMaxDeadline},
      {180001, kMaxDeadline},                 {500000, kMaxDeadline},
      {-5, kMaxDeadline},                     {2.5, kMaxDeadline},
      {"100", kMaxDeadline},                  {nullptr, kMaxDeadline},
  };
  for (const Case& c : cases) {
    json message = {{"params", {{"_meta", {{"quorvel/deadlineMs", c.value}}}}}};
    EXPECT_EQ(request_deadline(message), c.deadline) << c.value.dump();
  }
  // Params without "_meta" must also give the longest deadline.
  EXPECT_EQ(request_deadline(json{{"params", json::object()}}), kMaxDeadline);
}

}  // namespace
}  // namespace quorvel::mcp
