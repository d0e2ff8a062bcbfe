// Handing the allocator's free pages back to the system.
#pragma once

namespace quorvel::base {

// Returns the free memory of every malloc arena to the system (glibc keeps what a big piece of work freed
// resident in the arena of the thread that did it until that thread allocates again).
void give_back_free_memory();

}  // namespace quorvel::base
