/*
 * Keeps one instance id per thread that scopes overwrite and put back, so nested scopes must end
 * in reverse order.
 */
#include "base/instance.h"

namespace quorvel::base {
namespace {
thread_local uint64_t tl_current_instance = 0;
}

uint64_t current_instance_id() { return tl_current_instance; }

CurrentInstanceScope::CurrentInstanceScope(uint64_t instance) : previous_(tl_current_instance) {
  tl_current_instance = instance;
}
CurrentInstanceScope::~CurrentInstanceScope() { tl_current_instance = previous_; }

}  // namespace quorvel::base
