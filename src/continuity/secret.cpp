#include "continuity/secret.h"

#include <sodium.h>

namespace quorvel::continuity {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; a failure only means the portable code paths are used.
  static const int once = sodium_init();
  (void)once;
}

}  // namespace quorvel::continuity
