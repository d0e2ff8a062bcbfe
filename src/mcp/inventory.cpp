/*
 * Walks browser windows from a set of starting targets and gathers windows, instances, tabs and
 * errors into one object. list_browser_windows seeds a stack with the explicit target or with
 * names from the registry folder, then pops targets until none is left; inspect_window queries
 * each new window, and list_instances pushes the windows of further enabled instances. The Walk
 * carries the stack, the sets that stop repeat visits and the result arrays through these steps.
 * Once the walk has begun, problems become error entries and the remaining targets are still
 * tried, up to the entry limit.
 */
#include "mcp/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "agent/sensitive_sites.h"
#include "agent/service.h"
#include "base/utf8.h"
#include "mcp/control_client.h"
#include "mcp/json_read.h"
#include "mcp/targets.h"

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::string_view kInventoryMessage =
    "Read-only metadata; no tabs were selected or opened and no control was enabled. Named disabled/stopped "
    "profiles are present in instances, with no page metadata. Use browser_find to resolve a named instance and "
    "page; attach only its unique returned target. Preserve an explicit user target unless the user requests a "
    "different instance. Empty or incomplete discovery does not prove the user's browser is closed. Never replace "
    "a disabled profile or bypass Stop.";

struct Walk {
  std::vector<std::string> stack;  // the last pushed is inspected first
  std::set<std::string> seen_windows;
  std::set<std::string> seen_hosts;
  json windows = json::array();
  json instances = json::array();
  json errors = json::array();
};

std::string fresh_target(std::string_view window, uint64_t tab) {
  return std::string(window) + ":" + std::to_string(tab) + ":" + agent::new_agent_token();
}

// Tab 1 just fills the slot the target format needs; inspect_window picks the real tab later. A
// window name that does not parse is dropped without an error entry.
void push_if_target(Walk& walk, std::string_view window) {
  std::string text = fresh_target(window, 1);
  if (parse_browser_target(text)) walk.stack.push_back(std::move(text));
}

// The name without its last extension; a leading dot is not one.
std::string_view file_stem(std::string_view name) {
  // "win.json" gives "win", "a.b.json" gives "a.b" and ".hidden" stays whole.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void seed_from_registry(Walk& walk) {
  auto folder = agent::default_connections_dir();
  if (!folder) {
    walk.errors.push_back({{"code", "REGISTRY_UNAVAILABLE"}, {"hint", "No local connection registry folder is configured."}});
    return;
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder->c_str()));
  if (!dir) {
    walk.errors.push_back({{"code", "REGISTRY_UNAVAILABLE"},
                           {"error_kind", error_kind_name(errno)},
                           {"hint",
                            "Could not read the configured connection registry. Connect the intended window using its "
                            "plug button; no replacement was started."}});
    return;
  }
  const int fd = ::dirfd(dir.get());
  std::size_t counted = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and the
    // loop body may have changed it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) walk.errors.push_back({{"code", "REGISTRY_ENTRY_UNREADABLE"}, {"error_kind", error_kind_name(errno)}});
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Every entry except the dot names is counted, including those skipped below. The 65th stops
    // the listing, but what was pushed before it is still inspected.
    if (++counted > kMaxInventoryEntries) {
      walk.errors.push_back({{"code", "INVENTORY_LIMIT"},
                             {"hint", "Registry discovery reached its 64-entry limit; this inventory is incomplete."}});
      break;
    }
    bool regular = entry->d_type == DT_REG;
    // Some file systems leave the type unknown, so it is looked up. Not following symbolic links
    // matches d_type, which describes the link itself, so links are skipped either way.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        walk.errors.push_back({{"code", "REGISTRY_ENTRY_UNREADABLE"}, {"error_kind", error_kind_name(errno)}});
        continue;
      }
      regular = S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const std::string_view stem = file_stem(name);
    if (!base::is_valid_utf8(stem)) continue;
    push_if_target(walk, stem);
  }
}

