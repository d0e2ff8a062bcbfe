/*
 * Keeps the per-instance agent state and the per-folder sensitive flag in two process-wide maps,
 * each behind its own mutex. Reads and writes of the instance map go through with_state, which
 * holds the lock while its callback runs, so a read and the write that follows it are one step.
 * The sensitive functions first turn the instance id into a folder number, so instances on one
 * folder read and change the same flag.
 */
#include "agent/agent_state.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "app/folders.h"

namespace quorvel::agent {
namespace {

struct InstanceState {
  bool assistant_access = true;
  bool stopped = false;
  std::optional<uint64_t> agent_tab;
};

struct States {
  std::mutex mutex;
  std::map<uint64_t, InstanceState> instances;
  std::mutex sensitive_mutex;
  std::map<uint64_t, bool> sensitive;
};

// Never destroyed: connection threads may read it while the process ends.
States& states() {
  static States* s = new States;
  return *s;
}

// Indexing the map creates a default entry, so even a read of an unknown or forgotten instance
// inserts one. The mutex is not recursive: a callback must not call another function that takes
// it.
template <typename F>
auto with_state(uint64_t instance, F&& f) {
  States& s = states();
  std::lock_guard lock(s.mutex);
  return f(s.instances[instance]);
}

}  // namespace

bool assistant_access_enabled(uint64_t instance) {
  return with_state(instance, [](InstanceState& s) { return s.assistant_access; });
}

void set_assistant_access(uint64_t instance, bool on) {
  with_state(instance, [on](InstanceState& s) { s.assistant_access = on; });
}

bool is_control_stopped(uint64_t instance) {
  return with_state(instance, [](InstanceState& s) { return s.stopped; });
}

void mark_control_stopped(uint64_t instance) {
  with_state(instance, [](InstanceState& s) { s.stopped = true; });
}

std::optional<uint64_t> agent_selected_tab(uint64_t instance) {
  return with_state(instance, [](InstanceState& s) { return s.agent_tab; });
}

std::optional<uint64_t> exchange_agent_tab(uint64_t instance, uint64_t tab) {
  return with_state(instance, [tab](InstanceState& s) { return std::exchange(s.agent_tab, tab); });
}

bool forget_agent_tab(uint64_t instance, uint64_t tab) {
  return with_state(instance, [tab](InstanceState& s) {
    // An empty optional is unequal to any number, so tab 0 does not match "no tab".
    if (s.agent_tab != tab) return false;
    s.agent_tab.reset();
    return true;
  });
}

bool allow_sensitive_effective(uint64_t instance) {
  const uint64_t folder = app::instance_profile(instance);
  States& s = states();
  std::lock_guard lock(s.sensitive_mutex);
  auto it = s.sensitive.find(folder);
  return it != s.sensitive.end() && it->second;
}

void set_sensitive_access(uint64_t instance, bool on) {
  const uint64_t folder = app::instance_profile(instance);
  States& s = states();
  std::lock_guard lock(s.sensitive_mutex);
  s.sensitive[folder] = on;
}

std::vector<uint64_t> instances_sharing_folder(uint64_t instance) {
  std::vector<uint64_t> ids = app::instances_with_profile(app::instance_profile(instance));
  // The list may or may not hold the instance itself: {7, 3} for instance 3 becomes {7, 3, 3},
  // then {3, 7}.
  ids.push_back(instance);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void forget_instance_state(uint64_t instance) {
  States& s = states();
  std::lock_guard lock(s.mutex);
  s.instances.erase(instance);
}

}  // namespace quorvel::agent
