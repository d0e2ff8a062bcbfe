#include "continuity/secret.h"

#include <sodium.h>

namespace quorvel::continuity {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipe(std::string& s) {
  // Growing to the capacity never reallocates, so the whole buffer (short-string storage included) is
  // addressable and zeroed.
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

void wipe(std::vector<uint8_t>& v) {
  v.resize(v.capacity());
  wipe(v.data(), v.size());
  v.clear();
}

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; a failure only means the portable code paths are used.
  static const int once = sodium_init();
  (void)once;
}

}  // namespace quorvel::continuity
