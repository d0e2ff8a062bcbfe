#include "mcp/wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/utf8.h"

namespace quorvel::mcp {
namespace {

using base::json;

// Finds the written form of each message's "id" when it is a number with a fraction or an exponent:
// parsing and writing such a number back could change it (1.0 and 1e2 would not come back as sent).
class IdLexemes : public nlohmann::json_sax<json> {
 public:
  explicit IdLexemes(bool batch) : message_depth_(batch ? 2 : 1) {}
  std::vector<std::pair<std::size_t, std::string>> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& lexeme) override {
    if (stack_.size() == message_depth_ && stack_.back() == 'o' && key_ == "id") found.emplace_back(index_, lexeme);
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open('o'); }
  bool start_array(std::size_t) override { return open('a'); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (stack_.size() == message_depth_) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    if (message_depth_ == 2 && stack_.size() == 1) ++index_;
    return true;
  }
  bool open(char kind) {
    if (message_depth_ == 2 && stack_.size() == 1) ++index_;
    stack_.push_back(kind);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::size_t message_depth_;
  std::vector<char> stack_;
  std::string key_;
  // The batch element being read, counted from 1 (0 for a single message).
  std::size_t index_ = 0;
};

std::string parse_error_text(const base::Error& e) {
  std::string why = e.causes.empty() ? e.message : e.causes.back();
  // nlohmann's texts start with their exception name in brackets; the rest names line and column.
  if (why.starts_with("[json.exception.")) {
    if (auto end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
  }
  return "Parse error: " + why;
}

bool only_white_space(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    base::Utf8Char c = base::decode_utf8(line, i);
    if (!base::is_unicode_white_space(c.cp)) return false;
    i += c.len;
  }
  return true;
}

}  // namespace

RequestId RequestId::of(const json& id) {
  std::string text = base::dump_compact(id);
  return {text, text};
}

std::string success_response(const RequestId& id, const json& result) {
  return "{\"id\":" + id.raw + ",\"jsonrpc\":\"2.0\",\"result\":" + base::dump_compact(result) + "}";
}

std::string build_jsonrpc_error(const RequestId& id, int code, std::string_view message) {
  json error = {{"code", code}, {"message", message}};
  return "{\"error\":" + base::dump_compact(error) + ",\"id\":" + id.raw + ",\"jsonrpc\":\"2.0\"}";
}

bool is_jsonrpc_response(const json& message) {
  return message.is_object() && !message.contains("method") && (message.contains("result") || message.contains("error"));
}

std::optional<std::string> check_jsonrpc_request(const json& message, const RequestId& id) {
  if (!message.is_object()) return build_jsonrpc_error({}, -32600, "Invalid Request: expected a JSON-RPC object");
  if (is_jsonrpc_response(message)) return std::nullopt;
  auto given_id = message.find("id");
  const bool id_valid = given_id == message.end() || given_id->is_string() || given_id->is_number() || given_id->is_null();
  const RequestId shown = given_id != message.end() && id_valid ? id : RequestId{};
  // JSON-RPC 2.0 only: a message of another protocol is not served as if it were one.
  if (auto v = message.find("jsonrpc"); v == message.end() || *v != "2.0")
    return build_jsonrpc_error(shown, -32600, "Invalid Request: jsonrpc must be \"2.0\"");
  if (!id_valid) return build_jsonrpc_error({}, -32600, "Invalid Request: id must be a string, a number or null");
  if (auto m = message.find("method"); m == message.end() || !m->is_string())
    return build_jsonrpc_error(shown, -32600, "Invalid Request: method must be a string");
  if (auto p = message.find("params"); p != message.end() && !p->is_object() && !p->is_array())
    return build_jsonrpc_error(shown, -32600, "Invalid Request: params must be an object or an array");
  return std::nullopt;
}

std::optional<std::string> check_tool_call_params(const json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object())
    return std::string("Invalid params: tools/call takes an object with name and arguments");
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return std::string("Invalid params: name must be a string");
  if (auto args = params->find("arguments"); args != params->end() && !args->is_object())
    return std::string("Invalid params: arguments must be an object");
  return std::nullopt;
}

bool McpOutput::write_line(std::string_view text) {
  std::lock_guard lock(mutex_);
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  ok = std::fputc('\n', stdout) != EOF && ok;
  ok = std::fflush(stdout) == 0 && ok;
  return ok && !std::ferror(stdout);
}

