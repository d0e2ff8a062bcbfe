/*
 * Runs the assistant's commands for an instance and builds the status record. run_agent_command
 * lets session endings, script_abort and screenshot_restore through, refuses the rest while access
 * is off or control is stopped, then picks a handler by name, with page and tab commands tried
 * last. Status is made in two steps: status_facts_json gathers the values, and
 * append_status_record turns them into text together with the host's agent text. Sessions and
 * controllers are kept per instance under sessions_mutex_, which must be released before a status
 * post, because building that status takes it again.
 */
#include "agent/instances_op.h"
#include "agent/commands.h"

#include "agent/agent_state.h"
#include "app/agent_options.h"
#include "base/instance.h"
#include "base/json_text.h"
#include "base/time.h"
#include "tabs/model.h"

namespace quorvel::agent {

namespace {

// Only the two native flags vary; the other members are the same for every browser. A change here
// reaches both capabilities_json and capabilities_text, which build their records from it.
base::json build_capabilities(bool native_click, bool native_input) {
  return base::json{
      {"agent_idle_seconds", 300},
      {"agent_tab_unloading", false},
      {"async_evaluate", true},
      {"background_screenshot", true},
      {"browser_context", 1},
      {"builder_response_header_scope", "main_document"},
      {"builder_response_headers", true},
      {"device_emulation", true},
      // No developer-tools protocol is offered here ("devtools" always refuses), so none is advertised.
      {"devtools", false},
      {"full_page_screenshot", true},
      {"idle_tab_suspension", false},
      {"instance_context", 1},
      {"live_devtools_settings", true},
      {"mobile_user_agent", true},
      {"native_click", native_click},
      {"native_click_scope", "visible_page"},
      {"native_input", native_input},
      {"page_scripts", true},
      {"screenshot", true},
      {"site_data_clear", false},
      {"site_permissions", false},
      {"tab_mute", false},
      {"touch_emulation", false},
  };
}

// An empty value becomes null instead of being left out, so the member is present either way.
template <typename T>
base::json optional_json(const std::optional<T>& v) {
  return v ? base::json(*v) : base::json(nullptr);
}

}  // namespace

// The reference points at a static record and stays valid after the call. Headless matters only
// with native clicks: headless without them still gives the record with neither.
const base::json& capabilities_json(const StatusFacts& facts) {
  // Three possible records, built once: trusted clicks and keys in a headless browser's own display,
  // trusted clicks alone in a visible window, or neither.
  static const base::json with_input = build_capabilities(true, true);
  static const base::json with_click = build_capabilities(true, false);
  static const base::json without_click = build_capabilities(false, false);
  if (!facts.native_click) return without_click;
  return facts.headless ? with_input : with_click;
}

// The same choice as capabilities_json, kept as ready text so that a status answer does not dump
// the record again. The two selections have to stay alike.
std::string_view capabilities_text(const StatusFacts& facts) {
  static const std::string with_input = base::dump_compact(build_capabilities(true, true));
  static const std::string with_click = base::dump_compact(build_capabilities(true, false));
  static const std::string without_click = base::dump_compact(build_capabilities(false, false));
  if (!facts.native_click) return without_click;
  return facts.headless ? with_input : with_click;
}

// The member names are a contract with append_status_record, which looks them up by string: a name
// changed on one side alone would quietly read as null, false or a default there. The window is
// null without a service or a current connection.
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

// Appends to out without clearing it. Facts of the wrong shape do not fail: if facts is not an
// object or a member is missing, flags read as false, the tab count as 0, the name as "Personal",
// and the active tab, title and address as null.
void append_status_record(std::string& out, const base::json& facts, AgentHost& host,
                          const RequestRegistry& registry, std::optional<int64_t> browser_ms) {
  // fact returns a reference, so the null it falls back on has to outlive the call.
  static const base::json kNull;
  auto fact = [&](const char* name) -> const base::json& {
    if (!facts.is_object()) return kNull;
    auto it = facts.find(name);
    return it == facts.end() ? kNull : *it;
  };
  auto flag = [&](const char* name) {
    const base::json& v = fact(name);
    return v.is_boolean() && v.get<bool>();
  };
  auto boolean = [&](bool on) { out.append(on ? "true" : "false"); };
  StatusFacts caps;
  caps.headless = flag("headless");
  caps.native_click = flag("native_click");
  const base::json& sleep_after = fact("sleep_after");
  // Two fallbacks lead to 30: a value that is no integer, and an integer outside the four known
  // ones. So 15 stays 15, while 20 or "15" is reported as 30.
  const int64_t minutes = sleep_after.is_number_integer() ? sleep_after.get<int64_t>() : 30;
  const bool known_minutes = minutes == 5 || minutes == 15 || minutes == 30 || minutes == 60;
  const base::json& tabs = fact("tabs");
  const base::json& name = fact("instance_name");
  const uint64_t instance = base::current_instance_id();
  const bool sleep_tabs = flag("sleep_tabs");

  // Fetched once and used three times below: the whole record under "agent", and its controller
  // and operations parts again at the top level, so the copies agree within one answer.
  AgentStatusText agent = host.agent_status_text();
  std::string own_operations;
  // The operations part is empty when access is off, as the agent text stops at "null" then. The
  // registry is asked directly so that the top-level member still holds a value.
  if (agent.operations.empty()) registry.append_active_requests(own_operations);
  const std::string& operations = agent.operations.empty() ? own_operations : agent.operations;
  auto activity_tab = agent_selected_tab(instance);

  // Members in sorted key order: the bytes the compact dump of the same object would give.
  out.reserve(out.size() + 1024 + agent.record.size() + operations.size());
  out.append("{\"active_tab\":");
  base::append_compact(out, fact("active_tab"));
  out.append(",\"active_title\":");
  base::append_compact(out, fact("active_title"));
  out.append(",\"active_url\":");
  base::append_compact(out, fact("active_url"));
  out.append(",\"activity_tab\":");
  out.append(activity_tab ? std::to_string(*activity_tab) : "null");
  out.append(",\"agent\":");
  out.append(agent.record.empty() ? "null" : agent.record);
  out.append(",\"agent_background\":");
  boolean(flag("agent_background"));
  out.append(",\"agent_profile\":");
  // An instance other than 0 counts as an agent profile whatever the facts say.
  boolean(instance != 0 || flag("agent_profile"));
  out.append(",\"allow_sensitive\":");
  boolean(flag("allow_sensitive"));
  out.append(",\"app\":\"quorvel\",\"capabilities\":");
  out.append(capabilities_text(caps));
  out.append(",\"cdp_port\":");
  // Instance 0 alone reports the port, as in the agent's own record.
  base::append_compact(out, instance == 0 ? fact("cdp_port") : kNull);
  out.append(",\"controller\":");
  out.append(agent.controller.empty() ? "null" : agent.controller);
  out.append(",\"instance\":");
  out.append(std::to_string(instance));
  out.append(",\"instance_name\":");
  if (name.is_string()) base::append_compact(out, name);
  else out.append("\"Personal\"");
  out.append(",\"native_input\":");
  // The same condition under which capabilities_text picks the record with native input, so the
  // two members agree.
  boolean(caps.headless && caps.native_click);
  out.append(",\"operations\":");
  out.append(operations);
  out.append(",\"performance\":{\"automatic_sleep_active\":");
  // A busy session holds automatic sleep off while the sleep_tabs setting itself is still reported
  // as set.
  boolean(sleep_tabs && !flag("session_active"));
  out.append(",\"graphics\":\"engine_managed\",\"sleep_after_minutes\":");
  out.append(std::to_string(known_minutes ? minutes : 30));
  out.append(",\"sleep_tabs\":");
  boolean(sleep_tabs);
  out.append("},\"tabs\":");
  if (tabs.is_number_integer()) base::append_compact(out, tabs);
  else out.push_back('0');
  // Without a measured time the member is left out, not written as null. It sits between "tabs"
  // and "version" to keep the key order.
  if (browser_ms) {
    out.append(",\"timing\":{\"browser_ms\":");
    out.append(std::to_string(*browser_ms));
    out.push_back('}');
  }
  out.append(",\"version\":");
  base::append_compact_string(out, host.program_version());
  out.append(",\"window\":");
  base::append_compact(out, fact("window"));
  out.append(",\"window_focused\":");
  boolean(flag("window_focused"));
  out.append(",\"window_visible\":");
  // A headless browser is reported as not visible even when the facts say otherwise.
  boolean(!caps.headless && flag("window_visible"));
  out.push_back('}');
}

// Goes through the text form, so there is one place that decides the members. No time is passed,
// so this record has no "timing".
base::json agent_status_record(const base::json& facts, AgentHost& host, const RequestRegistry& registry) {
  std::string text;
  append_status_record(text, facts, host, registry, std::nullopt);
  return base::json::parse(text);
}

// Gathers the facts and builds the record in one call, for a caller that can do both on its own
// thread.
base::json agent_status_record(AgentHost& host, const ControlService* service, const RequestRegistry& registry) {
  return agent_status_record(status_facts_json(host.status_facts(), service), host, registry);
}

AgentExecutor::AgentExecutor(std::shared_ptr<AgentHost> host, std::shared_ptr<ControlService> service,
                             RequestRegistry& registry)
    : host_(std::move(host)), service_(std::move(service)), registry_(registry) {}

// The returned function holds a plain pointer to this executor, so the executor must outlive it.
CommandRunner AgentExecutor::runner() {
  return [this](uint64_t instance, const std::string& op, base::json args, Reply reply) {
    run_agent_command(instance, op, std::move(args), std::move(reply));
  };
}

// Indexing creates an empty session set for an instance that has none yet. The caller must not
// hold sessions_mutex_.
base::json AgentExecutor::sessions_json() {
  std::lock_guard lock(sessions_mutex_);
  return sessions_[base::current_instance_id()].sessions_json(base::monotonic_ms());
}

// Gives a copy, so the caller can use it after the lock is gone; null when the instance has no
// controller.
base::json AgentExecutor::controller_snapshot() {
  std::lock_guard lock(sessions_mutex_);
  auto it = controllers_.find(base::current_instance_id());
  return it == controllers_.end() ? base::json(nullptr) : it->second;
}

// The agent option makes every instance count as active. Without it, access must be on, control
// not stopped and a session busy; the first two are checked before sessions_mutex_ is taken.
bool AgentExecutor::agent_session_active() {
  if (app::agent_options().agent) return true;
  const uint64_t instance = base::current_instance_id();
  if (!assistant_access_enabled(instance) || is_control_stopped(instance)) return false;
  std::lock_guard lock(sessions_mutex_);
  return sessions_[instance].any_busy();
}

// Looks at the sessions alone: unlike agent_session_active, it ignores the agent option, access
// and Stop.
bool AgentExecutor::has_connected_session() {
  std::lock_guard lock(sessions_mutex_);
  return sessions_[base::current_instance_id()].any_busy();
}

// Gives back the controller as controller_json read it, not the raw value. A value that cannot be
// read leaves the stored one untouched.
CommandResult AgentExecutor::store_controller(uint64_t instance, const base::json& value) {
  auto controller = controller_json(value);
  if (!controller) return std::unexpected(controller.error());
  bool changed = false;
  {
    std::lock_guard lock(sessions_mutex_);
    // try_emplace does not replace an existing entry, so the old value is still there to compare
    // with. The assignment has to come after that comparison, or no change would ever be seen.
    auto [it, inserted] = controllers_.try_emplace(instance, *controller);
    changed = inserted || it->second != *controller;
    it->second = *controller;
  }
  // A record equal to the one kept changes nothing the chrome shows.
  if (changed) {
    post_agent_status_message();
    tabs::TabModel* model = host_->tab_model();
    // An instance whose agent has no tab yet gets the active one, which also starts the cursor
    // there. A tab already chosen is kept.
    if (!agent_selected_tab(instance) && model && model->active_tab) agent_ui_notice(*model->active_tab);
  }
  return std::move(*controller);
}

// Drops the executor's own records only; the access, stop and tab state is held elsewhere and goes
// with forget_instance_state.
void AgentExecutor::forget_instance(uint64_t instance) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(instance);
  controllers_.erase(instance);
}

