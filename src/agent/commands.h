// The main-thread executor of agent commands: the Stop check, then the command by its exact name, answered
// through its one-shot reply; and the agent state the chrome shows (the status record, the agent's tab and
// its cursor, the chrome's "agent." commands, access and Stop). Runs with the request's instance current.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/host.h"
#include "agent/requests.h"
#include "agent/service.h"
#include "agent/sessions.h"
#include "agent/tab_records.h"
#include "base/json.h"

namespace quorvel::agent {

class ReplySlot;

inline constexpr std::string_view kStoppedMessage = "Agent control was stopped by the user in the browser window.";
inline constexpr std::string_view kDevtoolsRefusal =
    "This needs WebView2's DevTools protocol, which is only available on Windows.";
inline constexpr std::string_view kInstancesRefusedMessage =
    "Separate browser instances are not available in this browser; use the Personal instance.";

// The capability record of "status" for this platform, as a value and as its compact JSON text.
const base::json& capabilities_json(const StatusFacts& facts);
std::string_view capabilities_text(const StatusFacts& facts);
// The "report" answer for a tab: its report record, its search-result labels, or a note why there is
// neither, each with "gate".
base::json page_report_body(const AgentHost::ReportFacts& facts);
// The main-thread half of "status": the browser's facts and the window's record id, as the main-thread
// command answers them.
base::json status_facts_json(const StatusFacts& facts, const ControlService* service);
// The whole "status" record for the current instance from those facts; any thread, the instance current.
base::json agent_status_record(const base::json& facts, AgentHost& host, const RequestRegistry& registry);
// The same record as compact JSON text appended to `out` (the bytes its dump gives), with
// "timing": {"browser_ms"} when `browser_ms` is given.
void append_status_record(std::string& out, const base::json& facts, AgentHost& host,
                          const RequestRegistry& registry, std::optional<int64_t> browser_ms);
// Both halves on the calling thread.
base::json agent_status_record(AgentHost& host, const ControlService* service, const RequestRegistry& registry);

class AgentExecutor {
 public:
  AgentExecutor(std::shared_ptr<AgentHost> host, std::shared_ptr<ControlService> service,
                RequestRegistry& registry = request_registry());
  // Main thread, `instance` current.
  void run_agent_command(uint64_t instance, const std::string& op, base::json args, Reply reply);
  // As a CommandRunner for ui_call.
  CommandRunner runner();
  // The current instance's session list and latest controller record (null before the first).
  base::json sessions_json();
  base::json controller_snapshot();
  // An agent is at work in the current instance (always in agent mode).
  bool agent_session_active();
  // One of the current instance's sessions has a request running, whatever the mode.
  bool has_connected_session();

  // --- What the chrome shows. Main thread, the instance current. ---
  // The agent status of the current instance: null while assistant access is off. Any thread (the
  // "status" record reads it on the connection's thread).
  base::json agent_status();
  // The same as compact JSON text, with its "operations" and "controller" members apart. Any thread.
  AgentStatusText agent_status_text();
  void post_agent_status_message();
  // Makes `tab` the agent's tab, moving the cursor and telling the chrome when that changed anything.
  void agent_ui_notice(uint64_t tab);
  void set_agent_cursor(uint64_t tab, bool show);
  // A tab goes away: forgotten as the agent's tab, and the status posted.
  void post_agent_status(uint64_t tab);
  // One chrome command whose "cmd" begins with "agent."; false when it is dropped as not available.
  bool handle_agent_ui_command(const base::json& command);
  // Applies the instance's "assistant_access" and three-state "assistant_sensitive_access" settings.
  void apply_agent_access(bool access, std::optional<bool> sensitive_setting);
  // The Stop switch: every request of the instance cancelled, then control stopped for good.
  void cancel_thread_requests();
  // A closed instance's sessions and controller record go with it.
  void forget_instance(uint64_t instance);

 private:
  CommandResult run_tab_command(const std::string& op, const base::json& args, bool& handled);
  std::expected<uint64_t, std::string> resolve_page_target(TabView& view, const base::json& args);
  CommandResult session_begin(uint64_t instance, const base::json& args);
  // Keeps `value` as the instance's controller record once it is valid; a changed record is shown.
  CommandResult store_controller(uint64_t instance, const base::json& value);
  CommandResult instances_command(const base::json& args);
  void end_session(uint64_t instance, const std::string& op, const base::json& args);
  TabView tab_view(tabs::TabModel& model);
  // The page commands ("page", "evaluate", "screenshot", "screenshot_tile", "design", "report",
  // "native_click"); false for any other name. A handled command answers through `reply`, at once or from
  // a page callback.
  bool run_page_command(const std::string& op, const base::json& args, Reply& reply);
  // The commands that read a page's content for an agent: checked for sign-in fields first while
  // sensitive access is off.
  static bool reads_page_for_agent(const std::string& op, const base::json& args);
  // A page command once its tab has passed the access checks.
  // One bridge call in the tab's page; `install` sends the bridge along. A document without one (it
  // replaced the one the bridge went into) gets it and is asked again.
  void run_bridge_call(uint64_t tab, uint64_t nav, bool install, const std::string& call, std::string joined, bool split,
                       const std::shared_ptr<ReplySlot>& slot);
  void run_page_command_body(const std::string& op, const base::json& args, const std::shared_ptr<ReplySlot>& slot,
                             uint64_t tab);
  // Moves the agent's cursor in `tab` of `instance` to the point of a bridge answer's "cursor" record.
  void move_cursor(uint64_t instance, uint64_t tab, const base::json& at);
  // "native_keys": the strokes of `args` sent as trusted keys into `tab` when it is the one shown in front,
  // or its "text" put in by the engine's text input there.
  CommandResult native_keys_command(const base::json& args, bool shown, uint64_t tab);
  // The page target of a command outside the page commands' own path.
  std::expected<uint64_t, std::string> page_target(const base::json& args);
  void script_abort(const base::json& args, Reply reply);
  void screenshot_restore(const base::json& args, Reply reply);
  // Awaits `script` in the tab's page and answers its decoded result.
  void evaluate_in_tab(uint64_t tab, std::string script, std::function<void(CommandResult)> done);

  std::shared_ptr<AgentHost> host_;
  std::shared_ptr<ControlService> service_;
  RequestRegistry& registry_;
  std::mutex sessions_mutex_;
  std::map<uint64_t, SessionTable> sessions_;
  std::map<uint64_t, base::json> controllers_;
  // Per tab, the "nav" counter at its last successful bridge call: the bridge is sent again when it moved.
  std::map<uint64_t, uint64_t> bridge_installs_;
};

}  // namespace quorvel::agent
