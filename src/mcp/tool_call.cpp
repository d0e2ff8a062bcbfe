/*
 * Runs one tool call from raw arguments to the JSON result. call_tool looks the tool up, checks
 * and adjusts a copy of the arguments against the tool's schema, routes the call and wraps the
 * answer. A refused argument becomes a failed answer and takes the same way out as a failure of
 * the tool itself. Design answers get a record of their own with a size limit; for scripts and
 * batches the answer's text is read to decide whether the call counts as an error.
 */
#include "mcp/tool_call.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "mcp/catalogue.h"
#include "mcp/json_read.h"
#include "mcp/selection.h"

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::string_view kDesignRequestHint =
    "Check browser/tab selection and current state before retrying. Do not replay an uncertain edit.";
constexpr std::string_view kDesignInvalidHint = "Retry a read-only summary; inspect state before replaying edits.";
constexpr std::string_view kDesignTooLargeHint =
    "Use detail:compact, fewer selectors, or a smaller query/changes limit. Completed edits were not rolled back; read "
    "summary/changes before retrying.";

// Works on how the JSON value is stored: "number" accepts 3 and 3.5, while "integer" refuses 3.0,
// which the parser keeps as a float. A type name not listed here matches any value, so such a
// schema entry refuses nothing.
bool matches(const json& v, std::string_view type) {
  if (type == "array") return v.is_array();
  if (type == "number") return v.is_number();
  if (type == "integer") return v.is_number_integer();
  if (type == "string") return v.is_string();
  if (type == "object") return v.is_object();
  if (type == "boolean") return v.is_boolean();
  return true;
}

std::string type_text(std::string_view type) {
  if (type == "array") return "an array";
  if (type == "number") return "a number";
  if (type == "object") return "an object";
  if (type == "integer") return "an integer";
  if (type == "boolean") return "true or false";
  return "a string";
}

