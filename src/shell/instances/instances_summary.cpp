// The summary of every browser instance that the chrome's instance bar and the agents read.
#include "app/agent_options.h"
#include "instances/instances_file.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"

namespace quorvel::shell {

// Deletion is tested before closure, so a row marked both deleting and closed shows under
// "deleting" alone, and one whose deletion is done but still sits in the table shows nowhere. Rows
// that pass both tests are the open ones, and the agent facts are read for them.
base::json instances_summary_json(const BrowserContext& ctx) {
  base::json items = base::json::array();
  base::json closed = base::json::array();
  base::json deleting = base::json::array();
  const auto& options = app::agent_options();
  for (const auto& [id, entry] : ctx.instances) {
    if (entry.deleting) {
      if (!entry.deletion_done) deleting.push_back({{"id", id}, {"name", entry.name}});
      continue;
    }
    if (entry.closed) {
      closed.push_back({{"id", id}, {"name", entry.name}});
      continue;
    }
    const InstanceAgentFacts facts = instance_agent_facts(id);
    // A stop outweighs granted access: with access true and stopped true, control_state is
    // "stopped", controlled is false and window is null even if a connection exists.
    const bool controlled = facts.access && !facts.stopped;
    items.push_back({
        {"control_state", facts.stopped ? "stopped" : facts.access ? "enabled" : "disabled"},
        {"controlled", controlled},
        {"controller", facts.controller},
        {"id", id},
        {"name", entry.name},
        {"selected", id == ctx.visible_instance},
        {"separate_logins", id != 0 || (options.agent && !options.main_profile)},
        {"window", controlled && facts.connection ? base::json(*facts.connection) : base::json(nullptr)},
    });
  }
  // "host" gives the connection of instance 0 whether or not it is controlled, unlike "window"
  // above.
  const InstanceAgentFacts personal = instance_agent_facts(0);
  return base::json{
      {"active", ctx.visible_instance},
      {"closed", std::move(closed)},
      {"deleting", std::move(deleting)},
      {"host", personal.connection ? base::json(*personal.connection) : base::json(nullptr)},
      {"items", std::move(items)},
      {"limit", instances::kMaxOpenInstances},
      {"supported", app::isolated_profiles_supported()},
  };
}

}  // namespace quorvel::shell
