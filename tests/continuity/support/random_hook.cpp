#include "support/random_hook.h"

#include <atomic>

#include "base/random.h"
#include "continuity/random_source.h"

namespace quorvel::continuity {

namespace {
std::atomic<testing::RandomSource> g_source{nullptr};
}  // namespace

void testing::set_random_source(RandomSource source) { g_source.store(source); }

bool detail::fill_secure_random(std::span<uint8_t> out) {
  if (auto source = g_source.load()) return source(out);
  return base::fill_random(out).has_value();
}

}  // namespace quorvel::continuity
