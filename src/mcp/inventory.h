// The windows inventory behind browser_windows and browser_find: the reachable browser windows (from the
// connection registry, or from one explicit target), the named instances of each browser, and the tabs of
// each window, accessible tabs with a fresh browser target of their own and private or sensitive ones
// redacted; plus what could not be read. Read-only: it sends only "status", "instances" (list, discovery)
// and "tabs" (discovery), each within one second.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxInventoryEntries = 64;  // registry entries, windows, instances per browser
inline constexpr std::chrono::seconds kInventoryCallLimit{1};

// The inventory object, or the parse failure of an explicit target.
std::expected<base::json, std::string> list_browser_windows(const std::optional<std::string>& explicit_target);

// The entry for one raw tab of a "tabs" reply; none without a positive tab number.
std::optional<base::json> tab_inventory_entry(const base::json& raw, std::string_view window);

// A stable CamelCase name for a file-system error ("NotFound", "PermissionDenied", ...).
std::string error_kind_name(int error_number);

}  // namespace quorvel::mcp
