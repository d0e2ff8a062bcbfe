// A strict JSON reader that walks the text itself and knows where it is, so that a record reader can refuse
// an unknown, repeated or missing key, or a value of the wrong type, with the place of the fault:
// "unknown field `x`, expected one of `a`, `b` at line 1 column 6". Lines and columns count from 1 and a
// column counts bytes. A fault in a token already read is placed at the token's last byte; a fault at a
// byte not yet read (a wrong character) at that byte; the end of the text at the last byte.
//
// Every error names its fault in one family of words: "unknown field", "missing field",
// "duplicate field", "unknown variant", "invalid type: ..., expected ...", "expected value", "EOF while
// parsing ...", "trailing characters".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::base {

inline constexpr std::size_t kJsonReaderMaxDepth = 128;

enum class JsonKind { Object, Array, String, Number, Boolean, Null, End, Invalid };

// What to do with a key given twice within one object by `read_value`.
enum class RepeatedKeys { Refuse, LastWins };

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, std::size_t max_depth = kJsonReaderMaxDepth);

  // Skips white space (space, tab, line feed, carriage return) and names the next value without reading it.
  JsonKind peek();

  // An object: begin_object consumes '{'; each next_key reads past the separator, the key and its colon and
  // answers the key, or none once the closing brace is consumed.
  Status begin_object();
  Result<std::optional<std::string>> next_key();
  // An array: begin_array consumes '['; each next_element answers true before an element, false once the
  // closing bracket is consumed.
  Status begin_array();
  Result<bool> next_element();

  Result<std::string> read_string();
  Result<bool> read_boolean();
  Status read_null();
  // The number's token as written, checked against JSON's grammar.
  Result<std::string> read_number_text();
  Status skip_value();

  // One whole value, nested no deeper than the reader's limit.
  Result<ordered_json> read_value(RepeatedKeys repeated = RepeatedKeys::Refuse);
  Result<json> read_json_value(RepeatedKeys repeated = RepeatedKeys::Refuse);

  // Only white space may follow; anything else is "trailing characters" at its first byte.
  Status finish();

  // `problem` followed by " at line L column C", placed at the last byte read or at the next byte.
  Error error_here(std::string_view problem) const;
  Error error_next(std::string_view problem) const;
  // `problem` placed at the closing quote of the key that next_key answered last.
  Error error_at_key(std::string_view problem) const;
  // Reads the value met and refuses it: "invalid type: {found}, expected {expected}" after it, {found}
  // being null, boolean `true`, integer `1`, floating point `1.5`, string "s", sequence or map. A value
  // that is itself broken gives its own fault instead.
  Error invalid_type(std::string_view expected);

  std::size_t offset() const { return pos_; }

 private:
  struct Place {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;
  };
  void skip_white_space();
  Error at_offset(std::string_view problem, std::size_t offset) const;
  static Error at_place(std::string_view problem, const Place& place);
  Error eof(std::string_view what) const;
  Status open_container(char open, bool object);
  Status string_token(std::string& out);
  Status number_token();
  Status literal(std::string_view word);
  Status skip_nested();
  template <typename Json>
  Result<Json> build(RepeatedKeys repeated);

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  struct Open {
    bool object;
    bool first;
  };
  std::vector<Open> open_;
  Place key_end_;
};

// An array read element by element with `read_one` (JsonReader& -> Result<T>); the first fault ends it.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_json_list(JsonReader& r, ReadOne read_one) {
  if (r.peek() != JsonKind::Array) return fail(r.invalid_type("a sequence"));
  if (auto s = r.begin_array(); !s) return std::unexpected(s.error());
  std::vector<T> out;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto one = read_one(r);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
}

// "one of `a`, `b`, `c`": what the fault texts of unknown fields and variants expect.
std::string one_of(std::span<const std::string_view> names);

// Exactly one value making up the whole text (white space around it allowed); repeated keys refused.
Result<ordered_json> parse_strict_json(std::string_view text, std::size_t max_depth = kJsonReaderMaxDepth);

}  // namespace quorvel::base
