/*
 * Walks one JSON text from front to back with a single cursor, pos_, and reports a fault in words
 * with its line and column. peek skips white space and classifies the next value by its first
 * byte; the readers then consume it, while open_ remembers which brackets are open and whether a
 * comma is due. Callers alternate next_key or next_element with reading exactly one value until
 * the container reports its end. The cursor is never rewound, so the first fault ends the reading.
 * build and skip_nested drive the same primitives for whole values and so share their grammar
 * checks and depth limit.
 */
#include "base/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <type_traits>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/utf8.h"

namespace quorvel::base {

namespace {

// An ordered object is a vector of members.
using OrderedMembers = ordered_json::object_t::Container;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1e3 counts as floating point even though its value is whole.
bool is_float_token(std::string_view token) { return token.find_first_of(".eE") != std::string_view::npos; }

}  // namespace

// `text` is held as a view and must outlive the reader.
JsonReader::JsonReader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size() && is_white(text_[pos_])) {
    // The one place where a line is counted: string_token refuses a raw line feed, so no token
    // spans lines.
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }
}

Error JsonReader::at_place(std::string_view problem, const Place& place) {
  // Offsets count from 0, columns from 1: offset 7 on a line starting at 5 is column 3. The offset
  // lies before line_start when the last byte read was the line feed itself, which gives column 0.
  const std::size_t column = place.offset + 1 > place.line_start ? place.offset + 1 - place.line_start : 0;
  return Error(fmt::format("{} at line {} column {}", problem, place.line, column));
}

Error JsonReader::at_offset(std::string_view problem, std::size_t offset) const {
  // Strings hold no line feed, so every byte from line_start_ on lies on the current line.
  return at_place(problem, Place{offset, line_, line_start_});
}

Error JsonReader::error_at_key(std::string_view problem) const { return at_place(problem, key_end_); }

Error JsonReader::error_here(std::string_view problem) const {
  // Column 0 before the first byte of a line (nothing read on it yet).
  return at_place(problem, Place{pos_ == 0 ? 0 : pos_ - 1, line_, pos_ == 0 ? 1 : line_start_});
}

Error JsonReader::error_next(std::string_view problem) const {
  if (pos_ >= text_.size()) return error_here(problem);
  return at_offset(problem, pos_);
}

// Callers have run pos_ to the end of the text, so the place is its last byte, trailing white
// space included.
Error JsonReader::eof(std::string_view what) const { return error_here(fmt::format("EOF while parsing {}", what)); }

JsonKind JsonReader::peek() {
  skip_white_space();
  if (pos_ >= text_.size()) return JsonKind::End;
  // Only the first byte is looked at: `nul` is Null here and fails later in literal.
  switch (text_[pos_]) {
    case '{': return JsonKind::Object;
    case '[': return JsonKind::Array;
    case '"': return JsonKind::String;
    case 't':
    case 'f': return JsonKind::Boolean;
    case 'n': return JsonKind::Null;
    default: return text_[pos_] == '-' || is_digit(text_[pos_]) ? JsonKind::Number : JsonKind::Invalid;
  }
}

Status JsonReader::open_container(char open, bool object) {
  JsonKind kind = peek();
  if (kind == JsonKind::End) return fail(eof("a value"));
  if (text_[pos_] != open) return fail(invalid_type(object ? "a map" : "a sequence"));
  // Checked before the bracket is consumed, so the error points at it: with a limit of 1, `[[`
  // fails at column 2.
  if (open_.size() >= max_depth_) return fail(error_next("recursion limit exceeded"));
  ++pos_;
  open_.push_back({object, true});
  return {};
}

Status JsonReader::begin_object() { return open_container('{', true); }
Status JsonReader::begin_array() { return open_container('[', false); }

