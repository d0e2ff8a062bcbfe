#include "agent/instances_op.h"
#include "agent/commands.h"

#include "agent/agent_state.h"
#include "app/agent_options.h"
#include "base/instance.h"
#include "base/time.h"
#include "tabs/model.h"

namespace quorvel::agent {

base::json capabilities_json(const StatusFacts& facts) {
  return base::json{
      {"agent_idle_seconds", 300},
      {"agent_tab_unloading", false},
      {"async_evaluate", true},
      {"background_screenshot", true},
      {"browser_context", 1},
      {"builder_response_header_scope", "main_document"},
      {"builder_response_headers", true},
      {"device_emulation", false},
      // No developer-tools protocol is offered here ("devtools" always refuses), so none is advertised.
      {"devtools", false},
      {"full_page_screenshot", true},
      {"idle_tab_suspension", false},
      {"instance_context", 1},
      {"live_devtools_settings", true},
      {"mobile_user_agent", true},
      {"native_click", !facts.headless && facts.native_click},
      {"native_click_scope", "visible_page"},
      {"native_input", false},
      {"page_scripts", true},
      {"screenshot", true},
      {"site_data_clear", false},
      {"site_permissions", false},
      {"tab_mute", false},
      {"touch_emulation", false},
  };
}

base::json agent_status_record(AgentHost& host, const ControlService* service, const RequestRegistry& registry) {
  const StatusFacts facts = host.status_facts();
  auto opt = [](const auto& v) { return v ? base::json(*v) : base::json(nullptr); };
  const int64_t minutes = facts.sleep_after_minutes;
  const bool known_minutes = minutes == 5 || minutes == 15 || minutes == 30 || minutes == 60;
  std::shared_ptr<const ConnectionRecord> record = service ? service->current_connection() : nullptr;
  const uint64_t instance = base::current_instance_id();
  return base::json{
      {"active_tab", opt(facts.active_tab)},
      {"active_title", opt(facts.active_title)},
      {"active_url", opt(facts.active_url)},
      {"activity_tab", nullptr},
      {"agent", host.agent_status_json()},
      {"agent_background", facts.agent_background},
      {"agent_profile", instance != 0 || facts.agent_profile},
      {"allow_sensitive", facts.allow_sensitive},
      {"app", "quorvel"},
      {"capabilities", capabilities_json(facts)},
      {"cdp_port", instance == 0 ? opt(facts.cdp_port) : base::json(nullptr)},
      {"controller", nullptr},
      {"instance", instance},
      {"instance_name", facts.instance_name},
      {"native_input", false},
      {"operations", registry.active_requests_json()},
      {"performance",
       {{"automatic_sleep_active", facts.sleep_tabs && !facts.agent_session_active},
        {"graphics", "engine_managed"},
        {"sleep_after_minutes", known_minutes ? minutes : 30},
        {"sleep_tabs", facts.sleep_tabs}}},
      {"tabs", facts.tab_count},
      {"version", host.program_version()},
      {"window", record ? base::json(record->id) : base::json(nullptr)},
      {"window_focused", facts.window_focused},
      {"window_visible", !facts.headless && facts.window_visible},
  };
}

AgentExecutor::AgentExecutor(std::shared_ptr<AgentHost> host, std::shared_ptr<ControlService> service,
                             RequestRegistry& registry)
    : host_(std::move(host)), service_(std::move(service)), registry_(registry) {}

CommandRunner AgentExecutor::runner() {
  return [this](uint64_t instance, const std::string& op, base::json args, Reply reply) {
    run_agent_command(instance, op, std::move(args), std::move(reply));
  };
}

base::json AgentExecutor::sessions_json() {
  std::lock_guard lock(sessions_mutex_);
  return sessions_[base::current_instance_id()].sessions_json(base::monotonic_ms());
}

base::json AgentExecutor::controller_snapshot() {
  std::lock_guard lock(sessions_mutex_);
  auto it = controllers_.find(base::current_instance_id());
  return it == controllers_.end() ? base::json(nullptr) : it->second;
}

bool AgentExecutor::agent_session_active() {
  if (app::agent_options().agent) return true;
  const uint64_t instance = base::current_instance_id();
  if (!assistant_access_enabled(instance) || is_control_stopped(instance)) return false;
  std::lock_guard lock(sessions_mutex_);
  return sessions_[instance].any_busy();
}

TabView AgentExecutor::tab_view(tabs::TabModel& model) {
  return TabView{*host_, model, allow_sensitive_effective(base::current_instance_id())};
}

void AgentExecutor::end_session(uint64_t instance, const std::string& op, const base::json& args) {
  if (args.is_object() && args.contains("connection") && args["connection"].is_string()) {
    std::lock_guard lock(sessions_mutex_);
    sessions_[instance].end(op, args["connection"].get<std::string>(), args, base::monotonic_ms());
  }
  post_agent_status_message();
}

CommandResult AgentExecutor::session_begin(uint64_t instance, const base::json& args) {
  // The tab: "tab" when it is a tab number, else the active tab; not checked here.
  std::optional<uint64_t> tab;
  tabs::TabModel* model = host_->tab_model();
  if (auto it = args.find("tab"); it != args.end() && it->is_number_integer() &&
                                  (it->is_number_unsigned() || it->get<int64_t>() >= 0)) {
    tab = it->get<uint64_t>();
  } else if (model && model->active_tab) {
    tab = *model->active_tab;
  }
  // A session that begins on another task's tab takes the tab over for good, even when it fails below.
  std::optional<std::string> task;
  for (const char* key : {"_task_connection", "task_connection"}) {
    if (auto it = args.find(key); it != args.end() && it->is_string()) task = it->get<std::string>();
  }
  if (model && tab) {
    if (tabs::Tab* t = model->tab_entry(*tab); t && t->task_connection && t->task_connection != task) {
      t->user_adopted = true;
    }
  }
  const base::json identity_json = args.contains("identity") ? args["identity"] : base::json();
  auto identity = identity_from_json(identity_json);
  if (!identity) return std::unexpected(identity.error());
  BeginInput input{*identity, std::nullopt, args, tab};
  if (args.contains("controller") && !args["controller"].is_null()) {
    auto controller = controller_json(args["controller"]);
    if (!controller) return std::unexpected(controller.error());
    input.controller = *controller;
  }
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto error = sessions_[instance].begin(input, base::monotonic_ms())) return std::unexpected(*error);
    if (input.controller) controllers_[instance] = *input.controller;
  }
  post_agent_status_message();
  return base::json{{"tab", tab ? base::json(*tab) : base::json(nullptr)}};
}

