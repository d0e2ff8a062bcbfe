#include <cstdint>
#include <limits>

#include "base/json.h"
#include "tabs/session.h"

namespace quorvel::tabs {
namespace {

using base::ordered_json;

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Reads one member of `object` into `out`; a missing member keeps the default unless it is required. Each
// reader answers false on a wrong type, which makes the whole file unreadable.
struct Reader {
  const ordered_json& object;
  std::string error;

  const ordered_json* member(const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
      if (required) error = std::string("missing \"") + key + "\"";
      return nullptr;
    }
    return &*it;
  }
  bool wrong(const char* key) {
    error = std::string("wrong type for \"") + key + "\"";
    return false;
  }
  bool unsigned_int(const char* key, uint64_t max, uint64_t& out, bool required) {
    const ordered_json* v = member(key, required);
    if (v == nullptr) return !required;
    if (!v->is_number_unsigned() || v->get<uint64_t>() > max) return wrong(key);
    out = v->get<uint64_t>();
    return true;
  }
  bool signed_int(const char* key, int64_t& out, bool required) {
    const ordered_json* v = member(key, required);
    if (v == nullptr) return !required;
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return wrong(key);
    } else if (!v->is_number_integer()) {
      return wrong(key);
    }
    out = v->get<int64_t>();
    return true;
  }
  bool text(const char* key, std::string& out) {
    const ordered_json* v = member(key, false);
    if (v == nullptr) return true;
    if (!v->is_string()) return wrong(key);
    out = v->get<std::string>();
    return true;
  }
  bool nullable_text(const char* key, std::optional<std::string>& out) {
    const ordered_json* v = member(key, false);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return wrong(key);
    out = v->get<std::string>();
    return true;
  }
  bool flag(const char* key, bool& out) {
    const ordered_json* v = member(key, false);
    if (v == nullptr) return true;
    if (!v->is_boolean()) return wrong(key);
    out = v->get<bool>();
    return true;
  }
  bool number(const char* key, double& out) {
    const ordered_json* v = member(key, false);
    if (v == nullptr) return true;
    if (!v->is_number()) return wrong(key);
    out = v->get<double>();
    return true;
  }
  bool nullable_index(const char* key, std::optional<uint64_t>& out) {
    const ordered_json* v = member(key, false);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_number_unsigned()) return wrong(key);
    out = v->get<uint64_t>();
    return true;
  }
};

base::Result<SessionTab> read_tab(const ordered_json& value) {
  if (!value.is_object()) return base::fail("a tab is not an object");
  SessionTab tab;
  Reader r{value, {}};
  if (!(r.nullable_text("continuity_id", tab.continuity_id) && r.nullable_text("url", tab.url) &&
        r.text("title", tab.title) && r.flag("pinned", tab.pinned) && r.nullable_text("pin_url", tab.pin_url) &&
        r.number("zoom", tab.zoom) && r.nullable_index("group", tab.group))) {
    return base::fail(r.error);
  }
  return tab;
}

base::Result<SessionGroup> read_group(const ordered_json& value) {
  if (!value.is_object()) return base::fail("a group is not an object");
  SessionGroup group;
  Reader r{value, {}};
  if (!(r.text("name", group.name) && r.text("color", group.color) && r.flag("collapsed", group.collapsed))) {
    return base::fail(r.error);
  }
  return group;
}

}  // namespace

std::string session_text(const Session& session) {
  ordered_json tabs = ordered_json::array();
  for (const SessionTab& t : session.tabs) {
    ordered_json o = ordered_json::object();
    if (t.continuity_id) o["continuity_id"] = *t.continuity_id;
    o["url"] = optional_text(t.url);
    o["title"] = t.title;
    o["pinned"] = t.pinned;
    o["pin_url"] = optional_text(t.pin_url);
    o["zoom"] = t.zoom;
    if (t.group) o["group"] = *t.group;
    tabs.push_back(std::move(o));
  }
  ordered_json groups = ordered_json::array();
  for (const SessionGroup& g : session.groups) {
    groups.push_back(ordered_json{{"name", g.name}, {"color", g.color}, {"collapsed", g.collapsed}});
  }
  ordered_json root = ordered_json::object();
  root["version"] = session.version;
  root["saved_ms"] = session.saved_ms;
  root["active"] = session.active;
  root["tabs"] = std::move(tabs);
  root["groups"] = std::move(groups);
  return base::dump_compact(root);
}

base::Result<Session> parse_session_text(std::string_view text) {
  base::JsonLimits limits;
  limits.refuse_duplicate_keys = true;
  limits.max_depth = 8;
  auto parsed = base::parse_ordered_json(text, limits);
  if (!parsed) return base::fail(parsed.error());
  const ordered_json& root = *parsed;
  if (!root.is_object()) return base::fail("not an object");
  Session session;
  Reader r{root, {}};
  uint64_t version = 0;
  if (!r.unsigned_int("version", std::numeric_limits<uint32_t>::max(), version, true) ||
      !r.signed_int("saved_ms", session.saved_ms, true) ||
      !r.unsigned_int("active", std::numeric_limits<uint64_t>::max(), session.active, true)) {
    return base::fail(r.error);
  }
  session.version = static_cast<uint32_t>(version);
  if (session.version != kSessionVersion) return base::fail("unknown version " + std::to_string(version));
  const ordered_json* tabs = r.member("tabs", true);
  if (tabs == nullptr) return base::fail(r.error);
  if (!tabs->is_array()) return base::fail("wrong type for \"tabs\"");
  for (const ordered_json& t : *tabs) {
    auto tab = read_tab(t);
    if (!tab) return base::fail(tab.error());
    session.tabs.push_back(std::move(*tab));
  }
  if (const ordered_json* groups = r.member("groups", false)) {
    if (!groups->is_array()) return base::fail("wrong type for \"groups\"");
    for (const ordered_json& g : *groups) {
      auto group = read_group(g);
      if (!group) return base::fail(group.error());
      session.groups.push_back(std::move(*group));
    }
  }
  return session;
}

}  // namespace quorvel::tabs