Result<std::optional<std::string>> JsonReader::next_key() {
  // Needs an open object on top of open_, with the value of the previous key already read. Keys
  // aren't compared here; a caller that refuses repeats keeps track itself, as build does.
  Open& top = open_.back();
  skip_white_space();
  if (pos_ >= text_.size()) return fail(eof("an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    open_.pop_back();
    return std::optional<std::string>();
  }
  if (!top.first) {
    if (text_[pos_] != ',') return fail(error_next("expected `,` or `}`"));
    ++pos_;
    skip_white_space();
    if (pos_ >= text_.size()) return fail(eof("an object"));
    if (text_[pos_] == '}') return fail(error_next("trailing comma"));
  }
  top.first = false;
  if (text_[pos_] != '"') return fail(error_next("key must be a string"));
  std::string key;
  if (auto s = string_token(key); !s) return std::unexpected(s.error());
  // Taken before white space and colon are skipped, which may move line_ on.
  key_end_ = Place{pos_ - 1, line_, line_start_};
  skip_white_space();
  if (pos_ >= text_.size()) return fail(eof("an object"));
  if (text_[pos_] != ':') return fail(error_next("expected `:`"));
  ++pos_;
  return std::optional<std::string>(std::move(key));
}

Result<bool> JsonReader::next_element() {
  Open& top = open_.back();
  skip_white_space();
  if (pos_ >= text_.size()) return fail(eof("a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (!top.first) {
    if (text_[pos_] != ',') return fail(error_next("expected `,` or `]`"));
    ++pos_;
    skip_white_space();
    if (pos_ >= text_.size()) return fail(eof("a list"));
    if (text_[pos_] == ']') return fail(error_next("trailing comma"));
  }
  // What follows isn't looked at: `[,` answers true, and the value reader then reports the comma
  // as "expected value".
  top.first = false;
  return true;
}

// Expects pos_ on the opening quote and leaves it after the closing one. The decoded text is
// appended to `out`, which keeps a partial string on failure.
Status JsonReader::string_token(std::string& out) {
  ++pos_;  // the opening quote
  while (true) {
    if (pos_ >= text_.size()) return fail(eof("a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return fail(error_next("control character (\\u0000-\\u001F) found while parsing a string"));
    if (byte >= 0x80) {
      Utf8Char ch = decode_utf8(text_, pos_);
      if (!ch.valid) return fail(error_next("invalid UTF-8 in string"));
      out.append(text_.substr(pos_, ch.len));
      pos_ += ch.len;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return fail(eof("a string"));
    const char e = text_[pos_];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Enters with pos_ on the u and leaves it on the last of four digits, so the shared ++pos_
        // below the switch steps past the escape. A bad digit leaves pos_ on itself, and running
        // out leaves it at the end of the text, which is how the two errors are told apart.
        auto hex4 = [&]() -> std::optional<char32_t> {
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            ++pos_;
            if (pos_ >= text_.size()) return std::nullopt;
            int h = hex_value(text_[pos_]);
            if (h < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(h);
          }
          return v;
        };
        auto first = hex4();
        if (!first) return fail(pos_ >= text_.size() ? eof("a string") : error_next("invalid escape"));
        char32_t cp = *first;
        // A trailing half can't come first; a paired one is consumed below together with its
        // leading half.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(at_offset("lone trailing surrogate in hex escape", pos_));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 >= text_.size() || text_[pos_ + 1] != '\\' || text_[pos_ + 2] != 'u')
            return fail(at_offset("lone leading surrogate in hex escape", pos_));
          // Onto the second u, where hex4 expects to start.
          pos_ += 2;
          auto second = hex4();
          if (!second) return fail(pos_ >= text_.size() ? eof("a string") : error_next("invalid escape"));
          if (*second < 0xDC00 || *second > 0xDFFF) return fail(at_offset("lone leading surrogate in hex escape", pos_));
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail(error_next("invalid escape"));
    }
    ++pos_;
  }
}

Result<std::string> JsonReader::read_string() {
  JsonKind kind = peek();
  if (kind == JsonKind::End) return fail(eof("a value"));
  if (kind != JsonKind::String) return fail(invalid_type("a string"));
  std::string out;
  if (auto s = string_token(out); !s) return std::unexpected(s.error());
  return out;
}

// Doesn't check what follows the word: `truex` reads as true, and the x is refused by the next
// next_key, next_element or finish.
Status JsonReader::literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return fail(eof("a value"));
    if (text_[pos_] != c) return fail(error_next("expected ident"));
    ++pos_;
  }
  return {};
}

Result<bool> JsonReader::read_boolean() {
  JsonKind kind = peek();
  if (kind == JsonKind::End) return fail(eof("a value"));
  if (kind != JsonKind::Boolean) return fail(invalid_type("a boolean"));
  const bool value = text_[pos_] == 't';
  if (auto s = literal(value ? "true" : "false"); !s) return std::unexpected(s.error());
  return value;
}

Status JsonReader::read_null() {
  JsonKind kind = peek();
  if (kind == JsonKind::End) return fail(eof("a value"));
  if (kind != JsonKind::Null) return fail(invalid_type("null"));
  return literal("null");
}

// Expects pos_ on a minus or a digit, which peek has established.
Status JsonReader::number_token() {
  auto digits = [&]() -> bool {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return false;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return true;
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) return fail(eof("a value"));
  if (text_[pos_] == '0') {
    // A leading 0 stands alone: `01` ends after the 0, and the 1 is left to be refused as a
    // missing separator or trailing characters.
    ++pos_;
  } else if (!digits()) {
    return fail(error_next("invalid number"));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) return fail(pos_ >= text_.size() ? eof("a value") : error_next("invalid number"));
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return fail(pos_ >= text_.size() ? eof("a value") : error_next("invalid number"));
  }
  return {};
}

Result<std::string> JsonReader::read_number_text() {
  JsonKind kind = peek();
  if (kind == JsonKind::End) return fail(eof("a value"));
  if (kind != JsonKind::Number) return fail(invalid_type("a number"));
  // peek has skipped white space, so the token starts exactly here.
  const std::size_t start = pos_;
  if (auto s = number_token(); !s) return std::unexpected(s.error());
  return std::string(text_.substr(start, pos_ - start));
}

Status JsonReader::skip_nested() {
  // Iterative, so a deeply nested value is bounded by the depth limit and never by the stack.
  const std::size_t base = open_.size();
  // Each turn reads one scalar or opens one container; a scalar at the outset leaves open_ at base
  // and ends the loop at once.
  do {
    JsonKind kind = peek();
    switch (kind) {
      case JsonKind::End: return fail(eof("a value"));
      case JsonKind::Invalid: return fail(error_next("expected value"));
      case JsonKind::Object:
        if (auto s = begin_object(); !s) return s;
        break;
      case JsonKind::Array:
        if (auto s = begin_array(); !s) return s;
        break;
      case JsonKind::String:
        // Decoded and dropped, so a skipped string still has its escapes and UTF-8 checked.
        if (auto s = read_string(); !s) return fail(s.error());
        break;
      case JsonKind::Number:
        if (auto s = read_number_text(); !s) return fail(s.error());
        break;
      case JsonKind::Boolean:
        if (auto s = read_boolean(); !s) return fail(s.error());
        break;
      case JsonKind::Null:
        if (auto s = read_null(); !s) return s;
        break;
    }
    // Close what ends here and move to the next member or element of the innermost open container.
    while (open_.size() > base) {
      // For `[1,{}]`: after the 1 next_element answers true and breaks out to read `{`; next_key
      // then finds the closing brace and pops the object, and this loop goes on with the array,
      // whose end brings open_ back to base.
      if (open_.back().object) {
        auto key = next_key();
        if (!key) return fail(key.error());
        if (*key) break;
      } else {
        auto more = next_element();
        if (!more) return fail(more.error());
        if (*more) break;
      }
    }
  } while (open_.size() > base);
  return {};
}

Status JsonReader::skip_value() { return skip_nested(); }

Error JsonReader::invalid_type(std::string_view expected) {
  JsonKind kind = peek();
  std::string found;
  switch (kind) {
    case JsonKind::End: return eof("a value");
    case JsonKind::Invalid: return error_next("expected value");
    case JsonKind::Object:
    case JsonKind::Array: {
      found = kind == JsonKind::Object ? "map" : "sequence";
      if (auto s = skip_nested(); !s) return s.error();
      break;
    }
    case JsonKind::String: {
      std::string s;
      if (auto r = string_token(s); !r) return r.error();
      found = "string ";
      append_json_string(found, s);
      break;
    }
    case JsonKind::Number: {
      const std::size_t start = pos_;
      if (auto r = number_token(); !r) return r.error();
      std::string_view token = text_.substr(start, pos_ - start);
      found = fmt::format("{} `{}`", is_float_token(token) ? "floating point" : "integer", token);
      break;
    }
    case JsonKind::Boolean: {
      const bool value = text_[pos_] == 't';
      if (auto r = literal(value ? "true" : "false"); !r) return r.error();
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonKind::Null:
      if (auto r = literal("null"); !r) return r.error();
      found = "null";
      break;
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Recurses once per array or object; open_container refuses before the nesting passes max_depth_.
// An error unwinds through each level with open_ left as it was at the fault, so the reader can't
// be read further afterwards.
template <typename Json>
Result<Json> JsonReader::build(RepeatedKeys repeated) {
  JsonKind kind = peek();
  switch (kind) {
    case JsonKind::End: return fail(eof("a value"));
    case JsonKind::Invalid: return fail(error_next("expected value"));
    case JsonKind::String: {
      auto s = read_string();
      if (!s) return fail(s.error());
      return Json(std::move(*s));
    }
    case JsonKind::Boolean: {
      auto b = read_boolean();
      if (!b) return fail(b.error());
      return Json(*b);
    }
    case JsonKind::Null: {
      if (auto s = read_null(); !s) return fail(s.error());
      return Json(nullptr);
    }
    case JsonKind::Number: {
      auto token = read_number_text();
      if (!token) return fail(token.error());
      const char* first = token->data();
      const char* last = first + token->size();
      if (!is_float_token(*token)) {
        int64_t i = 0;
        // Whole numbers try int64_t, then uint64_t, then double: 9223372036854775808 is one too
        // big for the first and lands in the second, 18446744073709551616 becomes a double, as
        // does a negative number below the int64_t range. Digits alone can't stop from_chars
        // early, so only the error code is checked.
        if (std::from_chars(first, last, i).ec == std::errc()) return Json(i);
        uint64_t u = 0;
        if ((*token)[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) return Json(u);
      }
      double d = 0;
      auto [end, ec] = std::from_chars(first, last, d);
      // 1e400 overflows a double and is refused here, not stored as infinity.
      if (ec != std::errc() || end != last || !std::isfinite(d)) return fail(error_here("number out of range"));
      return Json(d);
    }
    case JsonKind::Array: {
      if (auto s = begin_array(); !s) return fail(s.error());
      Json out = Json::array();
      while (true) {
        auto more = next_element();
        if (!more) return fail(more.error());
        if (!*more) return out;
        auto element = build<Json>(repeated);
        if (!element) return element;
        out.push_back(std::move(*element));
      }
    }
    case JsonKind::Object: {
      if (auto s = begin_object(); !s) return fail(s.error());
      Json out = Json::object();
      auto& members = out.template get_ref<typename Json::object_t&>();
      // Members are appended as they come; the index finds a repeated key in constant time (an ordered
      // object's own insert searches every earlier key).
      std::unordered_map<std::string, std::size_t> index;
      while (true) {
        auto key = next_key();
        if (!key) return fail(key.error());
        if (!*key) return out;
        // A repeated key is refused where it stands, before its value is read.
        std::size_t earlier = SIZE_MAX;
        if constexpr (std::is_same_v<Json, ordered_json>) {
          if (auto at = index.find(**key); at != index.end()) earlier = at->second;
        } else {
          // The map replaces by key, so no position is needed; 0 just marks the key as met.
          if (members.contains(**key)) earlier = 0;
        }
        // Must come before the value is built: a nested object's next_key would overwrite
        // key_end_.
        if (earlier != SIZE_MAX && repeated == RepeatedKeys::Refuse)
          return fail(error_at_key(fmt::format("duplicate field `{}`", **key)));
        auto value = build<Json>(repeated);
        if (!value) return value;
        if constexpr (std::is_same_v<Json, ordered_json>) {
          if (earlier != SIZE_MAX) {
            static_cast<OrderedMembers&>(members)[earlier].second = std::move(*value);  // keeps its first place, takes the last value
          } else {
            // The position is the size before the append, and the key is copied into the index
            // before emplace_back moves it away.
            index.emplace(**key, members.size());
            static_cast<OrderedMembers&>(members).emplace_back(std::move(**key), std::move(*value));
          }
        } else {
          members[**key] = std::move(*value);
        }
      }
    }
  }
  // Each case above returns; this covers a kind outside the enumerators.
  return fail(error_next("expected value"));
}

Result<ordered_json> JsonReader::read_value(RepeatedKeys repeated) { return build<ordered_json>(repeated); }
Result<json> JsonReader::read_json_value(RepeatedKeys repeated) { return build<json>(repeated); }

Status JsonReader::finish() {
  skip_white_space();
  if (pos_ < text_.size()) return fail(error_next("trailing characters"));
  return {};
}

std::string one_of(std::span<const std::string_view> names) {
  // An empty list of names leaves just this prefix.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Result<ordered_json> parse_strict_json(std::string_view text, std::size_t max_depth) {
  JsonReader reader(text, max_depth);
  auto value = reader.read_value();
  if (!value) return value;
  // read_value stops after one value, so what follows is refused here: `{} x` fails at column 4.
  if (auto s = reader.finish(); !s) return fail(s.error());
  return value;
}

}  // namespace quorvel::base
