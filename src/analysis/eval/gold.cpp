/*
 * Reads a gold set, a text file with one JSON object per line, and scores the pages its rows name.
 * read_gold_rows splits and filters the lines, and parse_gold_row reads the JSON while watching
 * for repeated keys and then has row_from check types and required fields. Faults inside a row
 * travel as a RowError without a place; the column and then the file and line are added on the way
 * out. Page files are opened later, one row at a time, when score_gold_row loads them and runs the
 * analysis.
 */
#include "analysis/eval/gold.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "analysis/model/model_bundle.h"
#include "analysis/pipeline/provenance.h"
#include "analysis/scan/scan_command.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::analysis {

namespace {

using base::json;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::size_t kGoldBufferBytes = 8 * 1024;
constexpr std::size_t kRowMaxDepth = 128;

// The keys row_from handles by name. The two must agree: a key handled there but absent here could
// be repeated in a row without an error, its last value winning.
constexpr std::string_view kNamedKeys[] = {"id",     "url",     "html",  "text",  "headers",  "resources",
                                           "labels", "stratum", "builder", "split", "captured"};

bool is_named_key(std::string_view k) {
  for (std::string_view n : kNamedKeys)
    if (n == k) return true;
  return false;
}

std::string type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  // Integers are tested before numbers in general, as is_number also holds for them. An id of 7 is
  // thus reported as "invalid type: integer `7`, expected a string".
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

struct RowError {
  std::string problem;
};

std::unexpected<RowError> invalid(const json& v, std::string_view expected) {
  return std::unexpected(RowError{fmt::format("invalid type: {}, expected {}", type_name(v), expected)});
}

std::expected<std::string, RowError> as_string(const json& v) {
  if (!v.is_string()) return invalid(v, "a string");
  return v.get<std::string>();
}

// Null gives an empty optional, so "text": null means the same as leaving the key out.
std::expected<std::optional<std::string>, RowError> as_optional_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return invalid(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

std::expected<std::optional<bool>, RowError> as_optional_bool(const json& v) {
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return invalid(v, "a boolean");
  return std::optional<bool>(v.get<bool>());
}

std::expected<GoldRow, RowError> row_from(const json& v) {
  if (!v.is_object()) return invalid(v, "struct GoldRow");
  GoldRow row;
  // Presence is tracked apart from the values, so an empty string counts as given and only an
  // absent key is an error.
  bool has_id = false, has_url = false, has_html = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const json& value = it.value();
    if (k == "id" || k == "url" || k == "html" || k == "stratum" || k == "split" || k == "captured") {
      auto s = as_string(value);
      if (!s) return std::unexpected(s.error());
      if (k == "id") row.id = std::move(*s), has_id = true;
      else if (k == "url") row.url = std::move(*s), has_url = true;
      else if (k == "html") row.html = std::move(*s), has_html = true;
      else if (k == "stratum") row.stratum = std::move(*s);
      else if (k == "split") row.split = std::move(*s);
      else row.captured = std::move(*s);
    } else if (k == "text" || k == "builder") {
      auto s = as_optional_string(value);
      if (!s) return std::unexpected(s.error());
      (k == "text" ? row.text : row.builder) = std::move(*s);
    } else if (k == "headers") {
      if (!value.is_array()) return invalid(value, "a sequence");
      // Pairs are appended in file order, and a header name that occurs twice keeps both entries.
      for (const json& pair : value) {
        if (!pair.is_array()) return invalid(pair, "a tuple of size 2");
        if (pair.size() != 2)
          return std::unexpected(RowError{fmt::format("invalid length {}, expected a tuple of size 2", pair.size())});
        auto name = as_string(pair[0]);
        if (!name) return std::unexpected(name.error());
        auto val = as_string(pair[1]);
        if (!val) return std::unexpected(val.error());
        row.headers.emplace_back(std::move(*name), std::move(*val));
      }
    } else if (k == "resources") {
      if (!value.is_array()) return invalid(value, "a sequence");
      for (const json& r : value) {
        auto s = as_string(r);
        if (!s) return std::unexpected(s.error());
        row.resources.push_back(std::move(*s));
      }
    } else if (k == "labels") {
      if (!value.is_object()) return invalid(value, "struct Labels");
      for (auto [field, slot] : {std::pair{"ai_built", &row.labels.ai_built}, std::pair{"slop", &row.labels.slop},
                                 std::pair{"spoof", &row.labels.spoof}}) {
        auto f = value.find(field);
        // A label left out stays unset, as does a null one. Other keys inside "labels" are
        // ignored, not kept as provenance.
        if (f == value.end()) continue;
        auto b = as_optional_bool(*f);
        if (!b) return std::unexpected(b.error());
        *slot = *b;
      }
    } else {
      // An unknown key is no error: it is kept with its whole JSON value, and feature_row writes
      // it out again.
      row.provenance[k] = value;
    }
  }
  // Checked after the loop, so a type error in any key is reported before a missing one, and of
  // several missing keys the first in this order is named.
  if (!has_id) return std::unexpected(RowError{"missing field `id`"});
  if (!has_url) return std::unexpected(RowError{"missing field `url`"});
  if (!has_html) return std::unexpected(RowError{"missing field `html`"});
  return row;
}

// The line is fixed at 1 because a row is parsed as a text of its own; read_gold_rows puts the
// line number within the file in front.
std::string at_column(std::string_view problem, std::size_t column) {
  return fmt::format("{} at line 1 column {}", problem, column);
}

}  // namespace

