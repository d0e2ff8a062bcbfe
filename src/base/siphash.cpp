#include "base/siphash.h"

#include <bit>

namespace quorvel::base {

template <int C, int D>
void SipHasher<C, D>::round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

template <int C, int D>
void SipHasher<C, D>::compress(uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  // Fill the pending word first.
  while (size > 0 && tail_len_ != 0) {
    tail_ |= uint64_t{*p++} << (8 * tail_len_);
    --size;
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  for (; size >= 8; size -= 8, p += 8) {
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= uint64_t{p[i]} << (8 * i);
    compress(m);
  }
  for (; size > 0; --size) tail_ |= uint64_t{*p++} << (8 * tail_len_++);
  return *this;
}

template <int C, int D>
SipHasher<C, D>& SipHasher<C, D>::write_u64_le(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return write(bytes, 8);
}

template <int C, int D>
uint64_t SipHasher<C, D>::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  uint64_t b = (total_ << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) { return SipHasher13(k0, k1).write(bytes).finish(); }
uint64_t siphash24(uint64_t k0, uint64_t k1, std::string_view bytes) { return SipHasher24(k0, k1).write(bytes).finish(); }

}  // namespace quorvel::base
