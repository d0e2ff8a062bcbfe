// What every wiring asks of the agent control service: whether a session holds the browser, its state for
// the chrome, tabs loading and closing, assistant access, and each instance's control. The agent's wiring
// (shell/agent) owns the service and answers these, so the other wirings need not include it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// What the rest of the shell asks of the agent, for the current instance; before `install_agent` each answers
// as a browser without one would.
bool agent_session_active(BrowserContext& ctx);
// An agent session works in `tab` of the current instance now: it is the agent's tab, or a request runs on it.
bool agent_works_in_tab(BrowserContext& ctx, uint64_t tab);
// An agent session of the current instance has a request running (agent mode alone does not count).
bool agent_session_connected(BrowserContext& ctx);
// The "agent" member of the chrome's state: null while assistant access is off.
base::json agent_status_for_chrome(BrowserContext& ctx);
// A tab's page finished loading: its new document gets the agent cursor when it is the agent's tab.
void agent_page_loaded(BrowserContext& ctx, uint64_t tab);
// A tab of the current instance is closing.
void agent_tab_closing(BrowserContext& ctx, uint64_t tab);
// Applies the current instance's assistant access settings (at start and after they change).
void apply_agent_access(BrowserContext& ctx);

// The agent facts of one instance that the instances summary shows.
struct InstanceAgentFacts {
  bool access = false;
  bool stopped = false;
  base::json controller;                  // null when no agent reported one
  std::optional<std::string> connection;  // the record id of the instance's control connection
};
InstanceAgentFacts instance_agent_facts(uint64_t instance);
// The current instance's control connection: made when missing; the service's refusal otherwise.
std::expected<std::string, std::string> start_instance_control(BrowserContext& ctx);
// An instance closes: its in-flight requests are cancelled, its control stops, and its connection record
// and per-instance agent rows go.
void stop_instance_control(uint64_t instance);
void forget_instance_agent(uint64_t instance);

// The service's "instances" operation, answered by the instances' wiring.
void set_instances_op(BrowserContext& ctx,
                      std::function<std::expected<base::json, std::string>(BrowserContext&, const base::json&)> op);

}  // namespace quorvel::shell