// Step 5 of a window: its browser's named instances, once per browser ("host").
void list_instances(Walk& walk, const BrowserEndpoint& endpoint, const std::string& window, const json& status) {
  auto reply = call_control_api(endpoint, "instances", json{{"action", "list"}, {"discovery", true}});
  if (!reply) {
    walk.errors.push_back({{"window", window}, {"error", reply.error().message}});
    return;
  }
  // A reply that names no host uses the window as its key, so its instances are still listed.
  const std::string host = optional_text(*reply, "host").value_or(window);
  // When two windows report the same host, the second one stops here and its instances are not
  // listed twice.
  if (!walk.seen_hosts.insert(host).second) return;
  const json* items = member(*reply, "items");
  if (!items || !items->is_array()) {
    walk.errors.push_back({{"window", window}, {"code", "INVALID_INSTANCE_INVENTORY"}});
    return;
  }
  std::size_t count = items->size();
  if (count > kMaxInventoryEntries) {
    walk.errors.push_back({{"window", window},
                           {"code", "INVENTORY_LIMIT"},
                           {"hint", "Named-instance discovery reached its 64-entry limit; this inventory is incomplete."}});
    count = kMaxInventoryEntries;
  }
  const json own_instance = member_or_null(status, "instance");
  for (std::size_t i = 0; i < count; ++i) {
    const json& item = (*items)[i];
    std::string state;
    // Without a state text, the controlled flag decides, and its absence means disabled.
    if (auto text = optional_text(item, "control_state")) state = *text;
    else state = is_true(item, "controlled") ? "enabled" : "disabled";
    walk.instances.push_back({{"host", host},
                              {"id", member_or_null(item, "id")},
                              {"name", member_or_null(item, "name")},
                              {"selected", member_or_null(item, "selected")},
                              {"control_state", state}});
    if (state != "enabled") continue;
    // The pushed window may already have been visited; seen_windows filters that out. An enabled
    // instance without a window is an error unless it is the one being inspected, which needs no
    // further target.
    if (auto target_window = optional_text(item, "window")) {
      push_if_target(walk, *target_window);
    } else if (member_or_null(item, "id") != own_instance) {
      walk.errors.push_back({{"code", "LEGACY_INSTANCE_INVENTORY"},
                             {"hint", "Update the app to expose enabled named-instance targets."}});
    }
  }
}

// The value must be the integer 1; true, 1.0 or 2 does not count.
bool capability(const json& status, const char* name) {
  const json* caps = member(status, "capabilities");
  const json* v = caps ? member(*caps, name) : nullptr;
  return v && v->is_number_integer() && v->get<int64_t>() == 1;
}

void inspect_window(Walk& walk, const std::string& text) {
  auto target = parse_browser_target(text);
  if (!target) return;
  const std::string& window = target->window;
  // The window is marked before any call, so one that fails is not retried through another target
  // and still uses up one place of the limit.
  if (!walk.seen_windows.insert(window).second) return;
  auto endpoint = resolve_browser_target(text, kInventoryCallLimit);
  if (!endpoint) {
    walk.errors.push_back({{"window", window}, {"error", endpoint.error()}});
    return;
  }
  auto status = call_control_api(*endpoint, "status", json::object());
  if (!status) {
    walk.errors.push_back({{"window", window}, {"error", status.error().message}});
    return;
  }
  // Without this capability the error entry makes the whole inventory incomplete, yet the tabs are
  // still read.
  if (capability(*status, "instance_context")) {
    list_instances(walk, *endpoint, window, *status);
  } else {
    walk.errors.push_back({{"window", window}, {"error", "Read-only named-instance discovery needs an updated Quorvel app."}});
  }
  json raw_tabs;
  // A tab failure stays on the window's own entry and not in walk.errors, so the inventory can be
  // complete while tabs_complete is false; find_in_inventory checks both.
  std::optional<std::string> tabs_error;
  if (capability(*status, "browser_context")) {
    auto reply = call_control_api(*endpoint, "tabs", json{{"discovery", true}});
    if (!reply) {
      tabs_error = reply.error().message;
    } else {
      const json* version = member(*reply, "schema_version");
      const json* tabs = member(*reply, "tabs");
      if (version && version->is_number_integer() && version->get<int64_t>() == 1 && tabs && tabs->is_array()) {
        raw_tabs = *tabs;
      } else {
        tabs_error = "Invalid tab inventory; update and restart the native browser.";
      }
    }
  } else {
    tabs_error = "Safe tab discovery is unavailable; update the native browser.";
  }
  json tabs = json::array();
  if (raw_tabs.is_array()) {
    for (const json& raw : raw_tabs)
      if (auto entry = tab_inventory_entry(raw, window)) tabs.push_back(std::move(*entry));
  }
  auto accessible = [](const json& t) { return member_or_null(t, "restricted") == false; };
  // This points into tabs, so the title and URL must be read before tabs is moved into the entry
  // at the end.
  const json* chosen = nullptr;
  for (const json& t : tabs) {
    if (accessible(t) && is_true(t, "active")) {
      chosen = &t;
      break;
    }
  }
  if (!chosen) {
    for (const json& t : tabs) {
      if (accessible(t)) {
        chosen = &t;
        break;
      }
    }
  }
  // The order is the active accessible tab, the first accessible one, the status's active tab,
  // then 1. With a restricted active tab 4 and an accessible tab 7, the result is 7.
  uint64_t tab = 1;
  if (chosen) tab = tab_member(*chosen, "tab").value_or(1);
  else if (auto active = tab_member(*status, "active_tab")) tab = *active;
  json entry = {{"window", window},
                {"browser", fresh_target(window, tab)},
                {"tab", tab},
                {"active_tab", member_or_null(*status, "active_tab")},
                {"instance", member_or_null(*status, "instance")},
                {"instance_name", member_or_null(*status, "instance_name")},
                {"agent_profile", member_or_null(*status, "agent_profile")},
                {"tabs_complete", !tabs_error.has_value()},
                {"has_accessible_tab", chosen != nullptr}};
  // When the number came from the status instead, it may belong to a restricted tab, so title and
  // URL are left out.
  if (chosen) {
    entry["title"] = member_or_null(*chosen, "title");
    entry["url"] = member_or_null(*chosen, "url");
  }
  if (tabs_error) entry["tabs_error"] = *tabs_error;
  entry["tabs"] = std::move(tabs);
  walk.windows.push_back(std::move(entry));
}

}  // namespace