// The sensitive setting is read when the view is made and does not follow later changes, so a view
// should serve one command and not be kept.
TabView AgentExecutor::tab_view(tabs::TabModel& model) {
  return TabView{*host_, model, allow_sensitive_effective(base::current_instance_id())};
}

// Without a string "connection" no session is ended, but the status is still posted. The op is
// passed on because finish and disconnect share this path.
void AgentExecutor::end_session(uint64_t instance, const std::string& op, const base::json& args) {
  if (args.is_object() && args.contains("connection") && args["connection"].is_string()) {
    std::lock_guard lock(sessions_mutex_);
    sessions_[instance].end(op, args["connection"].get<std::string>(), args, base::monotonic_ms());
  }
  post_agent_status_message();
}

// Works in order: pick the tab, take over ownership, check the identity, store the controller,
// begin the session. Nothing is rolled back, so a begin that fails at the last step leaves the new
// controller in place.
CommandResult AgentExecutor::session_begin(uint64_t instance, const base::json& args) {
  // The tab: "tab" when it is a tab number, else the active tab; not checked here.
  std::optional<uint64_t> tab;
  tabs::TabModel* model = host_->tab_model();
  // The sign is checked because -1 read as unsigned would become a huge tab number. A tab of -1 or
  // "3" falls back to the active tab, and with no model or active tab it stays empty.
  if (auto it = args.find("tab"); it != args.end() && it->is_number_integer() &&
                                  (it->is_number_unsigned() || it->get<int64_t>() >= 0)) {
    tab = it->get<uint64_t>();
  } else if (model && model->active_tab) {
    tab = *model->active_tab;
  }
  // A session that begins on another task's tab, or in another task's instance, takes them over for good,
  // even when it fails below.
  std::optional<std::string> task;
  // The later key wins: when both hold strings, "task_connection" replaces "_task_connection".
  for (const char* key : {"_task_connection", "task_connection"}) {
    if (auto it = args.find(key); it != args.end() && it->is_string()) task = it->get<std::string>();
  }
  host_->release_foreign_ownership(tab, task);
  if (model && tab) {
    // A tab owned by task A is left alone when A begins on it. It is marked adopted when B begins,
    // and also when no task is given, since an empty optional differs from a set one.
    if (tabs::Tab* t = model->tab_entry(*tab); t && t->task_connection && t->task_connection != task) {
      t->user_adopted = true;
    }
  }
  const base::json identity_json = args.contains("identity") ? args["identity"] : base::json();
  auto identity = identity_from_json(identity_json);
  if (!identity) return std::unexpected(identity.error());
  if (auto error = validate_identity(*identity)) return std::unexpected(*error);
  BeginInput input{*identity, std::nullopt, args, tab};
  // A null controller counts as absent and leaves the stored one as it was.
  if (args.contains("controller") && !args["controller"].is_null()) {
    // store_controller locks sessions_mutex_ itself, so it has to run before the block below takes
    // that lock.
    auto controller = store_controller(instance, args["controller"]);
    if (!controller) return std::unexpected(controller.error());
    input.controller = std::move(*controller);
  }
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto error = sessions_[instance].begin(input, base::monotonic_ms())) return std::unexpected(*error);
  }
  post_agent_status_message();
  return base::json{{"tab", tab ? base::json(*tab) : base::json(nullptr)}};
}

