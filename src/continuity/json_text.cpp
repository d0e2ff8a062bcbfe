#include "continuity/json_text.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace quorvel::continuity {

void write_json_double(TextOut& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // At most 17 significant digits: no allocation, so nothing of the value is left behind in the heap.
  char digit_buf[32];
  std::size_t n_digits = 0;
  bool negative = false;
  std::size_t i = 0;
  if (sci[i] == '-') {
    negative = true;
    ++i;
  }
  for (; i < sci.size() && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digit_buf[n_digits++] = sci[i];
  const std::string_view digits(digit_buf, n_digits);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(i + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // value = 0.d1d2...dn * 10^kk
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  auto zeros = [&](int count) {
    for (int z = 0; z < count; ++z) out.put('0');
  };
  if (negative) out.put('-');
  if (n <= kk && kk <= 16) {
    out.put(digits);
    zeros(kk - n);
    out.put(".0");
  } else if (0 < kk && kk <= 16) {
    out.put(digits.substr(0, static_cast<std::size_t>(kk)));
    out.put('.');
    out.put(digits.substr(static_cast<std::size_t>(kk)));
  } else if (-5 < kk && kk <= 0) {
    out.put("0.");
    zeros(-kk);
    out.put(digits);
  } else {
    out.put(digits[0]);
    if (n > 1) {
      out.put('.');
      out.put(digits.substr(1));
    }
    out.put('e');
    char exp_buf[8];
    auto written = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, kk - 1);
    out.put(std::string_view(exp_buf, static_cast<std::size_t>(written.ptr - exp_buf)));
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