std::string error_kind_name(int error_number) {
  switch (error_number) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EIO: return "Io";
    case ENOMEM: return "OutOfMemory";
    case EMFILE:
    case ENFILE: return "TooManyOpenFiles";
    case ESTALE: return "StaleNetworkFileHandle";
    default: return "Other";
  }
}

std::optional<json> tab_inventory_entry(const json& raw, std::string_view window) {
  const auto tab = tab_member(raw, "tab");
  if (!tab || *tab == 0) return std::nullopt;
  bool restricted = is_true(raw, "private") || is_true(raw, "restricted");
  if (!restricted) {
    if (auto url = optional_text(raw, "url")) restricted = agent::sensitive_page_kind(*url) != agent::kNotSensitive;
  }
  // The redacted entry has no title, URL or browser target, so it cannot be attached from this
  // inventory.
  if (restricted) return json{{"tab", *tab}, {"active", is_true(raw, "active")}, {"restricted", true}};
  json entry = {{"tab", *tab}, {"restricted", false}, {"browser", fresh_target(window, *tab)}};
  // Only these members are copied; others in the raw reply are dropped, and absent ones stay
  // absent instead of becoming null.
  for (const char* key : {"title", "url", "active", "sleeping", "pinned", "loading", "document_ready", "error_document"}) {
    if (const json* v = member(raw, key)) entry[key] = *v;
  }
  return entry;
}

std::expected<json, std::string> list_browser_windows(const std::optional<std::string>& explicit_target) {
  Walk walk;
  if (explicit_target) {
    if (auto parsed = parse_browser_target(*explicit_target); !parsed) return std::unexpected(parsed.error());
    walk.stack.push_back(*explicit_target);
  } else {
    seed_from_registry(walk);
  }
  while (!walk.stack.empty()) {
    std::string text = std::move(walk.stack.back());
    walk.stack.pop_back();
    auto target = parse_browser_target(text);
    if (!target) continue;
    // A window seen before passes even at the limit, because inspect_window ignores it; a new 65th
    // window ends the walk.
    if (!walk.seen_windows.contains(target->window) && walk.seen_windows.size() >= kMaxInventoryEntries) {
      walk.errors.push_back({{"code", "INVENTORY_LIMIT"}});
      break;
    }
    inspect_window(walk, text);
  }
  // This must be read before errors is moved into the result below, as a moved-from array may be
  // empty.
  const bool complete = walk.errors.empty();
  return json{{"windows", std::move(walk.windows)},
              {"instances", std::move(walk.instances)},
              {"errors", std::move(walk.errors)},
              {"complete", complete},
              {"scope", explicit_target ? "explicit_target_host" : "configured_profile"},
              {"message", kInventoryMessage}};
}

}  // namespace quorvel::mcp
