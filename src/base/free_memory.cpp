#include "base/free_memory.h"

#include <malloc.h>

namespace quorvel::base {

void give_back_free_memory() { malloc_trim(0); }

}  // namespace quorvel::base
