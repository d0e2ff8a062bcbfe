// Sealing and opening a hand-off at the largest payload (131,072 bytes of compact text) and at 64 ordinary
// tabs (about 8 KB, argument 8192), against the floor:
// the libsodium primitives the two operations call, on the same sizes, with nothing around them.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "base/random.h"
#include "continuity/dispatch.h"
#include "continuity/ed25519.h"
#include "continuity/hpke.h"
#include "continuity/identity.h"
#include "continuity/sealing.h"
#include "continuity/validate.h"

namespace qc = quorvel::continuity;

namespace {

constexpr uint64_t kNow = 1'800'000'000;

struct Setup {
  qc::DeviceKeys owner = *qc::generate_identity();
  std::string account_id = *qc::new_uuid_text();
  qc::DeviceKeys alice = *qc::generate_identity();
  qc::DeviceKeys bob = *qc::generate_identity();
  qc::Certificate alice_cert = *qc::issue_certificate(owner.signing_secret, account_id, alice, kNow - 10, kNow + 86400);
  qc::Certificate bob_cert = *qc::issue_certificate(owner.signing_secret, account_id, bob, kNow - 10, kNow + 86400);
  qc::Handoff payload;
  qc::Envelope envelope;

  explicit Setup(std::size_t target_bytes) {
    payload.instance_id = *qc::new_uuid_text();
    payload.instance_name = "Personal";
    for (int i = 0; i < 64; ++i) {
      qc::Page p;
      p.tab_id = *qc::new_uuid_text();
      p.url = "https://example.org/article/" + std::to_string(i);
      p.title = "A page title of ordinary length, number " + std::to_string(i);
      p.scroll_fraction = 0.5;
      payload.tabs.push_back(p);
    }
    std::size_t size = qc::handoff_to_json_text(payload).size();
    for (std::size_t i = 0; size < target_bytes; i = (i + 1) % 64) {
      std::size_t add = std::min<std::size_t>(target_bytes - size, 3000);
      payload.tabs[i].url += std::string(add, 'p');
      size += add;
    }
    envelope = *qc::seal(alice, alice_cert, bob_cert, owner.signing_key, payload, kNow, 1, {});
  }
};

const Setup& setup(std::size_t bytes) {
  static Setup large(qc::kMaxPayloadBytes);
  static Setup small(0);  // 64 ordinary tabs, about 8 KB of text
  return bytes > 8192 ? large : small;
}

void BM_Seal(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto e = qc::seal(s.alice, s.alice_cert, s.bob_cert, s.owner.signing_key, s.payload, kNow, 1, {});
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(qc::handoff_to_json_text(s.payload).size()));
}

void BM_Open(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto h = qc::open(s.bob, s.owner.signing_key, s.account_id, s.envelope, kNow, {}, {}, 0);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(qc::handoff_to_json_text(s.payload).size()));
}

// What seal must do at the least: two certificate verifications, the two key derivations it checks, the
// ephemeral X25519 key and DH, the AEAD over the plaintext, and the signature over the signing bytes.
void BM_SealPrimitiveFloor(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  const std::string plaintext = qc::handoff_to_json_text(s.payload);
  const std::string cert_bytes = qc::certificate_signing_bytes(s.alice_cert);
  const std::string env_bytes = qc::envelope_signing_bytes(s.envelope);
  auto owner_pk = *qc::decode_key32(s.owner.signing_key);
  auto cert_sig = *qc::decode_key64(s.alice_cert.owner_signature);
  auto seed = *qc::decode_key32(s.alice.signing_secret);
  auto xsk = *qc::decode_key32(s.alice.encryption_secret);
  auto bob_pk = *qc::decode_key32(s.bob.encryption_key);
  std::vector<uint8_t> ct(plaintext.size() + 16);
  uint8_t key[32] = {1}, nonce[12] = {2}, pk[32], sk64[64], out[32], sig[64];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i)
      benchmark::DoNotOptimize(crypto_sign_verify_detached(
          cert_sig.data(), reinterpret_cast<const uint8_t*>(cert_bytes.data()), cert_bytes.size(), owner_pk.data()));
    crypto_sign_seed_keypair(pk, sk64, seed.data());
    crypto_scalarmult_curve25519_base(out, xsk.data());
    crypto_scalarmult_curve25519_base(out, xsk.data());  // ephemeral public key
    benchmark::DoNotOptimize(crypto_scalarmult_curve25519(out, xsk.data(), bob_pk.data()));
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), &n, reinterpret_cast<const uint8_t*>(plaintext.data()),
                                              plaintext.size(), nullptr, 0, nullptr, nonce, key);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(env_bytes.data()), env_bytes.size(), sk64);
    benchmark::ClobberMemory();
  }
}

