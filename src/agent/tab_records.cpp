/*
 * Builds the JSON records that describe tabs to agents, and decides which tab, address and page a
 * command may use. The load state and both lists start from tab_record, which asks tab_restricted
 * first, so the title and address of a private or sensitive tab stay out of them all. Choosing a
 * target and reading its page are separate decisions: resolve_agent_tab refuses private tabs but
 * lets sensitive ones through, and check_page_access covers both. No state is kept here; each
 * function reads the tab model it is given.
 */
#include "agent/tab_records.h"

#include <fmt/format.h>

#include "agent/sensitive_sites.h"
#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::agent {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// A text before its first ':' that reads as a scheme of its own ("mailto:", "about:"), not a host and port.
bool names_other_scheme(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!is_letter(text[0])) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return false;
  }
  // A digit after the colon means a port: "localhost:8080" has '8' there and is no scheme, while
  // "mailto:ann" has 'a' and is one. A text that ends at its colon counts as a scheme.
  return colon + 1 >= text.size() || !(text[colon + 1] >= '0' && text[colon + 1] <= '9');
}

}  // namespace

// The address is judged first, so a page in a sensitive category keeps that category even when it
// also shows a password field. The page's own signals come after it, and each of them can only
// give kSignInPage.
uint8_t tab_sensitivity(tabs::TabModel& model, uint64_t id) {
  tabs::Tab* tab = model.tab_entry(id);
  if (tab == nullptr) return kNotSensitive;
  if (uint8_t kind = sensitive_page_kind(tab->url); kind != kNotSensitive) return kind;
  if (tab->page.skip_reason == verdict::kSkipSensitive || tab->page.skip_reason == verdict::kSkipPassword) {
    return kSignInPage;
  }
  if (tab->page.report && tab->page.report->sign_in) return kSignInPage;
  if (tab->page.agent_found_secret_field || tab->page.sign_in_seen) return kSignInPage;
  return kNotSensitive;
}

// Private tabs are tested before the permission, so allow_sensitive opens sensitive pages but not
// private ones. An id without an entry isn't restricted.
bool tab_restricted(const TabView& view, uint64_t id) {
  tabs::Tab* tab = view.model.tab_entry(id);
  if (tab != nullptr && tab->is_private) return true;
  return !view.allow_sensitive && tab_sensitivity(view.model, id) != kNotSensitive;
}

base::json tab_record(const TabView& view, uint64_t id) {
  tabs::TabModel& m = view.model;
  const bool active = m.active_tab == id;
  // A restricted tab gets these three members and nothing else. The "restricted" key is present
  // only in this case, and the functions below test for the key rather than its value.
  if (tab_restricted(view, id)) return base::json{{"active", active}, {"restricted", true}, {"tab", id}};
  tabs::Tab* tab = m.tab_entry(id);
  // An id without an entry still gets the full set of members with neutral values, so readers of
  // the record needn't handle missing ones; it counts as sleeping because it has no webview.
  if (tab == nullptr) {
    return base::json{{"active", active}, {"can_go_back", false}, {"can_go_forward", false},
                      {"cleanup_protected", false}, {"document_ready", false}, {"error_document", false},
                      {"has_favicon", false}, {"loading", false}, {"opener", nullptr}, {"pinned", false},
                      {"private", false}, {"sleeping", true}, {"tab", id}, {"title", ""}, {"url", ""}};
  }
  // Being the active tab isn't enough: the tab counts as shown only when the instance has a
  // visible window and isn't headless.
  const bool shown_active = !view.host.headless() && view.host.instance_visible() && active;
  return base::json{
      {"active", active},
      {"can_go_back", tab->webview && tab->webview->can_go_back()},
      {"can_go_forward", tab->webview && tab->webview->can_go_forward()},
      {"cleanup_protected", tab->user_adopted || shown_active},
      {"document_ready", tab->document_ready},
      {"error_document", tab->error_document},
      {"has_favicon", tab->icon.has_value()},
      {"loading", tab->loading},
      {"opener", tab->opener ? base::json(*tab->opener) : base::json(nullptr)},
      {"pinned", tab->pinned},
      {"private", tab->is_private},
      {"sleeping", !tab->webview},
      {"tab", id},
      {"title", tab->title},
      {"url", tab->url},
  };
}