// Describes instance 0 whichever instance asks. A missing action, or one that is not a string, is
// treated as "list"; any other string is refused.
CommandResult AgentExecutor::instances_command(const base::json& args) {
  auto action = args.find("action");
  if (action != args.end() && action->is_string() && *action != "list") {
    return std::unexpected(std::string(kInstancesRefusedMessage));
  }
  std::shared_ptr<const ConnectionRecord> main = service_ ? service_->main_connection() : nullptr;
  const bool controlled = assistant_access_enabled(0) && !is_control_stopped(0);
  // Stop outranks the access flag: a stopped instance reads "stopped" whether access is on or off.
  const char* state = is_control_stopped(0) ? "stopped" : assistant_access_enabled(0) ? "enabled" : "disabled";
  // controller_snapshot reads the current instance, so the scope must be in force before the
  // record is built.
  base::CurrentInstanceScope personal(0);
  const auto& options = app::agent_options();
  return base::json{
      {"host", main ? base::json(main->id) : base::json(nullptr)},
      {"items",
       base::json::array({{{"control_state", state},
                           {"controlled", controlled},
                           {"controller", controller_snapshot()},
                           {"id", 0},
                           {"name", host_->instance_name(0)},
                           {"selected", true},
                           {"separate_logins", options.agent && !options.main_profile},
                           {"window", controlled && main ? base::json(main->id) : base::json(nullptr)}}})},
  };
}

