// SipHash checked against digests made elsewhere: SipHash-1-3 against CPython's string hash (SipHash-1-3
// with both keys zero under PYTHONHASHSEED=0), SipHash-2-4 against libsodium's crypto_shorthash with the
// paper's key 00..0f; streaming in pieces must give the one-shot digest.
#include "base/siphash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace quorvel::base {
namespace {

std::string counting(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, OneThreeMatchesDigestsMadeElsewhere) {
  // PYTHONHASHSEED=0 python3 -c "print(hash(b'...') & 0xffffffffffffffff)"
  const std::pair<std::string, uint64_t> cases[] = {
      {"a", 4644417185603328019ULL},
      {"abc", 13851880170939887858ULL},
      {counting(15), 17514137373579004394ULL},
      {counting(64), 8493894268803903686ULL},
      {"hello world, sip", 9205561944928621252ULL},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(siphash13(0, 0, bytes), want) << bytes.size();
}

TEST(SipHash, TwoFourMatchesLibsodiumAtEveryLength) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_shorthash_siphash24_KEYBYTES];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
  uint64_t k0 = 0, k1 = 0;
  for (int i = 0; i < 8; ++i) {
    k0 |= uint64_t{key[i]} << (8 * i);
    k1 |= uint64_t{key[8 + i]} << (8 * i);
  }
  std::string message = counting(64);
  for (std::size_t len = 0; len <= 64; ++len) {
    unsigned char out[8];
    crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(message.data()), len, key);
    uint64_t want = 0;
    for (int i = 0; i < 8; ++i) want |= uint64_t{out[i]} << (8 * i);
    EXPECT_EQ(siphash24(k0, k1, std::string_view(message).substr(0, len)), want) << len;
  }
  // The paper's first vector: the empty message.
  EXPECT_EQ(siphash24(k0, k1, ""), 0x726fdb47dd0e0e31ULL);
}

TEST(SipHash, StreamingInPiecesEqualsOneShot) {
  std::string message = counting(37);
  for (std::size_t cut1 = 0; cut1 <= message.size(); cut1 += 3) {
    for (std::size_t cut2 = cut1; cut2 <= message.size(); cut2 += 5) {
      SipHasher13 h;
      h.write(std::string_view(message).substr(0, cut1));
      h.write(std::string_view(message).substr(cut1, cut2 - cut1));
      h.write(std::string_view(message).substr(cut2));
      EXPECT_EQ(h.finish(), siphash13(0, 0, message)) << cut1 << " " << cut2;
    }
  }
  SipHasher13 words;
  words.write_u64_le(0x0706050403020100ULL).write_u8(8);
  EXPECT_EQ(words.finish(), siphash13(0, 0, counting(9)));
}

}  // namespace
}  // namespace quorvel::base