CommandResult AgentExecutor::instances_command(const base::json& args) {
  auto action = args.find("action");
  if (action != args.end() && action->is_string() && *action != "list") {
    return std::unexpected(std::string(kInstancesRefusedMessage));
  }
  std::shared_ptr<const ConnectionRecord> main = service_ ? service_->main_connection() : nullptr;
  const bool controlled = assistant_access_enabled(0) && !is_control_stopped(0);
  const char* state = is_control_stopped(0) ? "stopped" : assistant_access_enabled(0) ? "enabled" : "disabled";
  base::CurrentInstanceScope personal(0);
  const auto& options = app::agent_options();
  return base::json{
      {"host", main ? base::json(main->id) : base::json(nullptr)},
      {"items",
       base::json::array({{{"control_state", state},
                           {"controlled", controlled},
                           {"controller", controller_snapshot()},
                           {"id", 0},
                           {"name", "Personal"},
                           {"selected", true},
                           {"separate_logins", options.agent && !options.main_profile},
                           {"window", controlled && main ? base::json(main->id) : base::json(nullptr)}}})},
  };
}

void AgentExecutor::run_agent_command(uint64_t instance, const std::string& op, base::json args, Reply reply) {
  if (!args.is_object()) args = base::json::object();
  auto answer = [&](CommandResult r) { reply.send(std::move(r)); };
  auto unknown = [&] { answer(std::unexpected("Unknown command " + op + ".")); };
  if (op == "session.finish" || op == "session.disconnect") {
    end_session(instance, op, args);
    answer(base::json::object());
    return;
  }
  if (op == "script_abort") {
    script_abort(args, std::move(reply));
    return;
  }
  if (op == "screenshot_restore") {
    screenshot_restore(args, std::move(reply));
    return;
  }
  if (!host_->assistant_access_enabled(instance) || host_->control_stopped(instance)) {
    answer(std::unexpected(std::string(kStoppedMessage)));
    return;
  }
  if (op == "status") {
    base::json record = agent_status_record(*host_, service_.get(), registry_);
    record["agent"] = agent_status();
    record["controller"] = controller_snapshot();
    record["activity_tab"] = agent_selected_tab(instance) ? base::json(*agent_selected_tab(instance))
                                                          : base::json(nullptr);
    answer(std::move(record));
  } else if (op == "session.begin") {
    answer(session_begin(instance, args));
  } else if (op == "controller") {
    auto controller = controller_json(args);
    if (!controller) {
      answer(std::unexpected(controller.error()));
      return;
    }
    bool changed = false;
    {
      std::lock_guard lock(sessions_mutex_);
      auto [it, inserted] = controllers_.try_emplace(instance, *controller);
      changed = inserted || it->second != *controller;
      it->second = *controller;
    }
    if (changed) {
      post_agent_status_message();
      tabs::TabModel* model = host_->tab_model();
      if (!agent_selected_tab(instance) && model && model->active_tab) agent_ui_notice(*model->active_tab);
    }
    answer(*controller);
  } else if (op == "activity") {
    post_agent_status_message();
    answer(base::json::object());
  } else if (op == "instances") {
    if (auto handled = run_instances_op(args)) answer(std::move(*handled));
    else answer(instances_command(args));
  } else if (run_page_command(op, args, reply)) {
    return;
  } else {
    bool handled = false;
    CommandResult result = run_tab_command(op, args, handled);
    if (handled) answer(std::move(result));
    else unknown();
  }
}

}  // namespace quorvel::agent
