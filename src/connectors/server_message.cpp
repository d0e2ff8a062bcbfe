#include "connectors/server_message.h"

#include <cstdint>
#include <utility>

namespace quorvel::connectors {
namespace {

using base::json;

class MessageBuilder : public nlohmann::json_sax<json> {
 public:
  explicit MessageBuilder(std::size_t text_size) : text_size_(text_size) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool count() {
    if (++values_ <= kMaxMessageValues) return true;
    error_ = std::string(kPastValueBound) + " " + std::to_string(kMaxMessageValues) + " values";
    return false;
  }
  // Whether the next value is a tool of the list being read: it is built on its own then.
  bool in_tool_list() const { return list_level_ != 0 && stack_.size() == list_level_; }
  void keep_tool() {
    const std::string text = base::dump_compact(tool_);  // compact JSON has no raw line feed
    list_bytes_.insert(list_bytes_.end(), text.begin(), text.end());
    list_bytes_.push_back('\n');
    tool_ = json();
  }
  json* place(json v) {
    if (in_tool_list()) {
      tool_ = std::move(v);
      return &tool_;
    }
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    if (!count()) return false;
    const bool tool = in_tool_list();
    place(std::move(v));
    if (tool) keep_tool();
    return true;
  }
  bool open(json v) {
    if (!count()) return false;
    if (stack_.size() + 1 > base::kMaxJsonDepth) {
      error_ = std::string(kPastDepthBound) + " " + std::to_string(base::kMaxJsonDepth) + " levels";
      return false;
    }
    const bool nested = !stack_.empty();
    std::string name = nested && stack_.back()->is_object() ? key_ : std::string();
    stack_.push_back(place(std::move(v)));
    if (nested) path_.push_back(std::move(name));
    if (list_level_ == 0 && stack_.back()->is_array() && is_tool_list()) {
      list_level_ = stack_.size();
      // The texts take about what the list took in the message: room for them once, not grown by doubling.
      list_bytes_.reserve(text_size_);
    }
    return true;
  }
  bool close() {
    if (stack_.size() > 1) path_.pop_back();
    if (stack_.size() == list_level_) {
      // The list itself ends: it becomes the binary value of its tools' texts.
      *stack_.back() = json::binary(std::move(list_bytes_));
      list_bytes_ = {};
      list_level_ = 0;
    }
    stack_.pop_back();
    if (in_tool_list()) keep_tool();
    return true;
  }
  // "result"."tools" of the message, or of a message of a batch.
  bool is_tool_list() const {
    std::size_t at = !path_.empty() && path_.front().empty() ? 1 : 0;
    return path_.size() == at + 2 && path_[at] == "result" && path_[at + 1] == "tools";
  }

  std::size_t text_size_;
  json root_;
  std::vector<json*> stack_;
  std::vector<std::string> path_;  // the member names (empty for array elements) of the open containers below the root
  string_t key_;
  std::string error_;
  std::size_t values_ = 0;
  std::size_t list_level_ = 0;  // the depth of the tool list while it is read; 0 when none
  json tool_;                   // the tool of that list being read
  json::binary_t::container_type list_bytes_;  // the texts of its tools read so far, one a line
};

}  // namespace

base::Result<json> parse_server_message(std::string_view text) {
  MessageBuilder builder(text.size());
  if (!json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true))
    return base::fail(base::Error("invalid JSON", {builder.error().empty() ? "parse error" : builder.error()}));
  return builder.take();
}

bool is_past_message_bounds(const base::Error& error) {
  for (const std::string& cause : error.causes)
    if (cause.starts_with(kPastValueBound) || cause.starts_with(kPastDepthBound)) return true;
  return false;
}

std::vector<std::string_view> kept_tool_texts(const json& kept) {
  std::vector<std::string_view> out;
  if (!kept.is_binary()) return out;
  const auto& bytes = kept.get_binary();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
    out.push_back(text.substr(0, nl));
  return out;
}

}  // namespace quorvel::connectors
