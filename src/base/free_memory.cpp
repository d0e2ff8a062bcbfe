#include "base/free_memory.h"

#include <malloc.h>

namespace quorvel::base {

void map_big_allocations_alone() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes)); }

void give_back_free_memory() { malloc_trim(0); }

}  // namespace quorvel::base