// Each path answers once or hands the reply to a handler that does. The answer helper refers to
// the local reply, so it must not be used after that reply has been moved away.
void AgentExecutor::run_agent_command(uint64_t instance, const std::string& op, base::json args, Reply reply) {
  // The handlers look members up by name, so anything but an object is replaced by an empty one
  // and reads as no arguments.
  if (!args.is_object()) args = base::json::object();
  auto answer = [&](CommandResult r) { reply.send(std::move(r)); };
  auto unknown = [&] { answer(std::unexpected("Unknown command " + op + ".")); };
  // These commands come before the access check so that a client can still end its session or undo
  // its work after Stop or with access off.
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
    answer(store_controller(instance, args));
  } else if (op == "viewport") {
    tabs::TabModel* model = host_->tab_model();
    if (model == nullptr) {
      answer(std::unexpected(std::string("No tab is open. Open one first.")));
      return;
    }
    TabView view = tab_view(*model);
    auto id = resolve_agent_tab(view, args);
    if (!id) {
      answer(std::unexpected(id.error()));
      return;
    }
    // Answered once the frame is laid out, which a visible browser's chrome reports later.
    auto pending = std::make_shared<Reply>(std::move(reply));
    // The callback can run after this function has returned, so it shares ownership of the moved
    // reply and does not refer to anything local.
    host_->emulate_device(*id, args, [pending](std::expected<base::json, std::string> r) { pending->send(std::move(r)); });
  } else if (op == "activity") {
    post_agent_status_message();
    answer(base::json::object());
  } else if (op == "instances") {
    // run_instances_op gets the first try; an empty result means it did not take the command, and
    // the plain listing answers instead.
    if (auto handled = run_instances_op(args)) answer(std::move(*handled));
    else answer(instances_command(args));
  } else if (run_page_command(op, args, reply)) {
    return;
  } else {
    // The flag tells a tab command that failed from a name nobody knows. The first sends its own
    // error, the second the unknown-command message.
    bool handled = false;
    CommandResult result = run_tab_command(op, args, handled);
    if (handled) answer(std::move(result));
    else unknown();
  }
}

}  // namespace quorvel::agent
