// Handing the allocator's free memory back to the system.
#pragma once

#include <cstddef>

namespace quorvel::base {

// Allocations of this size or more get a mapping of their own, returned to the system when freed.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{1} << 20;

// Fixes glibc's threshold for own mappings at kOwnMappingBytes. Left to itself glibc raises the threshold to
// the size of each big block freed, so later page messages, snapshots and their copies (megabytes each) land
// in malloc arenas, which keep that memory resident after it is freed. Called once, at process start.
void map_big_allocations_alone();

// Returns the free memory of every malloc arena to the system (glibc keeps what a big piece of work freed
// resident in the arena of the thread that did it until that thread allocates again).
void give_back_free_memory();

}  // namespace quorvel::base
