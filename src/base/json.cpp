#include "base/json.h"

#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quorvel::base {

namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds the value through nlohmann's SAX interface in one pass, so duplicate keys and depth can be refused
// while parsing, before any large structure is built. Objects grow in linear time: nlohmann's own insert
// into an ordered object searches every earlier key, so members are appended here and found again through
// a hash index of the open object (a repeated key still replaces the value at its first place, and the
// last occurrence wins).
template <typename Json>
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;
  using object_t = typename Json::object_t;
  static constexpr bool kOrdered = std::is_same_v<Json, nlohmann::ordered_json>;

  explicit StrictBuilder(const JsonLimits& limits) : limits_(limits) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = stack_.back();
    bool seen = kOrdered ? frame.index.contains(k) : frame.value->contains(k);
    if (limits_.refuse_duplicate_keys && seen) {
      error_ = "duplicate key \"" + k + "\"";
      return false;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* value;
    std::unordered_map<string_t, std::size_t> index;  // ordered objects only: key -> position
  };

  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& frame = stack_.back();
    Json& parent = *frame.value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    if constexpr (kOrdered) {
      auto& members = static_cast<typename object_t::Container&>(parent.template get_ref<object_t&>());
      auto [at, added] = frame.index.try_emplace(key_, members.size());
      if (!added) {
        members[at->second].second = std::move(v);
        return &members[at->second].second;
      }
      members.emplace_back(std::move(key_), std::move(v));
      return &members.back().second;
    } else {
      auto& slot = parent[key_];
      slot = std::move(v);
      return &slot;
    }
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    if (limits_.max_depth != 0 && stack_.size() + 1 > limits_.max_depth) {
      error_ = "nested deeper than " + std::to_string(limits_.max_depth) + " levels";
      return false;
    }
    Json* placed = place(std::move(v));
    stack_.push_back(Frame{placed, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonLimits limits_;
  Json root_;
  std::vector<Frame> stack_;
  string_t key_;
  std::string error_;
};

template <typename Json>
Result<Json> parse_with(std::string_view text, const JsonLimits& limits) {
  if (limits.max_bytes != 0 && text.size() > limits.max_bytes)
    return fail("JSON text is larger than " + std::to_string(limits.max_bytes) + " bytes");
  StrictBuilder<Json> builder(limits);
  bool ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return fail(Error("invalid JSON", {builder.error().empty() ? "parse error" : builder.error()}));
  return builder.take();
}

}  // namespace

std::string dump_compact(const json& value) { return dump(value, -1); }
std::string dump_compact(const ordered_json& value) { return dump(value, -1); }
std::string dump_pretty(const json& value) { return dump(value, 2); }
std::string dump_pretty(const ordered_json& value) { return dump(value, 2); }

Result<json> parse_json(std::string_view text, const JsonLimits& limits) { return parse_with<json>(text, limits); }
Result<ordered_json> parse_ordered_json(std::string_view text, const JsonLimits& limits) {
  return parse_with<ordered_json>(text, limits);
}

}  // namespace quorvel::base
