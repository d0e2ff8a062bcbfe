#include "continuity/ed25519.h"

#include <sodium.h>

#include <algorithm>

namespace quorvel::continuity::ed25519 {

namespace {

// The encoding of the base point B (y = 4/5, x positive).
constexpr std::array<uint8_t, 32> kBasePoint = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// y as little-endian bytes with the sign bit cleared, compared with p = 2^255 - 19.
bool y_below_p(std::span<const uint8_t, 32> key) {
  // p = ed ff .. ff 7f (little-endian). y >= p exactly when bytes 1..30 are all ff, byte 31 (without the
  // sign bit) is 7f and byte 0 is at least ed.
  if ((key[31] & 0x7f) != 0x7f) return true;
  for (std::size_t i = 30; i >= 1; --i)
    if (key[i] != 0xff) return true;
  return key[0] < 0xed;
}

// y = 1 or y = p - 1: the two points with x = 0.
bool x_is_zero(std::span<const uint8_t, 32> key) {
  uint8_t y31 = key[31] & 0x7f;
  bool middle_zero = std::all_of(key.begin() + 1, key.begin() + 31, [](uint8_t b) { return b == 0; });
  if (key[0] == 0x01 && middle_zero && y31 == 0) return true;  // y = 1
  bool middle_ff = std::all_of(key.begin() + 1, key.begin() + 31, [](uint8_t b) { return b == 0xff; });
  return key[0] == 0xec && middle_ff && y31 == 0x7f;  // y = p - 1
}

}  // namespace

bool decodes_as_point(std::span<const uint8_t, kPublicKeyBytes> key) {
  ensure_sodium();
  if (!y_below_p(key)) return false;
  if (x_is_zero(key) && (key[31] & 0x80) != 0) return false;
  // crypto_core_ed25519_add decodes both operands (refusing a y with no matching x) and checks that they
  // lie on the curve, without the subgroup test that is_valid_point adds.
  std::array<uint8_t, 32> sum{};
  return crypto_core_ed25519_add(sum.data(), key.data(), kBasePoint.data()) == 0;
}

void public_key(std::span<const uint8_t, kSeedBytes> seed, PublicKey& out) {
  ensure_sodium();
  SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
  crypto_sign_seed_keypair(out.data(), expanded.data(), seed.data());
}

void sign(std::span<const uint8_t, kSeedBytes> seed, std::span<const uint8_t> message, Signature& out) {
  ensure_sodium();
  SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
  PublicKey pk{};
  crypto_sign_seed_keypair(pk.data(), expanded.data(), seed.data());
  crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), expanded.data());
}

bool verify(std::span<const uint8_t, kSignatureBytes> signature, std::span<const uint8_t> message,
            std::span<const uint8_t, kPublicKeyBytes> key) {
  ensure_sodium();
  // libsodium's default build verifies in the strict form: S < L, R and A not of small order, A canonical,
  // cofactorless check with R compared byte for byte.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace quorvel::continuity::ed25519
