// What the chrome shows of the agent: the status record, the agent's tab with its cursor overlay, the
// chrome's "agent." commands, and assistant access with its Stop switch.
#include <algorithm>
#include <cstdio>
#include <string>

#include "agent/agent_state.h"
#include "agent/commands.h"
#include "app/agent_options.h"
#include "base/instance.h"
#include "base/json_text.h"
#include "tabs/model.h"

namespace quorvel::agent {

// Parsed from the text form, so the JSON and text records cannot drift apart.
base::json AgentExecutor::agent_status() {
  return base::json::parse(agent_status_text().record);
}

// Builds the record as text and also hands out its controller and operations parts, which
// append_status_record repeats at its own top level. With assistant access off the record is
// "null" and both parts stay empty.
AgentStatusText AgentExecutor::agent_status_text() {
  const uint64_t instance = base::current_instance_id();
  AgentStatusText text;
  std::string& out = text.record;
  if (!assistant_access_enabled(instance)) {
    out.append("null");
    return text;
  }
  const auto& options = app::agent_options();
  std::shared_ptr<const ConnectionRecord> connection = service_ ? service_->current_connection() : nullptr;
  auto tab = agent_selected_tab(instance);
  auto flag = [&](bool on) { out.append(on ? "true" : "false"); };
  auto number = [&](uint64_t n) { out.append(std::to_string(n)); };
  // Written member by member in sorted key order, as the compact dump of the same object.
  out.append("{\"activity_tab\":");
  if (tab) number(*tab);
  else out.append("null");
  out.append(",\"allow_sensitive\":");
  flag(allow_sensitive_effective(instance));
  out.append(",\"cdp_port\":");
  // The port belongs to the process options, so it is reported for instance 0 alone.
  if (instance == 0 && options.cdp_port) number(*options.cdp_port);
  else out.append("null");
  out.append(",\"control_port\":");
  if (connection) number(connection->port);
  else out.append("null");
  out.append(",\"controller\":");
  // An offset rather than a pointer, because the appends that follow may move the string's buffer.
  const std::size_t controller_at = out.size();
  base::append_compact(out, controller_snapshot());
  text.controller.assign(out, controller_at, out.size() - controller_at);
  out.append(",\"headless\":");
  flag(options.headless);
  out.append(",\"operations\":");
  const std::size_t operations_at = out.size();
  registry_.append_active_requests(out);
  text.operations.assign(out, operations_at, out.size() - operations_at);
  out.append(",\"separate_profile\":");
  // True for every instance but 0; for instance 0 it takes the agent option without main_profile.
  flag(instance != 0 || (options.agent && !options.main_profile));
  out.append(",\"sessions\":");
  base::append_compact(out, sessions_json());
  out.append(",\"stopped\":");
  flag(is_control_stopped(instance));
  out.push_back('}');
  return text;
}

void AgentExecutor::post_agent_status_message() {
  host_->post_to_chrome(base::json{{"type", "agent"}, {"agent", agent_status()}});
}

// A stopped instance gets "stop" even when show is true, so no later notice can bring the cursor
// back after Stop.
void AgentExecutor::set_agent_cursor(uint64_t tab, bool show) {
  const bool start = show && !is_control_stopped(base::current_instance_id());
  host_->cursor_call(tab, start ? "start" : "stop");
}

void AgentExecutor::agent_ui_notice(uint64_t tab) {
  // The swap hands back the old tab in one locked step. A repeated notice for the same tab ends
  // here, without a new message or cursor call.
  const std::optional<uint64_t> previous = exchange_agent_tab(base::current_instance_id(), tab);
  if (previous == tab) return;
  if (previous) set_agent_cursor(*previous, false);
  post_agent_status_message();
  set_agent_cursor(tab, true);
}

void AgentExecutor::post_agent_status(uint64_t tab) {
  const uint64_t instance = base::current_instance_id();
  // Forgotten before the early return below, so the state is cleared whether or not the chrome is
  // told.
  const bool was_agent_tab = forget_agent_tab(instance, tab);
  // The Personal instance tells the chrome only when its agent's tab went away.
  if (instance == 0 && !was_agent_tab) return;
  post_agent_status_message();
}

// Cancels what is running and then sets the stopped flag, which run_agent_command checks before it
// takes further work. The caller posts the new status.
void AgentExecutor::cancel_thread_requests() {
  registry_.cancel_instance_requests();
  mark_control_stopped(base::current_instance_id());
}

// True means the command was taken, even if it had nothing to do. With access off, stop, watch and
// cancel fall through to false, while agent.open_session works regardless of access.
bool AgentExecutor::handle_agent_ui_command(const base::json& command) {
  const uint64_t instance = base::current_instance_id();
  auto cmd_it = command.find("cmd");
  const std::string cmd = cmd_it != command.end() && cmd_it->is_string() ? cmd_it->get<std::string>() : "";
  const bool access = assistant_access_enabled(instance);
  tabs::TabModel* model = host_->tab_model();
  if (cmd == "agent.open_session") {
    auto connection = command.find("connection");
    if (connection == command.end() || !connection->is_string()) return true;
    // The identity is copied out under the lock, so the message to the chrome is posted after
    // sessions_mutex_ is released.
    std::optional<base::json> identity;
    {
      std::lock_guard lock(sessions_mutex_);
      for (const auto& s : sessions_[instance].sessions()) {
        if (s.identity.connection == connection->get<std::string>()) {
          identity = s.identity.to_json();
          break;
        }
      }
    }
    if (identity) host_->post_to_chrome(base::json{{"type", "session.open"}, {"identity", *identity}});
    return true;
  }
  if (cmd == "agent.stop" && access) {
    cancel_thread_requests();
    if (model) {
      for (uint64_t tab : model->ordered_tab_ids()) set_agent_cursor(tab, false);
    }
    post_agent_status_message();
    return true;
  }
  if (cmd == "agent.watch" && access && !is_control_stopped(instance)) {
    auto tab = agent_selected_tab(instance);
    // The remembered tab may be gone from the model, so it is looked up before it is activated.
    if (tab && model && model->tab_entry(*tab)) model->activate_tab(*tab);
    return true;
  }
  if (cmd == "agent.cancel" && access) {
    if (auto id = command.find("id"); id != command.end() && id->is_string()) {
      (void)registry_.cancel(id->get<std::string>());
    }
    post_agent_status_message();
    return true;
  }
  return false;
}

// Stores the sensitive setting first, then the access flag, and ends with a status post that shows
// both. Without a sensitive setting the process option decides.
void AgentExecutor::apply_agent_access(bool access, std::optional<bool> sensitive_setting) {
  const uint64_t instance = base::current_instance_id();
  const bool sensitive_before = allow_sensitive_effective(instance);
  set_sensitive_access(instance, sensitive_setting.value_or(app::agent_options().allow_sensitive));
  // Only a change from on to off cancels requests. The old value has to be read before the set,
  // since both reads look at the same folder flag.
  if (sensitive_before && !allow_sensitive_effective(instance)) {
    // Every instance on this folder loses its running requests.
    for (uint64_t id : instances_sharing_folder(instance)) {
      // The cancel takes no instance id, so the scope makes each sharing instance the current one
      // for its call.
      base::CurrentInstanceScope scope(id);
      registry_.cancel_instance_requests();
    }
  }
  set_assistant_access(instance, access);
  if (access) {
    // Turning access on does not undo Stop: a stopped instance leaves the control API unstarted.
    if (!is_control_stopped(instance) && service_) {
      if (auto started = service_->start_control_api(); !started) {
        std::fprintf(stderr, "assistant access: %s\n", started.error().c_str());
      }
    }
  } else {
    registry_.cancel_instance_requests();
    if (tabs::TabModel* model = host_->tab_model()) {
      for (uint64_t tab : model->ordered_tab_ids()) {
        set_agent_cursor(tab, false);
        // Clears the agent's tab when the loop reaches it. Instance 0 posts for that tab alone,
        // other instances for each open tab, so three tabs there give three messages before the
        // final one.
        post_agent_status(tab);
      }
    }
  }
  post_agent_status_message();
}

}  // namespace quorvel::agent
