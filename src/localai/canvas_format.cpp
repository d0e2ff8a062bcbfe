#include "localai/canvas_format.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/settings.h"
#include "text/utf8.h"

namespace quorvel::localai {

namespace embedded {
extern const std::string_view kCanvasSchema;
}

using base::ordered_json;

namespace {

struct BudgetSpent {};

// An output of nlohmann's serializer that only counts, and gives up at the first write past the budget.
class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit CountingOutput(std::size_t budget) : budget_(budget) {}
  void write_character(char) override { add(1); }
  void write_characters(const char*, std::size_t n) override { add(n); }
  std::size_t count() const { return count_; }

 private:
  void add(std::size_t n) {
    if (n > budget_ - count_) throw BudgetSpent{};
    count_ += n;
  }
  std::size_t budget_;
  std::size_t count_ = 0;
};

const std::string* string_at(const ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::string_view canvas_schema_text() { return embedded::kCanvasSchema; }

const ordered_json& canvas_schema() {
  static const ordered_json schema = ordered_json::parse(embedded::kCanvasSchema);
  return schema;
}

std::optional<std::size_t> compact_size_within(const ordered_json& value, std::size_t budget) {
  auto out = std::make_shared<CountingOutput>(budget);
  nlohmann::detail::serializer<ordered_json> writer(out, ' ', nlohmann::detail::error_handler_t::replace);
  try {
    writer.dump(value, false, false, 0);
  } catch (const BudgetSpent&) {
    return std::nullopt;
  }
  return out->count();
}

base::Status check_canvas_fields(const ordered_json& value, std::initializer_list<std::string_view> allowed,
                                 std::initializer_list<std::string_view> required) {
  if (!value.is_object()) return base::fail("Expected a canvas object");
  for (const auto& [key, v] : value.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == key;
    if (!known) return base::fail("Unknown or missing canvas field");
  }
  for (auto r : required) {
    if (!value.contains(r)) return base::fail("Unknown or missing canvas field");
  }
  return {};
}

base::Status check_canvas_text(const ordered_json& value, std::size_t limit) {
  if (!value.is_string()) return base::fail("Expected canvas text");
  const auto& s = value.get_ref<const std::string&>();
  // A character is at least one byte: a text no longer than the limit in bytes needs no count.
  if (s.size() > limit && text::char_count(s) > limit) return base::fail(fmt::format("Canvas text exceeds {} characters", limit));
  return {};
}

base::Status check_canvas_list(const ordered_json& value, std::size_t limit) {
  if (!value.is_array()) return base::fail("Expected a canvas list");
  if (value.size() > limit) return base::fail(fmt::format("Canvas list exceeds {} entries", limit));
  return {};
}

base::Status check_canvas_number(const ordered_json& value) {
  if (!value.is_number()) return base::fail("Expected a canvas number");
  double v = value.get<double>();
  if (!std::isfinite(v) || std::fabs(v) > kMaxCanvasNumber) return base::fail("Canvas number is out of range");
  return {};
}

base::Status check_canvas_block(const ordered_json& value, int depth, std::size_t& count) {
  if (++count > kMaxCanvasBlocks) return base::fail("Canvas has more than 32 blocks");
  const std::string* type = value.is_object() ? string_at(value, "type") : nullptr;
  if (type == nullptr) return base::fail("Unsupported canvas block");
  const std::string& t = *type;
  auto fields = [&](std::initializer_list<std::string_view> keys) { return check_canvas_fields(value, keys, keys); };
  if (t == "text") {
    if (auto s = fields({"type", "text"}); !s) return s;
    return check_canvas_text(value["text"], 1200);
  }
  if (t == "metric" || t == "input") {
    if (auto s = fields({"type", "label", "value"}); !s) return s;
    if (auto s = check_canvas_text(value["label"], 120); !s) return s;
    return check_canvas_text(value["value"], 160);
  }
  if (t == "table") {
    if (auto s = fields({"type", "columns", "rows"}); !s) return s;
    const auto& columns = value["columns"];
    if (auto s = check_canvas_list(columns, 8); !s) return s;
    if (columns.empty()) return base::fail("Canvas table needs columns");
    for (const auto& c : columns)
      if (auto s = check_canvas_text(c, 120); !s) return s;
    const auto& rows = value["rows"];
    if (auto s = check_canvas_list(rows, 100); !s) return s;
    for (const auto& row : rows) {
      if (auto s = check_canvas_list(row, 8); !s) return s;
      if (row.size() != columns.size()) return base::fail("Canvas table row width differs from columns");
      for (const auto& cell : row)
        if (auto s = check_canvas_text(cell, 160); !s) return s;
    }
    return {};
  }
  if (t == "chart") {
    if (auto s = fields({"type", "label", "points"}); !s) return s;
    if (auto s = check_canvas_text(value["label"], 120); !s) return s;
    const auto& points = value["points"];
    if (auto s = check_canvas_list(points, 100); !s) return s;
    for (const auto& p : points) {
      if (auto s = check_canvas_fields(p, {"label", "value"}, {"label", "value"}); !s) return s;
      if (auto s = check_canvas_text(p["label"], 120); !s) return s;
      if (auto s = check_canvas_number(p["value"]); !s) return s;
    }
    return {};
  }
  if (t == "slider") {
    if (auto s = fields({"type", "label", "min", "max", "step", "value"}); !s) return s;
    if (auto s = check_canvas_text(value["label"], 120); !s) return s;
    for (const char* k : {"min", "max", "step", "value"})
      if (auto s = check_canvas_number(value[k]); !s) return s;
    double min = value["min"].get<double>(), max = value["max"].get<double>();
    double step = value["step"].get<double>(), v = value["value"].get<double>();
    if (!(min < max && step > 0 && v <= max && step <= max - min && min <= v))
      return base::fail("Invalid canvas slider range");
    return {};
  }
  if (t == "group") {
    if (auto s = fields({"type", "title", "children"}); !s) return s;
    if (depth >= 3) return base::fail("Canvas groups nest at most three levels");
    if (auto s = check_canvas_text(value["title"], 120); !s) return s;
    const auto& children = value["children"];
    if (auto s = check_canvas_list(children, kMaxCanvasBlocks); !s) return s;
    for (const auto& child : children)
      if (auto s = check_canvas_block(child, depth + 1, count); !s) return s;
    return {};
  }
  return base::fail("Unsupported canvas block");
}

base::Status check_canvas_document(const ordered_json& value) {
  if (!compact_size_within(value, kMaxCanvasDocumentBytes)) return base::fail("Canvas document exceeds 32 KiB");
  if (auto s = check_canvas_fields(value, {"version", "title", "blocks", "layout"}, {"version", "title", "blocks"}); !s)
    return s;
  const auto& version = value["version"];
  if (!version.is_number() || version.get<double>() != 1.0) return base::fail("Unsupported canvas version");
  if (auto s = check_canvas_text(value["title"], 120); !s) return s;
  if (auto it = value.find("layout"); it != value.end())
    if (auto s = app::parse_canvas_layout(*it); !s) return s;
  const auto& blocks = value["blocks"];
  if (auto s = check_canvas_list(blocks, kMaxCanvasBlocks); !s) return s;
  std::size_t count = 0;
  for (const auto& block : blocks)
    if (auto s = check_canvas_block(block, 0, count); !s) return s;
  return {};
}

base::Result<ordered_json> parse_canvas_reply(std::string_view reply) {
  if (reply.size() > kMaxCanvasReplyBytes) return base::fail("Canvas response exceeds 128 KiB");
  auto parsed = base::parse_ordered_json(reply);
  if (!parsed) return base::fail(parsed.error());
  const auto& r = *parsed;
  auto done = r.is_object() ? r.find("done") : r.end();
  if (!r.is_object() || done == r.end() || !done->is_boolean() || !done->get<bool>())
    return base::fail("The local model did not finish the canvas");
  const ordered_json* content = nullptr;
  if (auto m = r.find("message"); m != r.end() && m->is_object())
    if (auto c = m->find("content"); c != m->end() && c->is_string()) content = &*c;
  if (content == nullptr) return base::fail("The local model returned no canvas");
  const auto& text = content->get_ref<const std::string&>();
  if (text.size() > kMaxCanvasDocumentBytes) return base::fail("Canvas document exceeds 32 KiB");
  auto reject = [](const std::string& why) {
    std::fprintf(stderr, "canvas: generated document rejected: %s\n", why.c_str());
    return base::fail(std::string(kCanvasRejected));
  };
  auto document = base::parse_ordered_json(text);
  if (!document) return reject(document.error().to_string());
  if (auto s = check_canvas_document(*document); !s) return reject(s.error().to_string());
  return std::move(*document);
}

}  // namespace quorvel::localai
