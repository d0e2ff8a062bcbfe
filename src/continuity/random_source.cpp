#include "continuity/random_source.h"

#include "base/random.h"

namespace quorvel::continuity::detail {

bool fill_secure_random(std::span<uint8_t> out) { return base::fill_random(out).has_value(); }

}  // namespace quorvel::continuity::detail
