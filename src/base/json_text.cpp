#include "base/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace quorvel::base {
namespace {

// True when none of the eight bytes is below 0x20, at or above 0x80, '"' or '\\'.
bool plain_word(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  auto has_zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  uint64_t flags = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | has_zero_byte(w ^ ('"' * kOnes)) |
                   has_zero_byte(w ^ ('\\' * kOnes));
  return flags == 0;
}

// The compact dump's own writer (invalid UTF-8 replaced), appending to `out`.
nlohmann::detail::serializer<nlohmann::json> serializer_into(std::string& out) {
  return nlohmann::detail::serializer<nlohmann::json>(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                      nlohmann::json::error_handler_t::replace);
}

}  // namespace

void write_json_string(TextOut& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of printable ASCII other than '"' and '\\' are copied as they are.
    std::size_t run = at;
    // Eight bytes at a time while none of them needs a look of its own.
    while (run + 8 <= text.size() && plain_word(text.data() + run)) run += 8;
    while (run < text.size()) {
      auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    out.put(text.substr(at, run - at));
    at = run;
    if (at == text.size()) break;
    const Utf8Char c = decode_utf8(text, at);
    const std::string_view bytes = text.substr(at, c.len);
    at += c.len;
    switch (c.cp) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case 0x08:
        out.put("\\b");
        break;
      case 0x09:
        out.put("\\t");
        break;
      case 0x0A:
        out.put("\\n");
        break;
      case 0x0C:
        out.put("\\f");
        break;
      case 0x0D:
        out.put("\\r");
        break;
      default:
        if (c.cp < 0x20) {
          out.put("\\u00");
          out.put(kHex[c.cp >> 4]);
          out.put(kHex[c.cp & 15]);
        } else if (!c.valid) {
          out.put("\xEF\xBF\xBD");  // U+FFFD
        } else {
          out.put(bytes);
        }
    }
  }
  out.put('"');
}

void append_compact(std::string& out, const nlohmann::json& value) {
  using Json = nlohmann::json;
  char digits[24];
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get_ref<const Json::number_integer_t&>()).ptr);
      return;
    case Json::value_t::number_unsigned:
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get_ref<const Json::number_unsigned_t&>()).ptr);
      return;
    case Json::value_t::string:
      append_compact_string(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      // Members in the object's own (sorted) order, as the dump writes them.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_string(out, key);
        out.push_back(':');
        append_compact(out, item);
      }
      out.push_back('}');
      return;
    }
    default:
      // Floating-point numbers and binary values: nlohmann's own serializer, writing into `out`.
      serializer_into(out).dump(value, false, false, 0);
  }
}

void append_compact_string(std::string& out, std::string_view text) {
  // Well-formed text is escaped as the serializer escapes it; the serializer itself replaces ill-formed bytes.
  if (is_valid_utf8(text)) {
    append_json_string(out, text);
    return;
  }
  serializer_into(out).dump(nlohmann::json(text), false, false, 0);
}

}  // namespace quorvel::base
