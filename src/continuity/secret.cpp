#include "continuity/secret.h"

#include <sodium.h>

namespace quorvel::continuity {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipe(std::string& s) {
  // The whole buffer up to the capacity (short-string storage included), without reallocating; the string
  // is left empty.
  s.resize_and_overwrite(s.capacity(), [](char* p, std::size_t n) {
    wipe(p, n);
    return std::size_t{0};
  });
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
