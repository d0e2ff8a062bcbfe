// The executor's tab commands: listing, opening, navigating, history steps, closing with the task
// clean-up rules, activation, attaching and the load state, on the current instance's tab model.
#include <algorithm>

#include <fmt/format.h>

#include "agent/agent_state.h"
#include "agent/commands.h"
#include "app/agent_options.h"
#include "base/instance.h"
#include "tabs/model.h"

namespace quorvel::agent {
namespace {

// A missing member, a null and a value of another type all give none, so a caller can't tell them
// apart.
std::optional<std::string> text_member(const base::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A null "tab" counts as not given, the same rule resolve_agent_tab applies, so both agree on when
// the active tab is meant.
bool has_tab_member(const base::json& args) {
  auto it = args.find("tab");
  return it != args.end() && !it->is_null();
}

}  // namespace

// Finds the tab for a history step or reload and makes sure it has a webview. A headless instance
// or a tab without a webview goes through activate_tab; a loaded tab that isn't the active one is
// only marked inactive, so the user's selection stays put.
std::expected<uint64_t, std::string> AgentExecutor::resolve_page_target(TabView& view, const base::json& args) {
  auto id = resolve_agent_tab(view, args);
  if (!id) return id;
  tabs::TabModel& m = view.model;
  tabs::Tab* tab = m.tab_entry(*id);
  if (app::agent_options().headless || tab == nullptr || !tab->webview) {
    m.activate_tab(*id);
  } else if (m.active_tab != *id) {
    m.mark_inactive_if_tab(*id);
  }
  // Looked up again because activation may have changed the entry; a tab that still has no webview
  // is refused here, so callers can go on to use the page.
  tab = m.tab_entry(*id);
  if (tab == nullptr || !tab->webview) return std::unexpected(fmt::format("Tab {} has no page loaded.", *id));
  agent_ui_notice(*id);
  return *id;
}

CommandResult AgentExecutor::run_tab_command(const std::string& op, const base::json& args, bool& handled) {
  static constexpr std::string_view kOps[] = {"tabs",   "open",     "navigate", "back",   "forward",
                                              "reload", "close",    "activate", "attach", "load_state",
                                              "action_state"};
  // An unknown operation is no error: `handled` turns false and the empty result means nothing, so
  // the caller has to test `handled` first.
  handled = std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
  if (!handled) return base::json();
  tabs::TabModel* model = host_->tab_model();
  if (model == nullptr) return std::unexpected(std::string("No tab is open. Open one first."));
  TabView view = tab_view(*model);
  tabs::TabModel& m = *model;
  const bool foreground_allowed = host_->instance_visible() && !host_->headless() && !host_->agent_background();

  if (op == "tabs") {
    // Only the JSON boolean true selects the discovery form; 1 or "true" gives the plain list.
    if (auto it = args.find("discovery"); it != args.end() && *it == true) return discovery_tab_records(view);
    return list_tab_records(view);
  }
  if (op == "open") {
    // An active private tab blocks "open" altogether, even for a background tab, and this is
    // tested before the address is looked at.
    if (m.active_tab) {
      if (tabs::Tab* a = m.tab_entry(*m.active_tab); a && a->is_private) {
        return std::unexpected(std::string(kPrivateTabMessage) + " Select a normal tab first.");
      }
    }
    auto address = normalize_agent_url(args);
    if (!address) return std::unexpected(address.error());
    auto background = args.find("background");
    const bool in_background = background != args.end() && *background == true;
    auto opened = m.open_url(*address, in_background ? tabs::OpenDisposition::NewBackgroundTab
                                                     : tabs::OpenDisposition::NewTab,
                             tabs::NavTransition::Link);
    if (!opened) {
      return std::unexpected(
          std::string("Quorvel could not open a new tab (too many tabs, or the address was refused)."));
    }
    // Remembers which task opened the tab, for the comparison "close" makes under task_cleanup.
    // Without the argument nothing is stored, and such a clean-up then keeps the tab.
    if (tabs::Tab* tab = m.tab_entry(*opened)) tab->task_connection = text_member(args, "_task_connection");
    agent_ui_notice(*opened);
    if (!in_background && foreground_allowed) host_->show_window_and_focus();
    return tab_load_state(view, *opened);
  }
  if (op == "navigate") {
    auto address = normalize_agent_url(args);
    if (!address) return std::unexpected(address.error());
    // With neither an active tab nor a "tab" argument there is nothing to resolve, and the address
    // goes through open_url below instead.
    if (m.active_tab || has_tab_member(args)) {
      auto id = resolve_agent_tab(view, args);
      if (!id) return std::unexpected(id.error());
      tabs::Tab* tab = m.tab_entry(*id);
      if (tab == nullptr || !tab->webview) m.activate_tab(*id);
      else m.mark_inactive_if_tab(*id);
      // Taken before the load starts, so its "nav" and "loads" counts are a baseline that a later
      // load_state can be compared with.
      base::json before = tab_load_state(view, *id);
      agent_ui_notice(*id);
      // No result is taken from load_url_in_tab, so the length limit is tested here, where it can
      // still become an error; an address of exactly the limit passes.
      if (address->size() > tabs::kMaxOpenUrlBytes) return std::unexpected(std::string("The address was refused."));
      m.load_url_in_tab(*id, *address, tabs::NavTransition::Link);
      return before;
    }
    auto opened = m.open_url(*address, tabs::OpenDisposition::CurrentTab, tabs::NavTransition::Link);
    if (!opened) return std::unexpected(std::string("The address was refused."));
    return tab_load_state(view, *opened);
  }
  if (op == "back" || op == "forward" || op == "reload") {
    auto id = resolve_page_target(view, args);
    if (!id) return std::unexpected(id.error());
    // "back" answers with this earlier state, while "forward" and "reload" read the state again
    // after their call.
    base::json before = tab_load_state(view, *id);
    if (op == "back") {
      m.go_back(*id);
      return before;
    }
    if (op == "forward") m.go_forward(*id);
    else m.reload_tab(*id);
    return tab_load_state(view, *id);
  }
  // The remaining operations need only an existing tab that isn't private; its page may be
  // unloaded.
  auto id = resolve_agent_tab(view, args);
  if (!id) return std::unexpected(id.error());
  if (op == "close") {
    auto cleanup = args.find("task_cleanup");
    // A plain close applies none of the clean-up rules, so it closes pinned and visible tabs too.
    if (cleanup == args.end() || *cleanup != true) {
      m.close_tab(*id);
      return base::json{{"closed", *id}};
    }
    tabs::Tab* tab = m.tab_entry(*id);
    const std::optional<std::string> task = text_member(args, "_task_connection");
    const bool shown = !host_->headless() && host_->instance_visible() && m.active_tab == *id;
    // Clean-up closes a tab only for the task that opened it: one opened with "a7" goes when the
    // request carries "a7" and stays for "b2" or for no name at all. Testing the stored value
    // first keeps two absent names from matching. A tab the user adopted, pinned or has on screen
    // stays in any case.
    if (tab && tab->task_connection && task == tab->task_connection && !tab->user_adopted && !tab->pinned &&
        !shown) {
      m.close_tab(*id);
      return base::json{{"closed", *id}};
    }
    // Keeping the tab is a normal answer, not an error, so callers must look for "kept" rather
    // than "closed".
    return base::json{{"kept", *id}, {"reason", kKeptReason}};
  }
  if (op == "activate") {
    m.activate_tab(*id);
    agent_ui_notice(*id);
    if (foreground_allowed) host_->show_window_and_focus();
    return base::json{{"active", *id}};
  }
  if (op == "attach") {
    agent_ui_notice(*id);
    base::json record = tab_load_state(view, *id);
    const uint64_t instance = base::current_instance_id();
    record["instance"] = instance;
    record["instance_name"] = host_->instance_name(instance);
    return record;
  }
  base::json record = tab_load_state(view, *id);
  if (op == "action_state") record["tabs"] = list_tab_records(view);
  return record;
}

}  // namespace quorvel::agent
