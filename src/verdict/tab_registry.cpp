#include "verdict/tab_registry.h"

#include <mutex>
#include <unordered_map>

namespace quorvel::verdict {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<TabId, JobTokenRef> tokens;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

JobTokenRef tab_registry_acquire(TabId tab) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A token only the registry still holds belongs to a job that has ended: forget it unmarked.
  std::erase_if(r.tokens, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto it = r.tokens.find(tab);
  if (it == r.tokens.end() && r.tokens.size() >= kMaxTabsWithJobs) return nullptr;
  auto token = std::make_shared<JobToken>();
  if (it != r.tokens.end()) {
    it->second->cancelled = true;
    it->second = token;
  } else {
    r.tokens.emplace(tab, token);
  }
  return token;
}

void tab_registry_cancel(TabId tab) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.tokens.find(tab);
  if (it == r.tokens.end()) return;
  it->second->cancelled = true;
  r.tokens.erase(it);
}

}  // namespace quorvel::verdict
