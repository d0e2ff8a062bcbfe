// The MCP server's wire: standard input cut into lines of one JSON value each (a message or a batch),
// the request check, the JSON-RPC response shapes and the single-line writer shared by every thread.
// Responses are kept as finished compact texts so a request's "id" goes back exactly as it came.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxJsonDepth = 127;
// A batch line holds at most this many messages, and its answer line at most this many bytes: past it, an
// answer is replaced by an error that asks for the request alone.
inline constexpr std::size_t kMaxBatchMessages = 64;
inline constexpr std::size_t kMaxBatchAnswerBytes = kMaxLineBytes;

// A request id: its text as written back (the raw lexeme for a number with a fraction or an exponent, the
// compact JSON otherwise) and the key it is registered under (its compact JSON text).
struct RequestId {
  std::string raw = "null";
  std::string key = "null";
  static RequestId of(const base::json& id);
};

// {"id":...,"jsonrpc":"2.0","result":...}
std::string success_response(const RequestId& id, const base::json& result);
// {"error":{"code":...,"message":...},"id":...,"jsonrpc":"2.0"}
std::string build_jsonrpc_error(const RequestId& id, int code, std::string_view message);

// The request check: nothing for a JSON-RPC 2.0 request, notification or response, else its error response
// (an id that is no string, number or null, or params that are neither an object nor an array, make an
// invalid request).
std::optional<std::string> check_jsonrpc_request(const base::json& message, const RequestId& id);
// Whether a message is a response (a result or an error, and no method): the client answering, which gets
// no reply.
bool is_jsonrpc_response(const base::json& message);

// The "tools/call" params check: an object whose "name" is a text and whose "arguments", when present, is an
// object. The -32602 message, or nothing.
std::optional<std::string> check_tool_call_params(const base::json& message);

// Standard output with its lock: every line is written whole and flushed under it.
class McpOutput {
 public:
  // Writes `text` and a line feed, then flushes; false when either failed.
  bool write_line(std::string_view text);

 private:
  std::mutex mutex_;
};

// The answers of one batch line, written as one array once the last expected one arrived.
struct ResponseBatch {
  explicit ResponseBatch(std::size_t expected) : remaining(expected) {}
  std::mutex mutex;
  std::size_t remaining;
  std::size_t bytes = 0;
  std::vector<std::string> answers;
};

// Writes `response` alone, or adds it to `batch` and writes the batch when it is complete.
bool emit_mcp_response(McpOutput& out, const std::shared_ptr<ResponseBatch>& batch, std::string response);

// One message of a line with its id.
struct LineMessage {
  base::json value;
  RequestId id;
};

// What one line of input holds.
struct ParsedLine {
  std::vector<LineMessage> messages;  // empty for a blank line or a framing error
  std::optional<std::string> error;   // the framing or parse error to write, id null
  bool batch = false;
};
// Classifies one line (its line feed and carriage return already removed).
ParsedLine parse_mcp_line(std::string_view line);

// Reads standard input (or any descriptor) line by line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  struct TooLarge {};
  struct End {};
  // The next line without its line feed and one carriage return before it; TooLarge once a line passed
  // the limit (its rest skipped); End when input has ended or cannot be read.
  std::variant<std::string, TooLarge, End> next();

 private:
  bool fill();
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace quorvel::mcp