std::optional<double> number_member(const json& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

json clamped_count(double v) {
  // Written as a negation so that NaN also ends up as 0.
  if (!(v > 0)) return uint64_t{0};
  // The constant is 2^64, the first double that no longer fits; casting it or anything larger
  // would be undefined behaviour.
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

json design_error(std::string message, std::string_view code, std::string_view hint) {
  return {{"schema_version", 1}, {"ok", false}, {"error", std::move(message)}, {"code", code}, {"hint", hint}};
}

// Brings each outcome into one record shape: a failed answer becomes an error record, a first item
// whose text is a JSON object is used as it is, and anything else becomes INVALID_RESPONSE.
json wrap_design(const ToolAnswer& answer) {
  json record;
  if (!answer) {
    record = design_error(answer.error(), "BROWSER_REQUEST_FAILED", kDesignRequestHint);
  } else {
    std::optional<json> parsed;
    if (!answer->empty() && (*answer)[0].is_object()) {
      auto text = (*answer)[0].find("text");
      if (text != (*answer)[0].end() && text->is_string()) {
        if (auto v = base::parse_json(text->get_ref<const std::string&>()); v && v->is_object()) parsed = std::move(*v);
      }
    }
    record = parsed ? std::move(*parsed) : design_error("Invalid design response.", "INVALID_RESPONSE", kDesignInvalidHint);
  }
  record["schema_version"] = 1;
  // Overwrites an "ok" the tool sent itself. The mere presence of "error" counts as failure, even
  // with a null value.
  record["ok"] = !record.contains("error");
  // Measured after the two members above are set, since they count towards the size. An oversized
  // record is replaced whole, because cutting it would leave broken JSON.
  if (base::dump_compact(record).size() > kMaxDesignRecordBytes) {
    record = design_error("Design response exceeds 32000 bytes.", "OUTPUT_TOO_LARGE", kDesignTooLargeHint);
  }
  // Read back from the record because the size check may just have swapped it for an error record.
  const bool ok = record["ok"].is_boolean() && record["ok"].get<bool>();
  return {{"content", json::array({text_content(base::dump_compact(record))})},
          {"structuredContent", record},
          {"isError", !ok}};
}

// The JSON record of an answer's first text item, when it holds one.
std::optional<json> first_record(const std::vector<json>& items) {
  if (items.empty() || !items[0].is_object()) return std::nullopt;
  auto text = items[0].find("text");
  if (text == items[0].end() || !text->is_string()) return std::nullopt;
  auto v = base::parse_json(text->get_ref<const std::string&>());
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

bool script_reported_failure(const std::vector<json>& items) {
  auto v = first_record(items);
  if (!v) return false;
  auto ok = v->find("ok");
  // Only an explicit false is a failure; a report without "ok", or with one that is not a boolean,
  // passes.
  return ok != v->end() && ok->is_boolean() && !ok->get<bool>();
}

// A batch whose report holds a step that failed, or one whose page did not arrive in time (as a lone
// action's time-out fails).
bool batch_step_failed(const std::vector<json>& items) {
  auto v = first_record(items);
  if (!v) return false;
  auto steps = v->find("steps");
  if (steps == v->end() || !steps->is_array()) return false;
  return std::any_of(steps->begin(), steps->end(), [](const json& s) {
    if (!s.is_object()) return false;
    if (s.contains("error")) return true;
    const json* result = member(s, "result");
    return result && is_true(*result, "timed_out");
  });
}

}  // namespace

json text_content(std::string_view text) { return {{"type", "text"}, {"text", text}}; }

std::string format_bound(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // Fixed notation of a very large bound, such as 1e300 with its 301 digits, does not fit the
  // buffer.
  if (ec != std::errc()) return std::to_string(value);
  std::string s(buf, end);
  // Shortest fixed form already carries no exponent; make sure no ".0" is left.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Returns the text for the first problem found, or none when the arguments may be used.
// `arguments` can change on the way, because max_chars is clamped in place. A schema that is not
// an object, or has no "properties" object, checks nothing, not even "required".
std::optional<std::string> check_tool_arguments(const json& schema, json& arguments) {
  if (!schema.is_object() || !arguments.is_object()) return std::nullopt;
  auto props_it = schema.find("properties");
  if (props_it == schema.end() || !props_it->is_object()) return std::nullopt;
  const json& props = *props_it;
  const bool closed = schema.value("additionalProperties", true) == false;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const std::string& key = it.key();
    json& value = it.value();
    auto entry_it = props.find(key);
    // Comes before the null test, so an unknown name is refused even when its value is null.
    if (closed && entry_it == props.end()) {
      std::string known;
      for (auto p = props.begin(); p != props.end(); ++p) known += (known.empty() ? "" : ", ") + p.key();
      return "Unknown argument " + key + ". This tool takes " + known + ".";
    }
    // Null stands for "not given" and skips the type and range checks; the "required" pass at the
    // end still refuses it.
    if (value.is_null()) continue;
    if (entry_it == props.end() || !entry_it->is_object()) continue;
    const json& entry = *entry_it;
    auto type_it = entry.find("type");
    if (type_it == entry.end()) continue;
    std::vector<std::string> names;
    if (type_it->is_string()) {
      names.push_back(type_it->get<std::string>());
    } else if (type_it->is_array()) {
      for (const json& t : *type_it)
        if (t.is_string()) names.push_back(t.get<std::string>());
      if (names.empty()) return key + " must be a string.";
    } else {
      continue;
    }
    std::optional<std::string> matched;
    for (const std::string& n : names) {
      if (matches(value, n)) {
        matched = n;
        break;
      }
    }
    // With several allowed types one match is enough, but the message names only the first of
    // them.
    if (!matched) return key + " must be " + type_text(names.front()) + ".";
    if (auto choices = entry.find("enum"); choices != entry.end() && choices->is_array() && !choices->empty() &&
                                           std::find(choices->begin(), choices->end(), value) == choices->end()) {
      std::string list;
      for (std::size_t i = 0; i < choices->size(); ++i) {
        // Three choices a, b and c read "a, b or c": nothing before the first, " or " before the
        // last, commas between.
        list += i == 0 ? "" : i + 1 == choices->size() ? " or " : ", ";
        list += (*choices)[i].is_string() ? (*choices)[i].get<std::string>() : base::dump_compact((*choices)[i]);
      }
      return key + " must be " + list;
    }
    if (!value.is_number()) continue;
    const double v = value.get<double>();
    // Has to come before the clamp below, which would otherwise raise 0 or a negative number to
    // the minimum and accept it.
    if (key == "max_chars" && v <= 0) return std::string("max_chars must be a positive integer.");
    if (key == "timeout_ms" && v < 0) return std::string("timeout_ms must not be negative.");
    const auto min = number_member(entry, "minimum");
    const auto max = number_member(entry, "maximum");
    // Out of range is corrected here, not refused: with a maximum of 50000, a request for 80000
    // goes on as 50000. A value within range is left untouched and keeps its number type.
    if (key == "max_chars") {
      double c = v;
      if (min) c = std::max(c, *min);
      if (max) c = std::min(c, *max);
      if (c != v) value = clamped_count(c);
      continue;
    }
    if (!min) {
      if (max && v > *max) return key + " must be at most " + format_bound(*max) + ".";
      continue;
    }
    if (v < *min || (max && v > *max)) {
      return key + " must be " +
             (max ? "from " + format_bound(*min) + " to " + format_bound(*max) : "at least " + format_bound(*min)) + ".";
    }
  }
  // Runs last, so a wrong argument is reported before a missing one. Only absence and null fail;
  // an empty text, 0 or false counts as given.
  if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const json& key : *required) {
      if (!key.is_string()) continue;
      auto given = arguments.find(key.get_ref<const std::string&>());
      if (given == arguments.end() || given->is_null()) return key.get<std::string>() + " is required";
    }
  }
  return std::nullopt;
}

json call_tool(McpSession& session, std::string_view name, const json& arguments) {
  // Works on a copy, since the check may rewrite max_chars and the caller's arguments are const.
  json args = arguments.is_object() ? arguments : json::object();
  ToolAnswer answer;
  std::optional<std::string> failure;
  // A name not in the catalogue skips the argument check and still goes to route_tool_call, whose
  // answer is then wrapped like any other.
  const json* tool = find_tool(name);
  // Absent arguments are no arguments; anything else but an object is refused.
  if (tool && !arguments.is_object() && !arguments.is_null()) failure = "arguments must be an object.";
  else if (tool) failure = check_tool_arguments(tool->at("inputSchema"), args);
  if (failure) {
    answer = std::unexpected(*failure);
  } else {
    answer = route_tool_call(session, name, args);
  }
  // Must come before the plain error return, so that a design call refused for its arguments is
  // also answered with a record.
  if (name == "browser_design") return wrap_design(answer);
  if (!answer) return {{"content", json::array({text_content(answer.error())})}, {"isError", true}};
  // For these two tools the call itself can succeed while the work it reports failed. The content
  // is passed on unchanged either way; only the flag differs.
  const bool is_error = (name == "browser_run_script" && script_reported_failure(*answer)) ||
                        (name == "browser_batch" && batch_step_failed(*answer));
  return {{"content", *answer}, {"isError", is_error}};
}

}  // namespace quorvel::mcp
