// SipHash-1-3 (one compression round, three finalisation rounds; Aumasson and Bernstein, "SipHash: a fast
// short-input PRF"), the keyed hash behind the stable icon and page keys. libsodium carries only the 2-4
// variant, so the few lines live here.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::tabs {

// Incremental form: feed bytes in any pieces, then take the 64-bit result once.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);
  void update(std::string_view bytes);
  void update_byte(uint8_t b);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  std::size_t tail_len_ = 0;
  uint64_t total_ = 0;
};

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace quorvel::tabs
