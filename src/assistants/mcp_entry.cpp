/*
 * Builds the browser's server entry and merges it into an existing JSON configuration. The text is
 * read twice: a first streaming pass refuses whatever a parse and rewrite would change, and only
 * then is it parsed into a document and edited. The first pass is needed because the parsed
 * document no longer shows repeated keys or the original spelling of a number. The whole document
 * is then written out again, so layout and key order may change while values do not.
 */
#include "assistants/mcp_entry.h"

#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "base/utf8.h"

namespace quorvel::assistants {
using base::Error;
using base::fail;
using base::json;
using base::Result;

namespace {

// A decimal number reduced to its sign, its significant digits and the power of ten of the last one, so
// two spellings of one value compare equal ("1e5", "100000.0").
struct Decimal {
  // False for every zero, so "-0.0" and "0" compare equal.
  bool negative = false;
  // Without leading or trailing zeros, and empty for zero.
  std::string digits;
  // The power of ten of the last digit: 1500 is digits "15" with exponent 2.
  long long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// Works on the text alone, so no rounding enters the comparison. "1.50e3" gives digits "150", two
// of them in the fraction, and exponent 3 - 2 = 1; dropping the trailing zero leaves "15" with
// exponent 2.
std::optional<Decimal> decimal_of(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  long long fraction_digits = 0;
  bool in_fraction = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      d.digits.push_back(c);
      if (in_fraction) ++fraction_digits;
    } else if (c == '.') {
      in_fraction = true;
    } else {
      break;
    }
  }
  long long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      // Tested before each further digit, so exp stays below about ten million and cannot overflow
      // however long the exponent is.
      if (exp > 1'000'000) return std::nullopt;
      exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // Leftover characters mean the text is not a plain decimal number, so there is no value to
  // compare.
  if (i != text.size()) return std::nullopt;
  d.exponent = exp - fraction_digits;
  std::size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) return Decimal{false, "", 0};  // zero, whatever its sign
  d.digits.erase(0, lead);
  // Each zero dropped raises the exponent, which keeps the value. "100000.0" starts as "1000000"
  // with exponent -1 and ends as "1" with exponent 5, the same as "1e5".
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

// Finds, in one pass over the text, what nlohmann's value would not carry back into the rewritten file.
class SurvivalCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t value, const string_t& text) override {
    // An integer too large for 64 bits arrives here as a double. Its text has no point or
    // exponent, which tells it from a real fraction, and it is refused because it would be written
    // back as a floating-point number.
    if (text.find_first_of(".eE") == string_t::npos) return refuse("the integer " + text + " does not fit in 64 bits");
    if (!std::isfinite(value)) return refuse("the number " + text + " is out of range");
    // Compares the text in the file with the text dump would write. 1e5 is written as 100000.0 and
    // passes; 0.10000000000000000001 is read as 0.1, has other digits and is refused.
    auto written = decimal_of(json(value).dump());
    if (!written || decimal_of(text) != written) return refuse("the number " + text + " cannot be kept exactly");
    return true;
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Each open object has its own set of keys, so the same key may occur in a parent and its
    // child. Arrays push none.
    keys_.emplace_back();
    return deeper();
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return deeper(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    // A parsed object holds one value per key, so a repeated key would lose one of its values in
    // the rewrite.
    if (!keys_.back().insert(k).second) return refuse("the key \"" + k + "\" is repeated");
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // A reason already recorded by refuse is kept.
    if (problem_.empty()) problem_ = ex.what();
    return false;
  }
  const std::string& problem() const { return problem_; }

 private:
  // Returning false stops the parser, so the first problem found is the one reported.
  bool refuse(std::string why) {
    problem_ = std::move(why);
    return false;
  }
  // The document is copied and written back, both recursive: a file nested without bound is refused.
  bool deeper() {
    // Objects and arrays count together, and a depth equal to the limit is still accepted.
    if (++depth_ <= base::kMaxJsonDepth) return true;
    return refuse("nested deeper than " + std::to_string(base::kMaxJsonDepth) + " levels");
  }
  // A stack with the innermost open object last.
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
  std::string problem_;
};

