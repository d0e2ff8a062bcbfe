/*
 * Fills a span with random bytes from an atomically stored test source, or from the base library
 * when none is set, reporting failure as false.
 */
#include "support/sync_random_hook.h"

#include <atomic>

#include "base/random.h"
#include "personal/sync_random.h"

namespace quorvel::personal {

namespace {
std::atomic<testing::SyncRandomSource> g_source{nullptr};
}

void testing::set_sync_random_source(SyncRandomSource source) { g_source.store(source); }

bool detail::fill_sync_random(std::span<uint8_t> out) {
  if (auto source = g_source.load()) return source(out);
  return base::fill_random(out).has_value();
}

}  // namespace quorvel::personal
