#include "chrome/ui_command.h"

#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace quorvel::chrome {

namespace {

using base::json;

enum class Kind { Text, U64, U32, I32, F64, Bool, OptText, OptBool, OptJson };

struct FieldSpec {
  std::string_view name;
  Kind kind;
};

bool is_optional(Kind k) { return k == Kind::OptText || k == Kind::OptBool || k == Kind::OptJson; }

// The fields of each command, in declared order (indexed like UiCommand).
const std::array<std::vector<FieldSpec>, 25>& command_fields() {
  static const std::array<std::vector<FieldSpec>, 25> table = {{
      {},                                                                            // ready
      {{"offset_min", Kind::I32}},                                                   // clock
      {},                                                                            // window_drag
      {{"x", Kind::F64}, {"y", Kind::F64}, {"width", Kind::F64}, {"height", Kind::F64}},  // viewport
      {{"url", Kind::Text}, {"where", Kind::OptText}, {"transition", Kind::OptText}},    // navigate
      {}, {}, {}, {}, {},                                                            // back .. rescan
      {{"engine", Kind::OptText}},                                                   // explain
      {},                                                                            // allow_once
      {{"head", Kind::Text}, {"label", Kind::OptBool}},                              // correct
      {{"rule", Kind::Text}, {"on", Kind::Bool}},                                    // site_rule
      {{"tab", Kind::U64}, {"origin", Kind::Text}, {"req", Kind::U32}},              // site_permissions
      {{"tab", Kind::U64}, {"origin", Kind::Text}, {"kind", Kind::Text}, {"state", Kind::Text}, {"req", Kind::U32}},
      {{"tab", Kind::U64}, {"origin", Kind::Text}, {"req", Kind::U32}},              // site_clear_data
      {{"provider", Kind::Text}, {"key", Kind::Text}},                               // set_key
      {{"id", Kind::Text}, {"version", Kind::U32}, {"status", Kind::Text}},          // tour
      {{"host", Kind::Text}},                                                        // serp_show
      {{"open", Kind::Bool}},                                                        // overlay
      {},                                                                            // focus_page
      {{"action", Kind::Text}, {"index", Kind::OptJson}},                            // shortcut
      {},                                                                            // report_bug
      {{"target", Kind::Text}},                                                      // open_external
  }};
  return table;
}

// What a value is, in the words of the error texts.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return fmt::format("string {}", base::dump_compact(v));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", base::dump_compact(v));
    case json::value_t::number_float: return fmt::format("floating point `{}`", base::dump_compact(v));
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::null: return "null";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    default: return "value";
  }
}

std::string_view expected(Kind k) {
  switch (k) {
    case Kind::Text:
    case Kind::OptText: return "a string";
    case Kind::U64: return "u64";
    case Kind::U32: return "u32";
    case Kind::I32: return "i32";
    case Kind::F64: return "f64";
    case Kind::Bool:
    case Kind::OptBool: return "a boolean";
    case Kind::OptJson: return "any value";
  }
  return "a value";
}

std::unexpected<base::Error> type_error(const json& v, Kind k) {
  return base::fail(fmt::format("invalid type: {}, expected {}", describe(v), expected(k)));
}
std::unexpected<base::Error> value_error(const json& v, Kind k) {
  return base::fail(fmt::format("invalid value: {}, expected {}", describe(v), expected(k)));
}

// Checks one value against its field's kind; integers must fit, fractions never pass as integers.
base::Status check_value(const json& v, Kind k) {
  auto in_range = [&](int64_t lo, uint64_t hi) -> base::Status {
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > hi) return value_error(v, k);
      return {};
    }
    if (v.is_number_integer()) {
      int64_t n = v.get<int64_t>();
      if (n < lo || (n > 0 && static_cast<uint64_t>(n) > hi)) return value_error(v, k);
      return {};
    }
    return type_error(v, k);
  };
  switch (k) {
    case Kind::Text:
    case Kind::OptText:
      if (!v.is_string()) return type_error(v, k);
      return {};
    case Kind::Bool:
    case Kind::OptBool:
      if (!v.is_boolean()) return type_error(v, k);
      return {};
    case Kind::F64:
      if (!v.is_number()) return type_error(v, k);
      return {};
    case Kind::U64: return in_range(0, std::numeric_limits<uint64_t>::max());
    case Kind::U32: return in_range(0, std::numeric_limits<uint32_t>::max());
    case Kind::I32:
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return value_error(v, k);
      return in_range(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case Kind::OptJson: return {};
  }
  return {};
}

