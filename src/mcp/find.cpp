/*
 * Resolves a loosely described tab against an inventory object and answers with one record whose
 * code tells how the search ended. find_browser_tab fetches the inventory and hands it to
 * find_in_inventory, which narrows windows and instances by name, collects the tabs that pass the
 * filters and then tests the possible outcomes in a fixed order. Malformed queries come back as
 * ordinary records with a code, while a failed inventory read becomes the tool's error. Nothing is
 * kept between calls.
 */
#include "mcp/find.h"

#include <optional>
#include <string>

#include "mcp/inventory.h"
#include "mcp/json_read.h"
#include "text/unicode.h"
#include "url/url.h"

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::string_view kMatchHint =
    "Call browser_attach with this exact browser target and confirm instance, title and URL before acting. This "
    "lookup did not attach or switch focus.";
constexpr std::string_view kQueryRequiredHint =
    "Supply an instance name, page URL/hostname, title, or tab number. Never infer a profile from focus.";
constexpr std::string_view kInvalidQueryHint = "Use an absolute HTTP(S) page URL or an exact hostname.";
constexpr std::string_view kIncompleteHint =
    "Resolve the inventory error before choosing or claiming a profile/tab is absent.";
constexpr std::string_view kAmbiguousHint =
    "Several tabs match. Ask for the profile, exact URL or tab; do not choose by focus or list order.";
constexpr std::string_view kControlRequiredHint =
    "The named profile has assistant access off or was stopped. The user can turn access on in Settings \u2192 "
    "Assistants in that profile; a stopped session needs a user-initiated restart. Do not enable access, restart or "
    "create a replacement autonomously.";
constexpr std::string_view kProtectedHint =
    "The requested tab is private or protected; select an accessible tab or let the user perform the protected "
    "step. Do not bypass the gate.";
constexpr std::string_view kNoMatchHint =
    "No accessible tab matched in this discovery scope. An empty inventory does not prove the user's browser is "
    "closed. Check named-instance control and connection scope before opening anything.";

std::string trimmed_text(const json& args, std::string_view key) {
  return std::string(text::trim_white_space(text_member(args, key)));
}

// How a URL query compares tabs: by the whole address without its fragment, or by host only.
struct UrlQuery {
  bool host_only = false;
  std::string value;
};

std::optional<UrlQuery> read_url_query(const std::string& text) {
  if (text.find("://") != std::string::npos) {
    auto u = url::Url::parse(text);
    if (!u || (u->scheme() != "http" && u->scheme() != "https") || !u->has_host() || u->host_serialized().empty() ||
        u->has_credentials())
      return std::nullopt;
    return UrlQuery{false, std::string(u->href_without_fragment())};
  }
  if (text.find_first_of("/?#:@") != std::string::npos) return std::nullopt;
  // Wrapping the host in an address sends it through the same parser as the tab URLs, which lets
  // tab_url_matches use plain equality.
  auto u = url::Url::parse("https://" + text + "/");
  if (!u || !u->has_host() || u->host_serialized().empty()) return std::nullopt;
  return UrlQuery{true, std::string(u->host_serialized())};
}

bool tab_url_matches(const json& tab, const UrlQuery& query) {
  auto text = optional_text(tab, "url");
  if (!text) return false;
  auto u = url::Url::parse(*text);
  if (!u) return false;
  if (query.host_only) return u->host_serialized() == query.value;
  return u->href_without_fragment() == query.value;
}

json candidate(const json& window, const json& tab) {
  return {{"instance_name", member_or_null(window, "instance_name")},
          {"instance", member_or_null(window, "instance")},
          {"tab", member_or_null(tab, "tab")},
          {"title", member_or_null(tab, "title")},
          {"url", member_or_null(tab, "url")},
          {"browser", member_or_null(tab, "browser")}};
}

// Lower-case equality of a name member with the query's instance name; everything passes without one.
bool in_scope(const json& item, std::string_view key, const std::optional<std::string>& lower_name) {
  // With a name in the query, an item whose own name is absent or not a text is out of scope.
  if (!lower_name) return true;
  auto name = optional_text(item, key);
  return name && text::to_lower_full(*name) == *lower_name;
}

std::vector<json> array_items(const json& value, std::string_view key) {
  const json* a = member(value, key);
  if (!a || !a->is_array()) return {};
  return std::vector<json>(a->begin(), a->end());
}

}  // namespace

