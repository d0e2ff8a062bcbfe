/*
 * Reduces the random source's result to success or failure, without error detail.
 */
#include "personal/sync_random.h"

#include "base/random.h"

namespace quorvel::personal::detail {

bool fill_sync_random(std::span<uint8_t> out) { return base::fill_random(out).has_value(); }

}  // namespace quorvel::personal::detail
