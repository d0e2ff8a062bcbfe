// The main-thread executor of agent commands: the Stop check, then the command by its exact name, answered
// through its one-shot reply. Runs with the request's instance current.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/host.h"
#include "agent/requests.h"
#include "agent/service.h"
#include "agent/sessions.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::string_view kStoppedMessage = "Agent control was stopped by the user in the browser window.";

// The capability record of "status" for this platform.
base::json capabilities_json(const StatusFacts& facts);
// The whole "status" record for the current instance.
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
  bool agent_session_active();

 private:
  std::shared_ptr<AgentHost> host_;
  std::shared_ptr<ControlService> service_;
  RequestRegistry& registry_;
  std::mutex sessions_mutex_;
  std::map<uint64_t, SessionTable> sessions_;
  std::map<uint64_t, base::json> controllers_;
};

}  // namespace quorvel::agent
