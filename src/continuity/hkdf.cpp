#include "continuity/hkdf.h"

#include <sodium.h>

#include <algorithm>

#include "continuity/secret.h"

namespace quorvel::continuity::hkdf {

namespace {

// libsodium declares the HMAC key pointer non-null even for a key of length 0.
const uint8_t* key_pointer(std::span<const uint8_t> key) {
  static constexpr uint8_t kNone = 0;
  return key.empty() ? &kNone : key.data();
}

}  // namespace

void extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm, std::span<uint8_t, kHashLen> prk) {
  ensure_sodium();
  // HMAC pads its key with zeros, so an empty key and HashLen zero bytes give the same PRK.
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key_pointer(salt), salt.size());
  crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk.data());
  wipe(&st, sizeof st);
}

bool expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, std::span<uint8_t> okm) {
  ensure_sodium();
  if (okm.size() > kMaxOutput) {
    wipe(okm.data(), okm.size());
    return false;
  }
  // T(0) = empty; T(i) = HMAC-Hash(PRK, T(i-1) | info | i); OKM = first L octets of T(1) | T(2) | ...
  SecretArray<kHashLen> t;
  std::size_t done = 0;
  for (unsigned i = 1; done < okm.size(); ++i) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key_pointer(prk), prk.size());
    if (i > 1) crypto_auth_hmacsha256_update(&st, t.data(), t.size());
    crypto_auth_hmacsha256_update(&st, info.data(), info.size());
    const uint8_t counter = static_cast<uint8_t>(i);
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, t.data());
    wipe(&st, sizeof st);
    std::size_t n = std::min(kHashLen, okm.size() - done);
    std::copy_n(t.data(), n, okm.data() + done);
    done += n;
  }
  return true;
}

}  // namespace quorvel::continuity::hkdf
