#include "agent/commands.h"

#include "base/instance.h"
#include "base/time.h"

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
  std::lock_guard lock(sessions_mutex_);
  return sessions_[base::current_instance_id()].any_busy();
}

void AgentExecutor::run_agent_command(uint64_t instance, const std::string& op, base::json args, Reply reply) {
  auto answer = [&](CommandResult r) { reply.send(std::move(r)); };
  auto unknown = [&] { answer(std::unexpected("Unknown command " + op + ".")); };
  if (op == "session.finish" || op == "session.disconnect") {
    if (args.is_object() && args.contains("connection") && args["connection"].is_string()) {
      std::lock_guard lock(sessions_mutex_);
      sessions_[instance].end(op, args["connection"].get<std::string>(), args, base::monotonic_ms());
    }
    answer(base::json::object());
    return;
  }
  if (op == "script_abort" || op == "screenshot_restore") {
    unknown();
    return;
  }
  if (!host_->assistant_access_enabled(instance) || host_->control_stopped(instance)) {
    answer(std::unexpected(std::string(kStoppedMessage)));
    return;
  }
  if (op == "status") {
    base::json record = agent_status_record(*host_, service_.get(), registry_);
    record["controller"] = controller_snapshot();
    answer(std::move(record));
  } else if (op == "session.begin") {
    const base::json identity_json = args.is_object() && args.contains("identity") ? args["identity"] : base::json();
    auto identity = identity_from_json(identity_json);
    if (!identity) {
      answer(std::unexpected(identity.error()));
      return;
    }
    BeginInput input{*identity, std::nullopt, args, std::nullopt};
    if (args.contains("controller") && !args["controller"].is_null()) {
      auto controller = controller_json(args["controller"]);
      if (!controller) {
        answer(std::unexpected(controller.error()));
        return;
      }
      input.controller = *controller;
    }
    std::lock_guard lock(sessions_mutex_);
    if (auto error = sessions_[instance].begin(input, base::monotonic_ms())) {
      answer(std::unexpected(*error));
      return;
    }
    if (input.controller) controllers_[instance] = *input.controller;
    const auto& table = sessions_[instance].sessions();
    std::optional<uint64_t> tab;
    for (const auto& s : table) {
      if (s.identity.connection == identity->connection) tab = s.tab;
    }
    answer(base::json{{"tab", tab ? base::json(*tab) : base::json(nullptr)}});
  } else if (op == "controller") {
    auto controller = controller_json(args);
    if (!controller) {
      answer(std::unexpected(controller.error()));
      return;
    }
    {
      std::lock_guard lock(sessions_mutex_);
      controllers_[instance] = *controller;
    }
    answer(*controller);
  } else if (op == "activity") {
    answer(base::json::object());
  } else {
    unknown();
  }
}

}  // namespace quorvel::agent
