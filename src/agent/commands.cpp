#include "agent/instances_op.h"
#include "agent/commands.h"

#include "agent/agent_state.h"
#include "app/agent_options.h"
#include "base/instance.h"
#include "base/time.h"
#include "tabs/model.h"

namespace quorvel::agent {

namespace {

base::json build_capabilities(bool native_click) {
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
      {"native_click", native_click},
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

template <typename T>
base::json optional_json(const std::optional<T>& v) {
  return v ? base::json(*v) : base::json(nullptr);
}

}  // namespace

base::json capabilities_json(const StatusFacts& facts) {
  // Two possible records, built once: every "status" copies one.
  static const base::json with_click = build_capabilities(true);
  static const base::json without_click = build_capabilities(false);
  return !facts.headless && facts.native_click ? with_click : without_click;
}

base::json status_facts_json(const StatusFacts& facts, const ControlService* service) {
  std::shared_ptr<const ConnectionRecord> record = service ? service->current_connection() : nullptr;
  base::json out = base::json::object();
  out.emplace("active_tab", optional_json(facts.active_tab));
  out.emplace("active_title", optional_json(facts.active_title));
  out.emplace("active_url", optional_json(facts.active_url));
  out.emplace("agent_background", facts.agent_background);
  out.emplace("agent_profile", facts.agent_profile);
  out.emplace("allow_sensitive", facts.allow_sensitive);
  out.emplace("cdp_port", optional_json(facts.cdp_port));
  out.emplace("headless", facts.headless);
  out.emplace("instance_name", facts.instance_name);
  out.emplace("native_click", facts.native_click);
  out.emplace("session_active", facts.agent_session_active);
  out.emplace("sleep_after", facts.sleep_after_minutes);
  out.emplace("sleep_tabs", facts.sleep_tabs);
  out.emplace("tabs", facts.tab_count);
  out.emplace("window", record ? base::json(record->id) : base::json(nullptr));
  out.emplace("window_focused", facts.window_focused);
  out.emplace("window_visible", facts.window_visible);
  return out;
}

base::json agent_status_record(const base::json& facts, AgentHost& host, const RequestRegistry& registry) {
  auto fact = [&](const char* name) -> base::json {
    if (!facts.is_object()) return nullptr;
    auto it = facts.find(name);
    return it == facts.end() ? base::json(nullptr) : *it;
  };
  auto flag = [&](const char* name) {
    auto v = fact(name);
    return v.is_boolean() && v.get<bool>();
  };
  StatusFacts caps;
  caps.headless = flag("headless");
  caps.native_click = flag("native_click");
  const base::json sleep_after = fact("sleep_after");
  const int64_t minutes = sleep_after.is_number_integer() ? sleep_after.get<int64_t>() : 30;
  const bool known_minutes = minutes == 5 || minutes == 15 || minutes == 30 || minutes == 60;
  const base::json tabs = fact("tabs");
  const base::json name = fact("instance_name");
  const uint64_t instance = base::current_instance_id();
  const bool sleep_tabs = flag("sleep_tabs");

  base::json agent = host.agent_status_json();
  auto from_agent = [&](const char* name) -> base::json {
    if (!agent.is_object()) return nullptr;
    auto it = agent.find(name);
    return it == agent.end() ? base::json(nullptr) : *it;
  };
  base::json operations = agent.is_object() && agent.contains("operations") ? agent["operations"]
                                                                             : registry.active_requests_json();
  auto activity_tab = agent_selected_tab(instance);

  base::json record = base::json::object();
  record.emplace("active_tab", fact("active_tab"));
  record.emplace("active_title", fact("active_title"));
  record.emplace("active_url", fact("active_url"));
  record.emplace("activity_tab", optional_json(activity_tab));
  record.emplace("agent_background", flag("agent_background"));
  record.emplace("agent_profile", instance != 0 || flag("agent_profile"));
  record.emplace("allow_sensitive", flag("allow_sensitive"));
  record.emplace("app", "quorvel");
  record.emplace("capabilities", capabilities_json(caps));
  record.emplace("cdp_port", instance == 0 ? fact("cdp_port") : base::json(nullptr));
  record.emplace("controller", from_agent("controller"));
  record.emplace("instance", instance);
  record.emplace("instance_name", name.is_string() ? name : base::json("Personal"));
  record.emplace("native_input", false);
  record.emplace("operations", std::move(operations));
  base::json performance = base::json::object();
  performance.emplace("automatic_sleep_active", sleep_tabs && !flag("session_active"));
  performance.emplace("graphics", "engine_managed");
  performance.emplace("sleep_after_minutes", known_minutes ? minutes : 30);
  performance.emplace("sleep_tabs", sleep_tabs);
  record.emplace("performance", std::move(performance));
  record.emplace("tabs", tabs.is_number_integer() ? tabs : base::json(0));
  record.emplace("version", host.program_version());
  record.emplace("window", fact("window"));
  record.emplace("window_focused", flag("window_focused"));
  record.emplace("window_visible", !caps.headless && flag("window_visible"));
  record.emplace("agent", std::move(agent));
  return record;
}

base::json agent_status_record(AgentHost& host, const ControlService* service, const RequestRegistry& registry) {
  return agent_status_record(status_facts_json(host.status_facts(), service), host, registry);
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
    // Only what needs the main thread; the connection's thread builds the record from it.
    answer(status_facts_json(host_->status_facts(), service_.get()));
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