// Adds load progress to the tab's record. Restricted tabs get these members too, so an agent can
// follow a load there without seeing the address or title.
base::json tab_load_state(const TabView& view, uint64_t id) {
  base::json record = tab_record(view, id);
  tabs::Tab* tab = view.model.tab_entry(id);
  const bool restricted = record.contains("restricted");
  record["document_ready"] = tab && tab->document_ready;
  record["error_document"] = tab && tab->error_document;
  record["loading"] = tab && tab->loading;
  record["loads"] = tab ? tab->load_count : 0;
  record["nav"] = tab ? tab->navigation_count : 0;
  if (tab && tab->navigation_error) {
    // The real error text could tell something about the page, so a restricted tab gets a fixed
    // sentence that still shows the load failed.
    record["navigation_error"] = restricted ? std::string(kProtectedNavigationError) : *tab->navigation_error;
  } else {
    record["navigation_error"] = nullptr;
  }
  record["viewport_ready"] = view.host.viewport_ready();
  return record;
}

base::json list_tab_records(const TabView& view) {
  base::json list = base::json::array();
  for (uint64_t id : view.model.ordered_tab_ids()) list.push_back(tab_record(view, id));
  return list;
}

base::json discovery_tab_records(const TabView& view) {
  base::json list = base::json::array();
  for (uint64_t id : view.model.ordered_tab_ids()) {
    base::json record = tab_record(view, id);
    // tab_record leaves the key out for open tabs; filling in false lets discovery readers rely on
    // it being there.
    if (!record.contains("restricted")) record["restricted"] = false;
    list.push_back(std::move(record));
  }
  return base::json{{"schema_version", 1}, {"tabs", std::move(list)}};
}

// Arguments that aren't an object, a missing "tab" and a null "tab" all mean the active tab. A
// "tab" that is given but wrong is an error and doesn't fall back to the active one.
std::expected<uint64_t, std::string> resolve_agent_tab(const TabView& view, const base::json& args) {
  tabs::TabModel& m = view.model;
  auto it = args.is_object() ? args.find("tab") : args.end();
  if (args.is_object() && it != args.end() && !it->is_null()) {
    // The sign is tested before the conversion to uint64_t, where -1 would turn into a huge id. 3
    // passes; -1, 3.0 and "3" are refused.
    const bool number = it->is_number_integer() && (it->is_number_unsigned() || it->get<int64_t>() >= 0);
    if (!number) return std::unexpected(std::string("\"tab\" must be a tab number from the tabs list."));
    const uint64_t id = it->get<uint64_t>();
    tabs::Tab* tab = m.tab_entry(id);
    if (tab == nullptr) return std::unexpected(fmt::format("No tab {}. List tabs to see the open ones.", id));
    if (tab->is_private) return std::unexpected(std::string(kPrivateTabMessage));
    return id;
  }
  if (!m.active_tab) return std::unexpected(std::string("No tab is open. Open one first."));
  if (tabs::Tab* tab = m.tab_entry(*m.active_tab); tab && tab->is_private) {
    return std::unexpected(std::string(kPrivateTabMessage));
  }
  return *m.active_tab;
}

std::expected<std::string, std::string> normalize_agent_url(const base::json& args) {
  auto it = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_string()) {
    return std::unexpected(std::string("\"url\" is required."));
  }
  std::string text = trim(it->get<std::string>());
  const bool has_authority = text.find("://") != std::string::npos;
  if (!has_authority && names_other_scheme(text)) return std::unexpected(text + " is not an http(s) address.");
  std::string address = text;
  if (!has_authority) {
    address = url::is_loopback_url("http://" + text) ? "http://" + text : "https://" + text;
  }
  if (!url::is_http_url(address)) return std::unexpected(address + " is not an http(s) address.");
  return address;
}

// A returned text is the refusal to show, and none means access is granted. The private check
// stands before allow_sensitive, so that permission can't lift it.
std::optional<std::string> check_page_access(const TabView& view, uint64_t id) {
  tabs::Tab* tab = view.model.tab_entry(id);
  if (tab && tab->is_private) return std::string(kPrivateTabMessage);
  if (view.allow_sensitive) return std::nullopt;
  const uint8_t kind = tab_sensitivity(view.model, id);
  if (kind == kNotSensitive) return std::nullopt;
  // Only the host goes into the message, not the whole address; it is empty when the address
  // yields none.
  const std::string host = tab ? url::url_host(tab->url).value_or("") : std::string();
  constexpr std::string_view kLegacy = " The legacy --allow-sensitive launch flag is also supported.";
  if (kind == kSignInPage) {
    return fmt::format("{} is a sign-in page. Quorvel does not let agents read or script sign-in pages. Ask the "
                       "user to sign in themselves or enable Settings \u2192 Assistants \u2192 Sensitive page "
                       "access for this profile.{}",
                       host, kLegacy);
  }
  return fmt::format("{} is {}. Quorvel does not let agents read or control webmail, banking, payment, "
                     "password-manager, cloud-console or code-host settings pages. Ask the user to do this step "
                     "themselves or enable Settings \u2192 Assistants \u2192 Sensitive page access for this "
                     "profile.{}",
                     host, sensitive_kind_description(kind), kLegacy);
}

}  // namespace quorvel::agent
