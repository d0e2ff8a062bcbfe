#include "continuity/hpke.h"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "continuity/hkdf.h"

namespace quorvel::continuity::hpke {

namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";
// "KEM" || I2OSP(kem_id, 2)
constexpr std::array<uint8_t, 5> kKemSuite = {'K', 'E', 'M', 0x00, 0x20};
// "HPKE" || I2OSP(kem_id, 2) || I2OSP(kdf_id, 2) || I2OSP(aead_id, 2)
constexpr std::array<uint8_t, 10> kHpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void append(std::vector<uint8_t>& out, std::span<const uint8_t> part) {
  out.insert(out.end(), part.begin(), part.end());
}

// LabeledExtract(salt, label, ikm) = Extract(salt, "HPKE-v1" || suite_id || label || ikm)
void labeled_extract(std::span<const uint8_t> suite, std::span<const uint8_t> salt, std::string_view label,
                     std::span<const uint8_t> ikm, std::span<uint8_t, kNh> out) {
  SecretBuffer labeled;
  auto& b = labeled.bytes();
  b.reserve(kVersionLabel.size() + suite.size() + label.size() + ikm.size());
  append(b, bytes_of(kVersionLabel));
  append(b, suite);
  append(b, bytes_of(label));
  append(b, ikm);
  hkdf::extract(salt, b, out);
}

// LabeledExpand(prk, label, info, L) = Expand(prk, I2OSP(L, 2) || "HPKE-v1" || suite_id || label || info, L)
bool labeled_expand(std::span<const uint8_t> suite, std::span<const uint8_t> prk, std::string_view label,
                    std::span<const uint8_t> info, std::span<uint8_t> out) {
  if (out.size() > 0xffff) return false;
  std::vector<uint8_t> labeled;
  labeled.reserve(2 + kVersionLabel.size() + suite.size() + label.size() + info.size());
  labeled.push_back(static_cast<uint8_t>(out.size() >> 8));
  labeled.push_back(static_cast<uint8_t>(out.size() & 0xff));
  append(labeled, bytes_of(kVersionLabel));
  append(labeled, suite);
  append(labeled, bytes_of(label));
  append(labeled, info);
  return hkdf::expand(prk, labeled, out);
}

// ExtractAndExpand(dh, kem_context)
void extract_and_expand(std::span<const uint8_t> dh_value, std::span<const uint8_t> kem_context,
                        SecretArray<kNsecret>& shared_secret) {
  SecretArray<kNh> eae_prk;
  labeled_extract(kKemSuite, {}, "eae_prk", dh_value, eae_prk.bytes);
  labeled_expand(kKemSuite, eae_prk.bytes, "shared_secret", kem_context, shared_secret.bytes);
}

}  // namespace

bool x25519(std::span<const uint8_t, kNsk> private_key, std::span<const uint8_t, kNpk> public_key,
            SecretArray<32>& shared) {
  ensure_sodium();
  return crypto_scalarmult_curve25519(shared.data(), private_key.data(), public_key.data()) == 0;
}

bool x25519_public_key(std::span<const uint8_t, kNsk> private_key, PublicKey& public_key) {
  ensure_sodium();
  return crypto_scalarmult_curve25519_base(public_key.data(), private_key.data()) == 0;
}

bool derive_key_pair(std::span<const uint8_t> ikm, KeyPair& out) {
  SecretArray<kNh> dkp_prk;
  labeled_extract(kKemSuite, {}, "dkp_prk", ikm, dkp_prk.bytes);
  labeled_expand(kKemSuite, dkp_prk.bytes, "sk", {}, out.private_key.bytes);
  return x25519_public_key(out.private_key.bytes, out.public_key);
}

bool encap(std::span<const uint8_t, kNpk> pk_r, std::span<const uint8_t> ikm_e, PublicKey& enc,
           SecretArray<kNsecret>& shared_secret) {
  KeyPair eph;
  if (!derive_key_pair(ikm_e, eph)) return false;
  SecretArray<32> dh_value;
  if (!x25519(eph.private_key.bytes, pk_r, dh_value)) return false;
  enc = eph.public_key;
  std::array<uint8_t, 2 * kNpk> kem_context{};
  std::copy(enc.begin(), enc.end(), kem_context.begin());
  std::copy(pk_r.begin(), pk_r.end(), kem_context.begin() + kNpk);
  extract_and_expand(dh_value.bytes, kem_context, shared_secret);
  return true;
}

bool decap(std::span<const uint8_t, kNpk> enc, std::span<const uint8_t, kNsk> sk_r,
           SecretArray<kNsecret>& shared_secret) {
  SecretArray<32> dh_value;
  if (!x25519(sk_r, enc, dh_value)) return false;
  PublicKey pk_rm{};
  if (!x25519_public_key(sk_r, pk_rm)) return false;
  std::array<uint8_t, 2 * kNpk> kem_context{};
  std::copy(enc.begin(), enc.end(), kem_context.begin());
  std::copy(pk_rm.begin(), pk_rm.end(), kem_context.begin() + kNpk);
  extract_and_expand(dh_value.bytes, kem_context, shared_secret);
  return true;
}