base::Result<GoldRow> parse_gold_row(std::string_view line) {
  // Where a problem of the row's content is reported: just after the object.
  const std::size_t end_column = text::trim_ascii_white_space(line).size() +
                                 static_cast<std::size_t>(text::trim_ascii_white_space(line).data() - line.data());
  // Syntax faults come with their own place. A named key given twice is refused; any other key, and every
  // key below the top level, keeps its last value.
  base::JsonReader reader(line, kRowMaxDepth);
  json value;
  // The top level is read key by key because a repeat can no longer be seen once the members are
  // merged into one JSON value.
  if (reader.peek() == base::JsonKind::Object) {
    if (auto s = reader.begin_object(); !s) return base::fail(s.error().message);
    value = json::object();
    std::set<std::string, std::less<>> seen;
    while (true) {
      auto key = reader.next_key();
      if (!key) return base::fail(key.error().message);
      if (!*key) break;
      if (is_named_key(**key) && !seen.insert(**key).second)
        return base::fail(at_column(fmt::format("duplicate field `{}`", **key), end_column));
      auto member = reader.read_json_value(base::RepeatedKeys::LastWins);
      if (!member) return base::fail(member.error().message);
      value[**key] = std::move(*member);
    }
  } else {
    // A row that is not an object is still read whole, so that row_from can name its type in the
    // error.
    auto whole = reader.read_json_value(base::RepeatedKeys::LastWins);
    if (!whole) return base::fail(whole.error().message);
    value = std::move(*whole);
  }
  // Comes before row_from, so a fault in what follows the value is reported ahead of a missing or
  // mistyped field.
  if (auto s = reader.finish(); !s) return base::fail(s.error().message);
  auto row = row_from(value);
  if (!row) return base::fail(at_column(row.error().problem, end_column));
  return std::move(*row);
}

base::Result<std::vector<GoldRow>> read_gold_rows(const std::string& gold_path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(gold_path.c_str(), "rbe"), std::fclose);
  if (!file) return base::fail(fmt::format("opening {}: {}", gold_path, base::errno_text(errno)));
  // Has to come before the first read from the stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, kGoldBufferBytes);
  std::vector<GoldRow> rows;
  // getline allocates and enlarges this buffer and reuses it from line to line. The destructor
  // frees it on the error returns as well as at the end.
  struct LineBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    ~LineBuffer() { std::free(data); }
  } buffer;
  std::size_t line_number = 0;
  while (true) {
    // Cleared so that a value left by an earlier call is not taken for the cause of a read error.
    errno = 0;
    ssize_t n = ::getline(&buffer.data, &buffer.capacity, file.get());
    if (n < 0) {
      // getline returns -1 both at the end of the file and on failure; the stream's error flag
      // tells them apart. EIO stands in when errno was not set.
      if (std::ferror(file.get())) return base::fail(base::errno_text(errno != 0 ? errno : EIO));
      break;
    }
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // file as an editor shows it.
    ++line_number;
    std::string_view line(buffer.data, static_cast<std::size_t>(n));
    // Also applies to comment lines, as it comes before the skip: one invalid byte in a comment
    // fails the whole read.
    if (!text::is_valid_utf8(line)) return base::fail(std::string(kNotUtf8));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The trimmed form only decides whether to skip. The parser gets the untrimmed line, so its
    // columns count from the real start.
    std::string_view trimmed = text::trim_white_space(line);
    if (trimmed.empty() || trimmed.starts_with("//")) continue;
    auto row = parse_gold_row(line);
    if (!row) return base::fail(fmt::format("{}:{}: {}", gold_path, line_number, row.error().to_string()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::filesystem::path gold_folder(const std::string& gold_path) {
  std::filesystem::path parent = std::filesystem::path(gold_path).parent_path();
  // A bare file name has an empty parent, which stands for the current directory.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

base::Result<std::string> read_row_file(const std::filesystem::path& folder, const GoldRow& row,
                                        const std::string& relative) {
  const std::filesystem::path path = folder / relative;
  auto failure = [&](std::string_view error) {
    return base::fail(fmt::format("{}: reading {}: {}", row.id, path.string(), error));
  };
  auto read = base::read_file_prefix(path, kGoldPageReadLimit);
  if (!read) return failure(base::file_error_text(read.error()));
  std::string bytes = std::move(*read);
  // A read that fills the limit may end inside a character, so its unfinished bytes are dropped:
  // two, when a three-byte character is cut before its last byte. A shorter file is complete, so a
  // broken character at its end is left for the check below to refuse.
  if (bytes.size() == kGoldPageReadLimit) bytes.resize(bytes.size() - incomplete_utf8_tail(bytes));
  if (!text::is_valid_utf8(bytes)) return failure(kNotUtf8);
  return bytes;
}

base::Result<ProvenanceReport> score_gold_row(const std::filesystem::path& folder, const GoldRow& row) {
  auto html = read_row_file(folder, row, row.html);
  if (!html) return std::unexpected(html.error());
  std::optional<std::string> text;
  // Without a text file the optional stays unset, which differs from an empty file's empty string.
  // A text file that is named but cannot be read fails the row, even though the page itself
  // loaded.
  if (row.text) {
    auto t = read_row_file(folder, row, *row.text);
    if (!t) return std::unexpected(t.error());
    text = std::move(*t);
  }
  PageInput input;
  input.url = row.url;
  input.html = std::move(*html);
  input.resources = row.resources;
  input.headers = row.headers;
  input.text = std::move(text);
  // The bundle pointer may be null; engine_name in eval.cpp reports that case as "rules".
  return analyze_provenance(input, ensure_model_bundle_loaded());
}

}  // namespace quorvel::analysis
