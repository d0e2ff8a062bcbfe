#include "continuity/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "continuity/utf8.h"

namespace quorvel::continuity {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of printable ASCII other than '"' and '\\' are copied as they are.
    std::size_t run = at;
    while (run < text.size()) {
      auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    out.append(text.data() + at, run - at);
    at = run;
    if (at == text.size()) break;
    const std::size_t start = at;
    const char32_t c = utf8::next(text, at);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else if (c == utf8::kReplacement && at - start == 1) {
          base::append_utf8(out, utf8::kReplacement);
        } else {
          out.append(text.substr(start, at - start));
        }
    }
  }
  out += '"';
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string digits;
  bool negative = false;
  std::size_t i = 0;
  if (sci[i] == '-') {
    negative = true;
    ++i;
  }
  for (; i < sci.size() && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exp10 = std::atoi(std::string(sci.substr(i + 1)).c_str());
  // value = 0.d1d2...dn * 10^kk
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  if (negative) out += '-';
  if (n <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void append_compact_json(std::string& out, const base::json& value) {
  using T = base::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      break;
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case T::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      break;
    case T::number_integer:
      out += std::to_string(value.get<int64_t>());
      break;
    case T::number_float:
      append_json_double(out, value.get<double>());
      break;
    case T::string:
      append_json_string(out, value.get_ref<const std::string&>());
      break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ',';
        first = false;
        append_compact_json(out, e);
      }
      out += ']';
      break;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, k);
        out += ':';
        append_compact_json(out, v);
      }
      out += '}';
      break;
    }
    case T::binary:
      out += "null";
      break;
  }
}

std::string compact_json_text(const base::json& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

}  // namespace quorvel::continuity
