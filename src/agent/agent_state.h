// The agent state of each browser instance: whether assistants may control it, whether the user stopped
// control in its window, the tab the agent works in, and sensitive page access per instance folder. Any
// thread; a missing entry reads as the defaults (access on, not stopped, no tab).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::agent {

bool assistant_access_enabled(uint64_t instance);
void set_assistant_access(uint64_t instance, bool on);
bool is_control_stopped(uint64_t instance);
// Stop only ever goes one way: it lasts as long as the instance's entry.
void mark_control_stopped(uint64_t instance);

std::optional<uint64_t> agent_selected_tab(uint64_t instance);
// Makes `tab` the agent's tab and gives the previous one.
std::optional<uint64_t> exchange_agent_tab(uint64_t instance, uint64_t tab);
// Forgets `tab` as the agent's tab; true when it was.
bool forget_agent_tab(uint64_t instance, uint64_t tab);

// Sensitive page access, kept per instance folder: the folder number the instances record for `instance`
// (its own id when none is recorded, so Personal is 0), shared by the instances of one folder. Absent is off.
bool allow_sensitive_effective(uint64_t instance);
void set_sensitive_access(uint64_t instance, bool on);
// The instances that share the folder of `instance`, itself included, in ascending order.
std::vector<uint64_t> instances_sharing_folder(uint64_t instance);

// An instance that closes starts from the defaults when it opens again.
void forget_instance_state(uint64_t instance);

}  // namespace quorvel::agent
