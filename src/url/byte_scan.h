// Finding the bytes a URL component's copy has to look at, sixteen bytes at a time. Most bytes of a URL are
// copied as they are; the parser's byte tables say what to do with the others, and a ByteSet here finds
// them fast. A set may hold a few more bytes than its table marks (the copy passes over those), never fewer:
// covers() checks that at compile time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::url::detail {

// Sixteen bytes as one value: GCC and Clang compile its operations to SSE2 or NEON instructions.
using Bytes16 = signed char __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bit i set where lane i of a comparison result is set (all ones).
inline uint32_t lane_bits(Bytes16 m) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(m)));
#else
  uint64_t words[2];
  std::memcpy(words, &m, sizeof words);
  uint32_t bits = 0;
  for (int w = 0; w < 2; ++w) {
    uint64_t top = words[w] & 0x8080808080808080ull;
    if constexpr (std::endian::native == std::endian::big) top = std::byteswap(top);
    // Gathers the top bit of each byte into the highest byte, lane 0 lowest.
    bits |= static_cast<uint32_t>((top * 0x0002040810204081ull) >> 56) << (8 * w);
  }
  return bits;
#endif
}

// Every byte below kBelow, 0x7F and every byte above it (none of those when kBelow is 0), and kBytes.
template <int kBelow, char... kBytes>
struct ByteSet {
  static constexpr bool contains(unsigned char b) {
    return (kBelow > 0 && (b < kBelow || b >= 0x7F)) || ((b == static_cast<unsigned char>(kBytes)) || ...);
  }
  static Bytes16 match(Bytes16 v) {
    Bytes16 m{};
    // As signed bytes, everything from 0x80 up is negative, so one comparison takes the low and the high.
    if constexpr (kBelow > 0) m = (v < static_cast<signed char>(kBelow)) | (v == 0x7F);
    ((m |= (v == static_cast<signed char>(kBytes))), ...);
    return m;
  }
};

// The bytes a lower-case ASCII domain never holds: ASCII upper case, forbidden domain code points and
// non-ASCII bytes. Every byte that ends an authority or splits it ('@', ':') is one of them.
struct NotLowerDomainBytes {
  using Forbidden = ByteSet<0x21, '#', '%', '/', ':', '<', '>', '?', '@', '[', '\\', ']', '^', '|'>;
  static constexpr bool contains(unsigned char b) { return Forbidden::contains(b) || (b >= 'A' && b <= 'Z'); }
  static Bytes16 match(Bytes16 v) { return Forbidden::match(v) | ((v >= 'A') & (v <= 'Z')); }
};

// Whether `Set` holds every byte that `is_marked` says the copy must look at.
template <class Set, class Marked>
constexpr bool covers(Marked is_marked) {
  for (int b = 0; b < 256; ++b) {
    if (is_marked(static_cast<unsigned char>(b)) && !Set::contains(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

// Up to sixteen bytes of an input from p on: lane i + shift holds in[p + i].
struct Block16 {
  Bytes16 bytes;
  unsigned shift;
};

// Padding for inputs shorter than sixteen bytes; no set holds it.
inline constexpr char kPad = 'a';

[[gnu::always_inline]] inline Block16 load_block16(std::string_view in, size_t p) {
  const char* data = in.data();
  const size_t n = in.size();
  if (p + 16 <= n) return {load16(data + p), 0};
  if (n >= 16) return {load16(data + n - 16), static_cast<unsigned>(p - (n - 16))};  // the last sixteen
  char padded[16];
  std::memset(padded, kPad, sizeof padded);
  std::memcpy(padded, data + p, n - p);
  return {load16(padded), 0};
}

// Bit i set where the block's byte i (in[p + i]) is in `Set`.
template <class Set>
[[gnu::always_inline]] inline uint32_t set_bits(const Block16& block) {
  static_assert(!Set::contains(kPad));
  return lane_bits(Set::match(block.bytes)) >> block.shift;
}

// Bit i set where in[p + i] is in `Set`, for the up to sixteen bytes from p (p < in.size()).
template <class Set>
[[gnu::always_inline]] inline uint32_t set_bits16(std::string_view in, size_t p) {
  return set_bits<Set>(load_block16(in, p));
}

// Calls visit(i) for every index i from p on where in[i] is in `Set`, in order, until it returns false;
// returns that i, or in.size().
template <class Set, class Visit>
[[gnu::always_inline]] inline size_t scan(std::string_view in, size_t p, Visit&& visit) {
  for (; p < in.size(); p += 16) {
    for (uint32_t bits = set_bits16<Set>(in, p); bits != 0; bits &= bits - 1) {
      const size_t i = p + static_cast<size_t>(std::countr_zero(bits));
      if (!visit(i)) return i;
    }
  }
  return in.size();
}

// The first index from p on where in[i] is in `Set`, or in.size().
template <class Set>
[[gnu::always_inline]] inline size_t find_next(std::string_view in, size_t p) {
  return scan<Set>(in, p, [](size_t) { return false; });
}

}  // namespace quorvel::url::detail
