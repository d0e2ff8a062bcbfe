#include "chrome/text_limits.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvel::chrome {

bool chars_at_most(std::string_view text, std::size_t n) {
  // Fewer bytes than n + 1 can't hold more than n characters.
  if (text.size() <= n) return true;
  // A character starts at every byte that is not a continuation byte (10xxxxxx); count those eight
  // bytes at a time.
  std::size_t count = 0;
  std::size_t i = 0;
  const char* p = text.data();
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Bit 7 of each byte set where the byte is 10xxxxxx.
    uint64_t continuation = word & ~(word << 1) & 0x8080808080808080ULL;
    count += 8 - static_cast<std::size_t>(std::popcount(continuation));
    if (count > n) return false;
  }
  for (; i < text.size(); ++i)
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80 && ++count > n) return false;
  return true;
}

}  // namespace quorvel::chrome