// What open must do at the least: the certificate and envelope verifications, the X25519 public key check,
// the DH, and the AEAD over the ciphertext.
void BM_OpenPrimitiveFloor(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  const std::string cert_bytes = qc::certificate_signing_bytes(s.alice_cert);
  const std::string env_bytes = qc::envelope_signing_bytes(s.envelope);
  auto owner_pk = *qc::decode_key32(s.owner.signing_key);
  auto cert_sig = *qc::decode_key64(s.alice_cert.owner_signature);
  auto sender_pk = *qc::decode_key32(s.alice.signing_key);
  auto env_sig = *qc::decode_key64(s.envelope.signature);
  auto xsk = *qc::decode_key32(s.bob.encryption_secret);
  auto enc = *qc::decode_key32(s.envelope.enc);
  auto ct = *quorvel::base::base64url_decode(s.envelope.ciphertext);
  std::vector<uint8_t> pt(ct.size());
  uint8_t key[32] = {1}, nonce[12] = {2}, out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        cert_sig.data(), reinterpret_cast<const uint8_t*>(cert_bytes.data()), cert_bytes.size(), owner_pk.data()));
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        env_sig.data(), reinterpret_cast<const uint8_t*>(env_bytes.data()), env_bytes.size(), sender_pk.data()));
    crypto_scalarmult_curve25519_base(out, xsk.data());
    benchmark::DoNotOptimize(crypto_scalarmult_curve25519(out, xsk.data(), enc.data()));
    unsigned long long n = 0;
    // Decryption fails on the tag (another key), but only after the full Poly1305 pass over the data.
    benchmark::DoNotOptimize(crypto_aead_chacha20poly1305_ietf_decrypt(pt.data(), &n, nullptr, ct.data(), ct.size(),
                                                                       nullptr, 0, nonce, key));
    crypto_stream_chacha20_ietf_xor(pt.data(), ct.data(), ct.size() - 16, nonce, key);  // the decryption pass
    benchmark::ClobberMemory();
  }
}

void BM_ValidatePayload(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qc::validate_payload(s.payload));
}

}  // namespace

BENCHMARK(BM_Seal)->Arg(131072)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealPrimitiveFloor)->Arg(131072)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Arg(131072)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenPrimitiveFloor)->Arg(131072)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidatePayload)->Arg(131072)->Arg(8192)->Unit(benchmark::kMicrosecond);

namespace {

void BM_HandoffText(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qc::handoff_to_json_text(s.payload));
}

void BM_EnvelopeSigningBytes(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qc::envelope_signing_bytes(s.envelope));
}

void BM_HandoffFromText(benchmark::State& state) {
  const Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  const std::string text = qc::handoff_to_json_text(s.payload);
  for (auto _ : state) benchmark::DoNotOptimize(qc::handoff_from_json_text(text));
}

}  // namespace

BENCHMARK(BM_HandoffText)->Arg(131072)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvelopeSigningBytes)->Arg(131072)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandoffFromText)->Arg(131072)->Unit(benchmark::kMicrosecond);

namespace {

// A 64 MiB key field (well-formed characters, wrong length) refused by its length and form, against what
// decoding it in full would cost.
const std::string& long_key_text() {
  static const std::string text(64 << 20, 'A');
  return text;
}

void BM_RefuseLongKeyField(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qc::decode_key32(long_key_text()));
}

void BM_DecodeLongKeyFieldInFull(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::base::base64url_decode(long_key_text()));
}

// The same field as a certificate's signing key, through verify_certificate.
void BM_VerifyCertificateWithLongKeyField(benchmark::State& state) {
  const Setup& s = setup(0);
  qc::Certificate c = s.alice_cert;
  c.signing_key = long_key_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(qc::verify_certificate(c, s.owner.signing_key, s.account_id, kNow, {}));
}

}  // namespace

BENCHMARK(BM_RefuseLongKeyField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLongKeyFieldInFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyCertificateWithLongKeyField)->Unit(benchmark::kMillisecond);
