/*
 * Parses JSON text in one pass under limits on size, depth and repeated keys, and writes values
 * back as text. Parsing goes through parse_with, which checks the size, lets nlohmann's SAX parser
 * call a StrictBuilder and turns a stopped parse into an Error. The builder holds a stack of
 * pointers to the open containers; a value event stores its value in the innermost one, and a
 * callback answering false ends the parse with the reason left in error_. Repeated keys are caught
 * at the key for `json` and at the closing brace for `ordered_json`.
 */
#include "base/json.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace quorvel::base {

namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An ordered object is a vector of members.
using OrderedMembers = nlohmann::ordered_json::object_t::Container;

// For each member the position of the first member with the same key; true when any key repeats.
bool first_positions(const OrderedMembers& members, std::vector<uint32_t>& first) {
  const std::size_t n = members.size();
  first.resize(n);
  bool repeated = false;
  if (n <= 16) {
    for (std::size_t j = 0; j < n; ++j) {
      first[j] = static_cast<uint32_t>(j);
      for (std::size_t i = 0; i < j; ++i) {
        if (members[i].first == members[j].first) {
          first[j] = static_cast<uint32_t>(i);
          repeated = true;
          break;
        }
      }
    }
    return repeated;
  }
  constexpr uint32_t kEmpty = UINT32_MAX;
  // At least twice as many slots as members, rounded up to a power of two so that the mask can
  // replace a modulo: 17 members give 64 slots and mask 63. Half the slots or more stay empty, so
  // each probe below ends.
  const std::size_t mask = std::bit_ceil(n * 2) - 1;
  std::vector<uint32_t> slots(mask + 1, kEmpty);
  for (std::size_t j = 0; j < n; ++j) {
    const std::string& key = members[j].first;
    std::size_t at = std::hash<std::string_view>{}(key) & mask;
    first[j] = static_cast<uint32_t>(j);
    while (slots[at] != kEmpty) {
      if (members[slots[at]].first == key) {
        first[j] = slots[at];
        repeated = true;
        break;
      }
      at = (at + 1) & mask;
    }
    // The probe stopped on an empty slot here; a repeat takes none, so later repeats also lead to
    // the first position.
    if (first[j] == j) slots[at] = static_cast<uint32_t>(j);
  }
  return repeated;
}

// Builds the value through nlohmann's SAX interface in one pass, so duplicate keys and depth can be refused
// while parsing, before any large structure is built. Objects grow in linear time: nlohmann's own insert
// into an ordered object searches every earlier key, so here members are appended as they come and each
// finished object is checked for repeated keys once, through a hash table of positions. A repeated key
// keeps its first place and takes the last value, as nlohmann does.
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
  bool end_object() override {
    // Runs before close, while the top of the stack still points at this object. Its children are
    // closed by now, so no stack pointer leads into the members that the merge moves.
    if constexpr (kOrdered) {
      if (!merge_repeated_keys(*stack_.back())) return false;
    }
    return close();
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if constexpr (!kOrdered) {
      // Asked before the value is parsed. path_ leads to the object holding the key: in
      // {"a":{"b":1,"b":2}} the second b is asked about with the path ["a"].
      if (limits_.refuse_duplicate_keys && stack_.back()->contains(k) &&
          !(limits_.keys_may_repeat && limits_.keys_may_repeat(path_)))
        return refuse_duplicate(k);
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
  bool refuse_duplicate(const string_t& k) {
    error_ = "duplicate key \"" + k + "\"";
    return false;
  }

  bool merge_repeated_keys(Json& object) {
    OrderedMembers& members = object.template get_ref<object_t&>();
    if (members.size() < 2) return true;
    std::vector<uint32_t> first;
    if (!first_positions(members, first)) return true;
    // For a:1, b:2, a:3 the positions are 0, 1, 0: the 3 moves over the 1, and the second loop
    // keeps a:3, b:2.
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (first[j] == j) continue;
      if (limits_.refuse_duplicate_keys) return refuse_duplicate(members[j].first);
      members[first[j]].second = std::move(members[j].second);  // the last occurrence wins
    }
    // The members' keys are const, so entries can't be shifted within the vector; a new one is
    // built and swapped in.
    OrderedMembers kept;
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (first[j] == j) kept.emplace_back(members[j].first, std::move(members[j].second));
    }
    members.swap(kept);
    return true;
  }

  // Stores the value in the innermost open container, or as the root, and returns its address. The
  // address holds while the value is open, since its parent gets no further member until it is
  // closed.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    if constexpr (kOrdered) {
      OrderedMembers& members = parent.template get_ref<object_t&>();
      members.emplace_back(std::move(key_), std::move(v));
      return &members.back().second;
    } else {
      // A repeated key finds its old slot here, so the last value wins.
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
    // A limit of 0 falls back to kMaxJsonDepth. With a limit of 2, `[[[` fails at the third
    // bracket, where 2 + 1 exceeds 2.
    const std::size_t max_depth = limits_.max_depth == 0 ? kMaxJsonDepth : limits_.max_depth;
    if (stack_.size() + 1 > max_depth) {
      error_ = "nested deeper than " + std::to_string(max_depth) + " levels";
      return false;
    }
    // The path is kept only for a reader that asks about it.
    bool nested = !stack_.empty() && static_cast<bool>(limits_.keys_may_repeat);
    // Copied before place, which moves key_ away for ordered objects.
    std::string name = nested && stack_.back()->is_object() ? key_ : std::string();
    stack_.push_back(place(std::move(v)));
    if (nested) path_.push_back(std::move(name));
    return true;
  }
  bool close() {
    if (stack_.size() > 1 && limits_.keys_may_repeat) path_.pop_back();
    stack_.pop_back();
    return true;
  }

  JsonLimits limits_;
  Json root_;
  // The first entry points at root_, so the builder must not be moved while parsing.
  std::vector<Json*> stack_;
  std::vector<std::string> path_;  // the member names (empty for array elements) of the open containers below the root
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

const json& json_member(const json& value, std::string_view name) {
  // Static, so the reference returned for a missing member stays valid after the call; a found
  // member lives only as long as `value`.
  static const json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

Result<json> parse_json(std::string_view text, const JsonLimits& limits) { return parse_with<json>(text, limits); }
// The cause is dropped: text over max_bytes and a refused repeated key also come back as
// discarded.
json parse_json_or_discarded(std::string_view text, const JsonLimits& limits) {
  auto parsed = parse_with<json>(text, limits);
  return parsed ? std::move(*parsed) : json(json::value_t::discarded);
}
Result<ordered_json> parse_ordered_json(std::string_view text, const JsonLimits& limits) {
  return parse_with<ordered_json>(text, limits);
}

}  // namespace quorvel::base