bool is_browser_args(const json& args) {
  return args == json::array({"mcp"}) || args == json::array({"mcp", kSeparateProfileArg});
}

// Cursor: an entry the browser wrote itself, whose args may be brought up to date.
std::optional<json> updated_cursor_entry(const json& existing, const json& entry) {
  // Gives nothing when any part of the entry differs from what the browser writes, and the merge
  // then refuses to touch it.
  if (!existing.is_object() || existing.empty()) return std::nullopt;
  const json* command = existing.contains("command") ? &existing.at("command") : nullptr;
  const json* new_command = entry.contains("command") ? &entry.at("command") : nullptr;
  // Both entries must have a command or both must lack one, and two commands must be equal, so an
  // entry for another executable is not taken over.
  if ((command == nullptr) != (new_command == nullptr)) return std::nullopt;
  if (command && *command != *new_command) return std::nullopt;
  if (existing.contains("type") && existing.at("type") != "stdio") return std::nullopt;
  if (!existing.contains("args") || !is_browser_args(existing.at("args"))) return std::nullopt;
  // An entry that already asks for the separate profile is not changed back: ["mcp"] may gain the
  // flag, but ["mcp", "--separate-profile"] does not lose it.
  if (existing.at("args").size() == 2 && entry.at("args") != existing.at("args")) return std::nullopt;
  // Starts from the existing entry, so members the user added, such as an environment, are kept
  // and only args changes.
  json updated = existing;
  updated["args"] = entry.at("args");
  return updated;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t b = text.find_first_not_of(kSpace);
  // Blank text becomes empty, which the merge treats like a missing file.
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(kSpace);
  return std::string(text.substr(b, e - b + 1));
}

}  // namespace

Result<std::string> executable_text(const std::filesystem::path& executable) {
  const std::string& native = executable.native();
  if (!base::is_valid_utf8(native)) return fail(std::string(kNotUnicode));
  return native;
}

Result<json> mcp_server_entry(const std::filesystem::path& executable, bool separate_profile) {
  auto command = executable_text(executable);
  if (!command) return fail(command.error());
  json args = json::array({"mcp"});
  if (separate_profile) args.push_back(kSeparateProfileArg);
  return json{{"type", "stdio"}, {"command", *command}, {"args", std::move(args)}};
}

json mcp_servers_document(const json& entry) { return json{{"mcpServers", {{kEntryName, entry}}}}; }

std::string written_json(const json& value, bool final_newline) {
  // Non-ASCII characters are written as they are, and invalid UTF-8 is replaced because dump would
  // otherwise throw.
  std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  if (final_newline) text.push_back('\n');
  return text;
}

Result<std::string> merge_mcp_json_config(std::string_view existing, const json& entry, bool cursor) {
  std::string text = trimmed(existing);
  json document = json::object();
  if (!text.empty()) {
    SurvivalCheck check;
    // The last argument makes the parse strict, so text after the document's end is an error too.
    if (!json::sax_parse(text, &check, json::input_format_t::json, true))
      return fail(Error(std::string(kNotJson), {check.problem()}));
    try {
      document = json::parse(text);
    } catch (const json::exception& e) {
      return fail(Error(std::string(kNotJson), {e.what()}));
    }
    if (!document.is_object()) return fail(std::string(kNotObject));
  }
  // Only a missing member is created. An existing one of another type, null included, is refused
  // below and not replaced.
  if (!document.contains("mcpServers")) document["mcpServers"] = json::object();
  json& servers = document["mcpServers"];
  if (!servers.is_object()) return fail(std::string(kServersNotObject));
  auto found = servers.find(kEntryName);
  // An equal entry is not a conflict, so installing twice succeeds.
  if (found == servers.end() || *found == entry) {
    servers[kEntryName] = entry;
  } else {
    // Clients other than Cursor never have a differing entry changed; the user must settle it by
    // hand.
    if (!cursor) return fail(std::string(kDifferentEntry));
    auto updated = updated_cursor_entry(*found, entry);
    if (!updated) return fail(std::string(kDifferentEntry));
    *found = std::move(*updated);
  }
  return written_json(document);
}

}  // namespace quorvel::assistants