namespace {

// The error that stands in a batch for an answer that would make its line too long: it keeps the answer's
// id (only results grow large, and a result is written with its id first).
std::string oversized_answer(const std::string& response) {
  constexpr std::string_view kHead = "{\"id\":";
  constexpr std::string_view kTail = ",\"jsonrpc\":\"2.0\",\"result\":";
  RequestId id;
  if (response.starts_with(kHead)) {
    if (auto end = response.find(kTail); end != std::string::npos) {
      id.raw = response.substr(kHead.size(), end - kHead.size());
      id.key = id.raw;
    }
  }
  return build_jsonrpc_error(id, -32603, "Internal error: the batch's answers are too large; send this request alone");
}

}  // namespace

bool emit_mcp_response(McpOutput& out, const std::shared_ptr<ResponseBatch>& batch, std::string response) {
  if (!batch) return out.write_line(response);
  std::lock_guard lock(batch->mutex);
  if (batch->bytes + response.size() + 1 > kMaxBatchAnswerBytes) response = oversized_answer(response);
  batch->bytes += response.size() + 1;
  batch->answers.push_back(std::move(response));
  if (batch->remaining > 0) --batch->remaining;
  if (batch->remaining > 0) return true;
  std::string line = "[";
  for (std::size_t i = 0; i < batch->answers.size(); ++i) {
    if (i > 0) line += ',';
    line += batch->answers[i];
  }
  line += ']';
  return out.write_line(line);
}

ParsedLine parse_mcp_line(std::string_view line) {
  ParsedLine parsed;
  if (!base::is_valid_utf8(line)) {
    parsed.error = build_jsonrpc_error({}, -32700, "Parse error: message is not valid UTF-8");
    return parsed;
  }
  if (only_white_space(line)) return parsed;
  auto value = base::parse_json(line, {.max_bytes = 0, .max_depth = kMaxJsonDepth});
  if (!value) {
    parsed.error = build_jsonrpc_error({}, -32700, parse_error_text(value.error()));
    return parsed;
  }
  if (value->is_array() && value->empty()) {
    parsed.error = build_jsonrpc_error({}, -32600, "Invalid Request: empty batch");
    return parsed;
  }
  if (value->is_array() && value->size() > kMaxBatchMessages) {
    parsed.error = build_jsonrpc_error(
        {}, -32600, "Invalid Request: a batch holds at most " + std::to_string(kMaxBatchMessages) + " messages");
    return parsed;
  }
  parsed.batch = value->is_array();
  if (parsed.batch) {
    for (json& element : *value) parsed.messages.push_back({std::move(element), {}});
  } else {
    parsed.messages.push_back({std::move(*value), {}});
  }
  bool any_float_id = false;
  for (LineMessage& m : parsed.messages) {
    if (!m.value.is_object()) continue;
    if (auto id = m.value.find("id"); id != m.value.end()) {
      m.id = RequestId::of(*id);
      any_float_id = any_float_id || id->is_number_float();
    }
  }
  if (any_float_id) {
    IdLexemes lexemes(parsed.batch);
    json::sax_parse(line, &lexemes, json::input_format_t::json, true);
    for (const auto& [index, lexeme] : lexemes.found) {
      const std::size_t at = parsed.batch ? index - 1 : 0;
      if (at < parsed.messages.size()) parsed.messages[at].id.raw = lexeme;
    }
  }
  return parsed;
}

bool LineReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::variant<std::string, LineReader::TooLarge, LineReader::End> LineReader::next() {
  std::size_t scanned = 0;  // bytes after pos_ known to hold no line feed
  for (;;) {
    std::size_t nl = buffer_.find('\n', pos_ + scanned);
    if (nl != std::string::npos && nl - pos_ <= kMaxLineBytes) {
      std::string line = buffer_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buffer_.size() - pos_ > kMaxLineBytes) {
      // Too large: skip to the next line feed without keeping the rest.
      for (;;) {
        std::size_t end = buffer_.find('\n', pos_);
        if (end != std::string::npos) {
          pos_ = end + 1;
          return TooLarge{};
        }
        buffer_.clear();
        pos_ = 0;
        if (!fill()) return TooLarge{};
      }
    }
    scanned = buffer_.size() - pos_;
    if (!fill()) {
      if (pos_ >= buffer_.size()) return End{};
      std::string line = buffer_.substr(pos_);
      pos_ = buffer_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
}

}  // namespace quorvel::mcp
