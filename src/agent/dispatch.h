// What happens to an authenticated request: the envelope ("_request_id", "_deadline_ms", "_session", ...),
// registration, the session round trips, the per-tab and viewport locks, the operation runner, and the
// answer envelope with its timing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/host.h"
#include "agent/requests.h"
#include "agent/service.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::string_view kViewportBusyMessage =
    "Responsive mode is busy with another resize request. Retry after it finishes.";
inline constexpr std::string_view kTabNumberMessage = "\"tab\" must be a tab number.";
inline constexpr std::string_view kTabBusyMessage =
    "This tab is busy with another agent request. Retry after it finishes, or use a different tab.";

bool is_discovery_request(std::string_view op, const base::json& body);
bool op_targets_tab(std::string_view op);
base::json default_controller();
// The identity of a client whose process could not be found.
base::json unidentified_identity();

// One lock per tab number, alive only while some operation holds it.
std::shared_ptr<std::mutex> tab_operation_lock(uint64_t tab);

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AgentHost> host, CommandRunner runner, RequestRegistry& registry = request_registry());

  // Writes exactly one answer (status 200) for the request.
  IoResult<bool> handle_control_request(AnswerSocket& answer, ControlRequest& request);
  // The answer envelope's value for the request, everything but the write (what the tests read).
  base::json answer_for(ControlRequest& request);

  // Runs one operation on this thread, reaching the main thread by round trips.
  CommandResult run_page_op(const std::string& op, base::json& args);
  CommandResult ui(std::string op, base::json args);
  // Posts a command that expects no answer; dropped when the loop has ended.
  void post_agent_command(std::string op, base::json args);

  // Who is at the other end of a connection without "_session" (the peer's process when it can be found).
  std::function<base::json(ControlRequest&)> peer_identity;

 private:
  std::shared_ptr<AgentHost> host_;
  CommandRunner runner_;
  RequestRegistry& registry_;
  std::mutex viewport_lock_;
};

}  // namespace quorvel::agent