json selection_error(std::string_view code, std::string_view hint, std::vector<json> candidates) {
  return {{"code", code}, {"hint", hint}, {"candidates", std::move(candidates)}, {"read_only", true}};
}

json find_in_inventory(const json& inventory, const json& args) {
  const std::string instance_name = trimmed_text(args, "instance_name");
  const std::string title = trimmed_text(args, "title");
  const std::string url_text = trimmed_text(args, "url");
  const std::optional<uint64_t> tab_number = tab_member(args, "tab");
  // A tab number of 0 counts as a query because presence is tested, not value; "browser" alone
  // does not count.
  if (instance_name.empty() && title.empty() && url_text.empty() && !tab_number)
    return selection_error("QUERY_REQUIRED", kQueryRequiredHint, {});
  std::optional<UrlQuery> url_query;
  if (!url_text.empty()) {
    url_query = read_url_query(url_text);
    if (!url_query) return selection_error("INVALID_QUERY", kInvalidQueryHint, {});
  }
  std::optional<std::string> lower_name;
  if (!instance_name.empty()) lower_name = text::to_lower_full(instance_name);
  const std::string lower_title = text::to_lower_full(title);

  std::vector<json> windows;
  for (const json& w : array_items(inventory, "windows"))
    if (in_scope(w, "instance_name", lower_name)) windows.push_back(w);
  std::vector<json> instances;
  for (const json& i : array_items(inventory, "instances"))
    if (in_scope(i, "name", lower_name)) instances.push_back(i);

  // Anything but a literal true counts as incomplete. The inventory flag covers windows outside
  // the named scope too, whereas tabs_complete is checked just for the windows kept above.
  bool incomplete = member_or_null(inventory, "complete") != true;
  for (const json& w : windows)
    if (!is_true(w, "tabs_complete")) incomplete = true;

  std::vector<json> candidates;
  bool protected_hit = false;
  for (const json& w : windows) {
    for (const json& tab : array_items(w, "tabs")) {
      if (tab_number && tab_member(tab, "tab") != tab_number) continue;
      // A tab must say restricted is false to go on, so a missing flag hides it. This comes before
      // the title and URL filters, so their outcome for a restricted tab is not revealed.
      if (member_or_null(tab, "restricted") != false) {
        // Only a query with both a name and a number records the hit; other queries get no sign
        // from this lookup that a restricted tab exists.
        if (lower_name && tab_number) protected_hit = true;
        continue;
      }
      if (!title.empty() && text::to_lower_full(text_member(tab, "title")).find(lower_title) == std::string::npos) continue;
      if (url_query && !tab_url_matches(tab, *url_query)) continue;
      const json* browser = member(tab, "browser");
      // Without a browser target there is nothing to attach to, so the tab cannot be a match.
      if (!browser || !browser->is_string()) continue;
      candidates.push_back(candidate(w, tab));
    }
  }

  // Incompleteness is tested first, even with one candidate, because an unread window or tab could
  // hold a second match.
  if (incomplete) return selection_error("DISCOVERY_INCOMPLETE", kIncompleteHint, std::move(candidates));
  if (candidates.size() >= 2) return selection_error("AMBIGUOUS", kAmbiguousHint, std::move(candidates));
  // With a name, one matching instance that is not enabled is enough to withhold even a single
  // match. The candidates field then holds instance records instead of tabs.
  if (lower_name) {
    for (const json& i : instances) {
      if (member_or_null(i, "control_state") != "enabled")
        return selection_error("CONTROL_REQUIRED", kControlRequiredHint, std::move(instances));
    }
  }
  if (candidates.size() == 1)
    return json{{"code", "MATCH"}, {"match", std::move(candidates[0])}, {"hint", kMatchHint}, {"read_only", true}};
  if (protected_hit) return selection_error("PROTECTED_TAB", kProtectedHint, {});
  return selection_error("NO_MATCH_IN_SCOPE", kNoMatchHint, std::move(instances));
}

ToolAnswer find_browser_tab(const json& args) {
  // A browser member that is not a text is ignored, which widens the search to the registry.
  std::optional<std::string> scope = optional_text(args, "browser");
  auto inventory = list_browser_windows(scope);
  if (!inventory) return std::unexpected(inventory.error());
  return std::vector<json>{text_content(base::dump_compact(find_in_inventory(*inventory, args)))};
}

}  // namespace quorvel::mcp