// The accepted field values of one message, by field name.
class Fields {
 public:
  explicit Fields(std::map<std::string_view, const json*> values) : values_(std::move(values)) {}
  const json* get(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second;
  }
  std::string text(std::string_view n) const { return get(n)->get<std::string>(); }
  std::optional<std::string> opt_text(std::string_view n) const {
    const json* v = get(n);
    return v ? std::optional(v->get<std::string>()) : std::nullopt;
  }
  std::optional<bool> opt_bool(std::string_view n) const {
    const json* v = get(n);
    return v ? std::optional(v->get<bool>()) : std::nullopt;
  }
  bool boolean(std::string_view n) const { return get(n)->get<bool>(); }
  double f64(std::string_view n) const { return get(n)->get<double>(); }
  // Checked non-negative and in range already, whichever integer kind the value holds.
  uint64_t u64(std::string_view n) const { return get(n)->get<uint64_t>(); }
  uint32_t u32(std::string_view n) const { return static_cast<uint32_t>(get(n)->get<uint64_t>()); }
  int32_t i32(std::string_view n) const { return static_cast<int32_t>(get(n)->get<int64_t>()); }

 private:
  std::map<std::string_view, const json*> values_;
};

UiCommand build(std::size_t index, const Fields& f) {
  switch (index) {
    case 0: return ui::Ready{};
    case 1: return ui::Clock{f.i32("offset_min")};
    case 2: return ui::WindowDrag{};
    case 3: return ui::Viewport{f.f64("x"), f.f64("y"), f.f64("width"), f.f64("height")};
    case 4: return ui::Navigate{f.text("url"), f.opt_text("where"), f.opt_text("transition")};
    case 5: return ui::Back{};
    case 6: return ui::Forward{};
    case 7: return ui::Reload{};
    case 8: return ui::Home{};
    case 9: return ui::Rescan{};
    case 10: return ui::Explain{f.opt_text("engine")};
    case 11: return ui::AllowOnce{};
    case 12: return ui::Correct{f.text("head"), f.opt_bool("label")};
    case 13: return ui::SiteRule{f.text("rule"), f.boolean("on")};
    case 14: return ui::SitePermissions{f.u64("tab"), f.text("origin"), f.u32("req")};
    case 15: return ui::SitePermission{f.u64("tab"), f.text("origin"), f.text("kind"), f.text("state"), f.u32("req")};
    case 16: return ui::SiteClearData{f.u64("tab"), f.text("origin"), f.u32("req")};
    case 17: return ui::SetKey{f.text("provider"), f.text("key")};
    case 18: return ui::Tour{f.text("id"), f.u32("version"), f.text("status")};
    case 19: return ui::SerpShow{f.text("host")};
    case 20: return ui::Overlay{f.boolean("open")};
    case 21: return ui::FocusPage{};
    case 22: {
      const json* index_value = f.get("index");
      return ui::Shortcut{f.text("action"), index_value ? std::optional<json>(*index_value) : std::nullopt};
    }
    case 23: return ui::ReportBug{};
    default: return ui::OpenExternal{f.text("target")};
  }
}

std::string unknown_variant(std::string_view name) {
  std::string list;
  for (std::string_view n : kUiCommandNames) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", n);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

}  // namespace

base::Result<UiCommand> decode_ui_command(json message) {
  if (!message.is_object()) return base::fail(fmt::format("invalid type: {}, expected a command object", describe(message)));
  auto cmd = message.find("cmd");
  if (cmd == message.end()) return base::fail("missing field `cmd`");
  if (!cmd->is_string()) return base::fail(fmt::format("invalid type: {}, expected variant identifier", describe(*cmd)));
  const std::string& name = cmd->get_ref<const std::string&>();
  std::size_t index = 0;
  while (index < kUiCommandNames.size() && kUiCommandNames[index] != name) ++index;
  if (index == kUiCommandNames.size()) return base::fail(unknown_variant(name));

  const auto& specs = command_fields()[index];
  std::map<std::string_view, const json*> accepted;
  // The object keeps its keys in ascending byte order: the first bad value in that order fails.
  for (auto it = message.begin(); it != message.end(); ++it) {
    if (it.key() == "cmd") continue;
    for (const FieldSpec& spec : specs) {
      if (spec.name != it.key()) continue;
      if (is_optional(spec.kind) && it.value().is_null()) break;  // absent
      if (auto ok = check_value(it.value(), spec.kind); !ok) return std::unexpected(ok.error());
      accepted.emplace(spec.name, &it.value());
      break;
    }
  }
  for (const FieldSpec& spec : specs)
    if (!is_optional(spec.kind) && !accepted.contains(spec.name))
      return base::fail(fmt::format("missing field `{}`", spec.name));
  return build(index, Fields(std::move(accepted)));
}

bool RepeatGate::confirm(uint64_t key, Instant now) {
  if (armed_at_ && key_ == key && (now < *armed_at_ || now - *armed_at_ <= kWindow)) {
    armed_at_.reset();
    return true;
  }
  key_ = key;
  armed_at_ = now;
  return false;
}

bool confirm_by_repeat(uint64_t key, RepeatGate::Instant now) {
  thread_local RepeatGate gate;
  return gate.confirm(key, now);
}

}  // namespace quorvel::chrome
