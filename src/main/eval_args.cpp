/*
 * Turns the arguments of eval and features into plain option structs. parse_tool_args first splits
 * them into a map of names and values; the parsers here then require the gold file, copy what was
 * given and leave defaults for the rest. Thresholds are checked as text, converted, checked for
 * range and scaled to fractions. The first problem found ends the parse with its error.
 */
#include "main/eval_args.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "main/usage.h"
#include "base/strings.h"

namespace quorvel::main {

namespace {

// A decimal floating-point number as written by people: optional sign, digits with an optional point and
// exponent, or "inf", "infinity" and "nan" in any case. No spaces, no hexadecimal.
bool is_decimal_number(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (base::ascii_iequals(t, "inf") || base::ascii_iequals(t, "infinity") || base::ascii_iequals(t, "nan")) return true;
  std::size_t i = 0, digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  // Digits on either side of the point are enough: ".5" and "5." pass, "." and an empty text do
  // not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Trailing characters refuse the text: "70%" stops at the percent sign, with i at 2 of 3.
  return i == t.size();
}

}  // namespace

base::Result<double> parse_threshold(const ToolOptions& options, std::string_view name) {
  auto it = options.find(name);
  if (it == options.end()) return kDefaultThresholdPercent / 100.0;
  const std::string& text = it->second;
  // The form is checked before strtod, which by itself would skip leading spaces, read hexadecimal
  // and ignore a tail such as the "x" in "70x".
  if (!is_decimal_number(text)) return base::fail(fmt::format("{} must be a number from 0 to 100", name));
  const double v = std::strtod(text.c_str(), nullptr);
  // Not-a-number compares false with both bounds, so it needs its own test. Infinity, and "1e999"
  // which overflows to it, fail as above 100.
  if (std::isnan(v) || v < 0 || v > 100) return base::fail(fmt::format("{} must be from 0 to 100", name));
  return v / 100.0;
}

base::Result<EvalArgs> parse_eval_args(std::span<const std::string> args) {
  auto options =
      parse_tool_args(args, {"--gold", "--split", "--threshold-ai", "--threshold-slop", "--threshold-spoof"}, "--json");
  if (!options) return std::unexpected(options.error());
  auto gold = options->find("--gold");
  if (gold == options->end()) return base::fail(fmt::format("eval needs --gold <file>\n\n{}", kUsageText));
  EvalArgs out;
  out.gold = gold->second;
  if (auto s = options->find("--split"); s != options->end()) out.split = s->second;
  // Each option is paired with the field it fills, so "--threshold-ai 85" stores 0.85 in
  // threshold_ai.
  for (auto [name, slot] : {std::pair{"--threshold-ai", &out.threshold_ai},
                            std::pair{"--threshold-slop", &out.threshold_slop},
                            std::pair{"--threshold-spoof", &out.threshold_spoof}}) {
    auto t = parse_threshold(*options, name);
    if (!t) return std::unexpected(t.error());
    *slot = *t;
  }
  out.json = options->contains("--json");
  return out;
}

base::Result<FeaturesArgs> parse_features_args(std::span<const std::string> args) {
  auto options = parse_tool_args(args, {"--gold", "--out"});
  if (!options) return std::unexpected(options.error());
  auto gold = options->find("--gold");
  if (gold == options->end()) return base::fail(fmt::format("features needs --gold <file>\n\n{}", kUsageText));
  FeaturesArgs out;
  out.gold = gold->second;
  if (auto o = options->find("--out"); o != options->end()) out.out = o->second;
  return out;
}

}  // namespace quorvel::main