bool aead_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
               std::span<const uint8_t> plaintext, std::vector<uint8_t>& ciphertext) {
  ensure_sodium();
  if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES ||
      nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
    return false;
  ciphertext.resize(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(ciphertext.data(), &written, plaintext.data(), plaintext.size(),
                                                aad.data(), aad.size(), nullptr, nonce.data(), key.data()) != 0) {
    ciphertext.clear();
    return false;
  }
  ciphertext.resize(static_cast<std::size_t>(written));
  return true;
}

bool aead_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
               std::span<const uint8_t> ciphertext, std::vector<uint8_t>& plaintext) {
  ensure_sodium();
  if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES ||
      nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES ||
      ciphertext.size() < crypto_aead_chacha20poly1305_ietf_ABYTES)
    return false;
  plaintext.resize(ciphertext.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, ciphertext.data(),
                                                ciphertext.size(), aad.data(), aad.size(), nonce.data(),
                                                key.data()) != 0) {
    wipe(plaintext);
    return false;
  }
  plaintext.resize(static_cast<std::size_t>(written));
  return true;
}

void Context::key_schedule(std::span<const uint8_t> shared_secret, std::span<const uint8_t> info, Context& out) {
  constexpr uint8_t kModeBase = 0x00;
  std::array<uint8_t, kNh> psk_id_hash{};
  std::array<uint8_t, kNh> info_hash{};
  labeled_extract(kHpkeSuite, {}, "psk_id_hash", {}, psk_id_hash);
  labeled_extract(kHpkeSuite, {}, "info_hash", info, info_hash);
  out.key_schedule_context_[0] = kModeBase;
  std::copy(psk_id_hash.begin(), psk_id_hash.end(), out.key_schedule_context_.begin() + 1);
  std::copy(info_hash.begin(), info_hash.end(), out.key_schedule_context_.begin() + 1 + kNh);
  // secret = LabeledExtract(shared_secret, "secret", psk) with the empty default psk.
  labeled_extract(kHpkeSuite, shared_secret, "secret", {}, out.secret_.bytes);
  labeled_expand(kHpkeSuite, out.secret_.bytes, "key", out.key_schedule_context_, out.key_.bytes);
  labeled_expand(kHpkeSuite, out.secret_.bytes, "base_nonce", out.key_schedule_context_, out.base_nonce_.bytes);
  labeled_expand(kHpkeSuite, out.secret_.bytes, "exp", out.key_schedule_context_, out.exporter_secret_.bytes);
  out.seq_ = 0;
}

void Context::nonce(SecretArray<kNn>& out) const {
  // ComputeNonce(seq): base_nonce XOR I2OSP(seq, Nn).
  out = base_nonce_;
  for (std::size_t i = 0; i < 8; ++i) out.bytes[kNn - 1 - i] ^= static_cast<uint8_t>(seq_ >> (8 * i));
}

bool Context::seal(std::span<const uint8_t> aad, std::span<const uint8_t> plaintext, std::vector<uint8_t>& ciphertext) {
  if (seq_ == UINT64_MAX) return false;  // MessageLimitReached (the 64-bit counter ends first)
  SecretArray<kNn> n;
  nonce(n);
  if (!aead_seal(key_.bytes, n.bytes, aad, plaintext, ciphertext)) return false;
  ++seq_;
  return true;
}

bool Context::open(std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext, std::vector<uint8_t>& plaintext) {
  if (seq_ == UINT64_MAX) return false;
  SecretArray<kNn> n;
  nonce(n);
  if (!aead_open(key_.bytes, n.bytes, aad, ciphertext, plaintext)) return false;
  ++seq_;
  return true;
}

bool Context::export_secret(std::span<const uint8_t> exporter_context, std::span<uint8_t> out) const {
  if (out.size() > hkdf::kMaxOutput) return false;
  return labeled_expand(kHpkeSuite, exporter_secret_.bytes, "sec", exporter_context, out);
}

bool setup_base_s(std::span<const uint8_t, kNpk> pk_r, std::span<const uint8_t> info, std::span<const uint8_t> ikm_e,
                  PublicKey& enc, Context& ctx) {
  SecretArray<kNsecret> shared_secret;
  if (!encap(pk_r, ikm_e, enc, shared_secret)) return false;
  Context::key_schedule(shared_secret.bytes, info, ctx);
  return true;
}

bool setup_base_r(std::span<const uint8_t, kNpk> enc, std::span<const uint8_t, kNsk> sk_r,
                  std::span<const uint8_t> info, Context& ctx) {
  SecretArray<kNsecret> shared_secret;
  if (!decap(enc, sk_r, shared_secret)) return false;
  Context::key_schedule(shared_secret.bytes, info, ctx);
  return true;
}

}  // namespace quorvel::continuity::hpke
