#include "tabs/siphash.h"

#include <bit>

namespace quorvel::tabs {
namespace {

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::update_byte(uint8_t b) {
  tail_ |= static_cast<uint64_t>(b) << (8 * tail_len_);
  ++total_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void SipHash13::update(std::string_view bytes) {
  for (char c : bytes) update_byte(static_cast<uint8_t>(c));
}

uint64_t SipHash13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  uint64_t b = (total_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipHash13 h(k0, k1);
  h.update(bytes);
  return h.finish();
}

}  // namespace quorvel::tabs
