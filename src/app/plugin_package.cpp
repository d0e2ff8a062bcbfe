/*
 * Reads plugin packages from JSON, checks them and writes them back. parse_plugin_package deals
 * with form only: known fields, required fields and value types, stopping at the first error. It
 * does not apply the rules on ids, lengths and link targets, so a caller must also pass the result
 * to is_valid_package before relying on those. package_to_json is the way back to JSON, and
 * is_valid_channel_ref is a separate check on channel text.
 */
#include "app/plugin_package.h"

#include <array>

#include "app/record_reader.h"
#include "url/url.h"

namespace quorvel::app {
namespace {

// The order matters: parse_plugin_package addresses fields by their position here, with 0 the
// schema, 1 to 4 the texts, 5 to 7 the flags and 8 the actions.
constexpr std::array<std::string_view, 9> kPackageKeys = {
    "schema", "id", "name", "version", "description", "streaming_privacy", "local_chat", "coding_sessions",
    "actions"};
constexpr std::array<std::string_view, 2> kActionKeys = {"label", "url"};

base::Status only_known_keys(const base::ordered_json& v, std::span<const std::string_view> keys,
                             std::string_view record) {
  // A value that is not an object has no keys to check and passes; its form is left to
  // record::fields.
  if (!v.is_object()) return {};
  for (const auto& [k, _] : v.items()) {
    bool known = false;
    for (auto name : keys) known = known || name == k;
    if (!known) return base::fail("invalid " + std::string(record) + ": unknown field \"" + k + "\"");
  }
  return {};
}

base::Result<PluginAction> parse_action(const base::ordered_json& v) {
  if (v.is_array() && v.size() != kActionKeys.size()) return base::fail("invalid plugin action: expected 2 values");
  if (auto known = only_known_keys(v, kActionKeys, "plugin action"); !known) return std::unexpected(known.error());
  auto f = record::fields(v, kActionKeys, "plugin action", true);
  if (!f) return std::unexpected(f.error());
  PluginAction a;
  auto label = record::text(*(*f)[0], "label");
  if (!label) return std::unexpected(label.error());
  auto url = record::text(*(*f)[1], "url");
  if (!url) return std::unexpected(url.error());
  a.label = std::move(*label);
  a.url = std::move(*url);
  return a;
}

bool valid_action(const PluginAction& a) {
  if (a.label.empty() || a.label.size() > 80 || a.url.size() > 512) return false;
  // The address is tested with each "{channel}" replaced by a plain word, while the stored action
  // keeps the placeholder. The replacement has no braces, so the loop ends. A placeholder in the
  // host would change the host and fail the comparison below.
  std::string probe = a.url;
  for (std::size_t at; (at = probe.find("{channel}")) != std::string::npos;) probe.replace(at, 9, "channel");
  auto parsed = url::Url::parse(probe);
  if (!parsed) return false;
  if (parsed->scheme() != "https" || !parsed->username().empty() || !parsed->password().empty()) return false;
  if (parsed->port_number().has_value()) return false;
  auto host = parsed->host_serialized();
  // The host must equal one of the two exactly, so a subdomain of either is refused.
  return host == kStreamingDashboardHost || host == kStreamingWebHost;
}

}  // namespace

base::Result<PluginPackage> parse_plugin_package(const base::ordered_json& value) {
  // An array has no field names to tell what is absent, so it must hold all nine values.
  if (value.is_array() && value.size() != kPackageKeys.size()) {
    return base::fail("invalid plugin package: expected 9 values");
  }
  if (auto known = only_known_keys(value, kPackageKeys, "plugin package"); !known) {
    return std::unexpected(known.error());
  }
  auto f = record::fields(value, kPackageKeys, "plugin package", false);
  if (!f) return std::unexpected(f.error());
  const auto& v = *f;
  // Positions 6 and 7, local_chat and coding_sessions, are left out because they may be missing.
  // The others are dereferenced below and must be present.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 8}) {
    if (v[i] == nullptr) return base::fail("invalid plugin package: missing field \"" + std::string(kPackageKeys[i]) + "\"");
  }
  PluginPackage p;
  auto schema = record::unsigned_int<uint8_t>(*v[0], "schema");
  if (!schema) return std::unexpected(schema.error());
  p.schema = *schema;
  std::string* texts[] = {&p.id, &p.name, &p.version, &p.description};
  for (std::size_t i = 0; i < 4; ++i) {
    auto t = record::text(*v[i + 1], kPackageKeys[i + 1]);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  bool* flags[] = {&p.streaming_privacy, &p.local_chat, &p.coding_sessions};
  for (std::size_t i = 0; i < 3; ++i) {
    // An absent optional flag keeps the value the PluginPackage started with.
    if (v[i + 5] == nullptr) continue;
    auto b = record::boolean(*v[i + 5], kPackageKeys[i + 5]);
    if (!b) return std::unexpected(b.error());
    *flags[i] = *b;
  }
  if (!v[8]->is_array()) return std::unexpected(record::type_error("actions", "an array"));
  for (const auto& item : *v[8]) {
    auto a = parse_action(item);
    if (!a) return std::unexpected(a.error());
    p.actions.push_back(std::move(*a));
  }
  return p;
}

// Keys are added in alphabetical order, which ordered_json keeps, so the output order differs from
// kPackageKeys and must be maintained by hand when a field is added.
base::ordered_json package_to_json(const PluginPackage& p) {
  base::ordered_json actions = base::ordered_json::array();
  for (const auto& a : p.actions) {
    base::ordered_json item = base::ordered_json::object();
    item["label"] = a.label;
    item["url"] = a.url;
    actions.push_back(std::move(item));
  }
  base::ordered_json out = base::ordered_json::object();
  out["actions"] = std::move(actions);
  out["coding_sessions"] = p.coding_sessions;
  out["description"] = p.description;
  out["id"] = p.id;
  out["local_chat"] = p.local_chat;
  out["name"] = p.name;
  out["schema"] = p.schema;
  out["streaming_privacy"] = p.streaming_privacy;
  out["version"] = p.version;
  return out;
}

// Each known id must have its own flag set and the other two clear, and any other id is refused.
// Only the streaming plugin may carry actions, at most 8.
bool is_valid_package(const PluginPackage& p) {
  if (p.schema != 1) return false;
  if (p.id == kStreamingPluginId) {
    if (!p.streaming_privacy || p.local_chat || p.coding_sessions) return false;
  } else if (p.id == kQwenChatPluginId) {
    if (!p.local_chat || p.streaming_privacy || p.coding_sessions || !p.actions.empty()) return false;
  } else if (p.id == kCodingSessionPluginId) {
    if (!p.coding_sessions || p.streaming_privacy || p.local_chat || !p.actions.empty()) return false;
  } else {
    return false;
  }
  // Lengths count bytes, not characters, so accented or non-Latin text reaches a limit sooner. The
  // name is required, while version and description may be empty.
  if (p.name.empty() || p.name.size() > 80 || p.version.size() > 32 || p.description.size() > 800) return false;
  if (p.actions.size() > 8) return false;
  for (const auto& a : p.actions) {
    if (!valid_action(a)) return false;
  }
  return true;
}

// Accepts "@" followed by 1 to 100 characters, or "uc" followed by 10 to 40. Upper-case letters
// fail in both forms, so text must be lower-cased beforehand. A dot is allowed only after "@":
// "@ab.c" passes, while a "uc" text with a dot does not. Empty text matches neither form and is
// refused.
bool is_valid_channel_ref(std::string_view text) {
  auto all_of = [](std::string_view s, bool allow_dot) {
    for (char c : s) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || (allow_dot && c == '.');
      if (!ok) return false;
    }
    return true;
  };
  if (text.starts_with('@')) return text.size() >= 2 && text.size() <= 101 && all_of(text.substr(1), true);
  if (text.starts_with("uc")) return text.size() >= 12 && text.size() <= 42 && all_of(text.substr(2), false);
  return false;
}

}  // namespace quorvel::app
