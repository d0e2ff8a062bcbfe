// SipHash (Aumasson and Bernstein, "SipHash: a fast short-input PRF", 2012), as a streaming hasher with
// the number of compression and finalisation rounds as parameters: SipHash-1-3 keys the program's stable
// page and construction keys; SipHash-2-4 is the paper's reference form. 64-bit output, little-endian
// words throughout, as the paper defines it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::base {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  explicit SipHasher(uint64_t k0 = 0, uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL), v3_(k1 ^ 0x7465646279746573ULL) {}

  SipHasher& write(const void* data, std::size_t size);
  SipHasher& write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  SipHasher& write_u8(uint8_t value) { return write(&value, 1); }
  // The value's eight bytes, least significant first.
  SipHasher& write_u64_le(uint64_t value);

  // The digest of everything written so far; the hasher is left as it was.
  uint64_t finish() const;

 private:
  static void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3);
  void compress(uint64_t m);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;        // bytes not yet forming a whole word, little-endian
  std::size_t tail_len_ = 0;  // 0..7
  uint64_t total_ = 0;        // bytes written
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// One-shot digests.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);
uint64_t siphash24(uint64_t k0, uint64_t k1, std::string_view bytes);

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace quorvel::base
