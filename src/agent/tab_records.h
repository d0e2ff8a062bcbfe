// How agent commands name and describe tabs: the tab and load-state records (restricted for private and
// sensitive tabs), the target rules, the address check of "open" and "navigate", and the page access rule.
// Main thread, on the current instance's tab model.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agent/host.h"
#include "base/json.h"

namespace quorvel::tabs {
class TabModel;
}

namespace quorvel::agent {

inline constexpr std::string_view kPrivateTabMessage = "Private tabs are never available to assistants.";
inline constexpr std::string_view kKeptReason = "Pinned, visible, user-adopted or another task's tab.";
inline constexpr std::string_view kProtectedNavigationError = "Navigation failed on a protected page.";

// What the records need beside the tab model.
struct TabView {
  AgentHost& host;
  tabs::TabModel& model;
  bool allow_sensitive = false;
};

// 0 a sign-in page, 1 to 6 a sensitive category, 7 not sensitive (also for a tab the table doesn't hold).
uint8_t tab_sensitivity(tabs::TabModel& model, uint64_t tab);
bool tab_restricted(const TabView& view, uint64_t tab);

base::json tab_record(const TabView& view, uint64_t tab);
base::json tab_load_state(const TabView& view, uint64_t tab);
// Every tab, pinned first, each in strip order.
base::json list_tab_records(const TabView& view);
// {"schema_version": 1, "tabs": [...]} with "restricted" on every record.
base::json discovery_tab_records(const TabView& view);

// The plain target: "tab", or the active tab.
std::expected<uint64_t, std::string> resolve_agent_tab(const TabView& view, const base::json& args);
// "url" trimmed and completed to an http(s) address.
std::expected<std::string, std::string> normalize_agent_url(const base::json& args);
// Refuses private tabs and, without sensitive access, sensitive pages; none when allowed.
std::optional<std::string> check_page_access(const TabView& view, uint64_t tab);

}  // namespace quorvel::agent
