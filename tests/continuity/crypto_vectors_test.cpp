// Published vectors for the primitives continuity is built from: RFC 9180 A.2.1 for the composed HPKE,
// RFC 8032 section 7.1 and Wycheproof for Ed25519, Wycheproof for X25519, HKDF-SHA-256 (RFC 5869's cases
// among them) and ChaCha20-Poly1305. Every case is run and its verdict honoured.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>

#include "continuity/ed25519.h"
#include "continuity/hkdf.h"
#include "continuity/hpke.h"
#include "test_util.h"

namespace qc = quorvel::continuity;
using qc::test::fixture_json;
using qc::test::hex;
using qc::test::to_hex;

namespace {

template <std::size_t N>
std::array<uint8_t, N> fixed(const std::vector<uint8_t>& v) {
  std::array<uint8_t, N> out{};
  EXPECT_EQ(v.size(), N);
  std::copy_n(v.begin(), std::min(N, v.size()), out.begin());
  return out;
}

std::string h(const quorvel::base::json& v) { return v.get<std::string>(); }

}  // namespace

TEST(HpkeVector, Rfc9180A21SetupValuesEncryptionsAndExports) {
  auto v = fixture_json("rfc9180_a21_base_x25519_sha256_chacha20poly1305.json");
  ASSERT_EQ(v["mode"], 0);
  ASSERT_EQ(v["kem_id"], 32);
  ASSERT_EQ(v["kdf_id"], 1);
  ASSERT_EQ(v["aead_id"], 3);
  auto info = hex(h(v["info"]));

  qc::hpke::KeyPair eph, recipient;
  ASSERT_TRUE(qc::hpke::derive_key_pair(hex(h(v["ikmE"])), eph));
  ASSERT_TRUE(qc::hpke::derive_key_pair(hex(h(v["ikmR"])), recipient));
  EXPECT_EQ(to_hex(eph.private_key.bytes), h(v["skEm"]));
  EXPECT_EQ(to_hex(eph.public_key), h(v["pkEm"]));
  EXPECT_EQ(to_hex(recipient.private_key.bytes), h(v["skRm"]));
  EXPECT_EQ(to_hex(recipient.public_key), h(v["pkRm"]));

  qc::hpke::PublicKey enc{};
  qc::SecretArray<32> shared;
  ASSERT_TRUE(qc::hpke::encap(recipient.public_key, hex(h(v["ikmE"])), enc, shared));
  EXPECT_EQ(to_hex(enc), h(v["enc"]));
  EXPECT_EQ(to_hex(shared.bytes), h(v["shared_secret"]));
  qc::SecretArray<32> shared_r;
  ASSERT_TRUE(qc::hpke::decap(enc, recipient.private_key.bytes, shared_r));
  EXPECT_EQ(to_hex(shared_r.bytes), h(v["shared_secret"]));

  qc::hpke::Context sender, receiver;
  ASSERT_TRUE(qc::hpke::setup_base_s(recipient.public_key, info, hex(h(v["ikmE"])), enc, sender));
  ASSERT_TRUE(qc::hpke::setup_base_r(enc, recipient.private_key.bytes, info, receiver));
  for (const qc::hpke::Context* ctx : {&sender, &receiver}) {
    EXPECT_EQ(to_hex(ctx->key_schedule_context()), h(v["key_schedule_context"]));
    EXPECT_EQ(to_hex(ctx->secret().bytes), h(v["secret"]));
    EXPECT_EQ(to_hex(ctx->key().bytes), h(v["key"]));
    EXPECT_EQ(to_hex(ctx->base_nonce().bytes), h(v["base_nonce"]));
    EXPECT_EQ(to_hex(ctx->exporter_secret().bytes), h(v["exporter_secret"]));
  }

  ASSERT_EQ(v["encryptions"].size(), 6u);
  for (const auto& e : v["encryptions"]) {
    SCOPED_TRACE(e["sequence_number"].dump());
    uint64_t seq = e["sequence_number"].get<uint64_t>();
    sender.set_sequence_number(seq);
    receiver.set_sequence_number(seq);
    std::vector<uint8_t> ct, pt;
    ASSERT_TRUE(sender.seal(hex(h(e["aad"])), hex(h(e["pt"])), ct));
    EXPECT_EQ(to_hex(ct), h(e["ct"]));
    EXPECT_EQ(sender.sequence_number(), seq + 1);
    ASSERT_TRUE(receiver.open(hex(h(e["aad"])), hex(h(e["ct"])), pt));
    EXPECT_EQ(to_hex(pt), h(e["pt"]));
    // The same ciphertext under the next sequence number's nonce does not open.
    EXPECT_FALSE(receiver.open(hex(h(e["aad"])), hex(h(e["ct"])), pt));
  }

  ASSERT_EQ(v["exports"].size(), 3u);
  for (const auto& x : v["exports"]) {
    std::vector<uint8_t> out(x["L"].get<std::size_t>());
    ASSERT_TRUE(sender.export_secret(hex(h(x["exporter_context"])), out));
    EXPECT_EQ(to_hex(out), h(x["exported_value"]));
    ASSERT_TRUE(receiver.export_secret(hex(h(x["exporter_context"])), out));
    EXPECT_EQ(to_hex(out), h(x["exported_value"]));
  }
}

TEST(HpkeVector, SmallOrderRecipientKeyIsRefused) {
  // X25519 with a small-order point gives all zeros; RFC 9180 requires the KEM to fail then.
  std::array<uint8_t, 32> zero_point{};
  qc::hpke::PublicKey enc{};
  qc::hpke::Context ctx;
  std::array<uint8_t, 32> ikm{};
  EXPECT_FALSE(qc::hpke::setup_base_s(zero_point, {}, ikm, enc, ctx));
  qc::SecretArray<32> sk;
  sk.bytes[0] = 1;
  EXPECT_FALSE(qc::hpke::setup_base_r(zero_point, sk.bytes, {}, ctx));
}

TEST(Ed25519Vector, Rfc8032Section71) {
  auto v = fixture_json("rfc8032_ed25519.json");
  ASSERT_EQ(v["tests"].size(), 3u);
  for (const auto& t : v["tests"]) {
    SCOPED_TRACE(h(t["name"]));
    auto seed = fixed<32>(hex(h(t["secret_key"])));
    auto msg = hex(h(t["message"]));
    qc::ed25519::PublicKey pk{};
    qc::ed25519::public_key(seed, pk);
    EXPECT_EQ(to_hex(pk), h(t["public_key"]));
    qc::ed25519::Signature sig{};
    qc::ed25519::sign(seed, msg, sig);
    EXPECT_EQ(to_hex(sig), h(t["signature"]));
    EXPECT_TRUE(qc::ed25519::decodes_as_point(pk));
    EXPECT_TRUE(qc::ed25519::verify(sig, msg, pk));
    sig[63] ^= 0x01;
    EXPECT_FALSE(qc::ed25519::verify(sig, msg, pk));
  }
}

TEST(Ed25519Vector, WycheproofEveryCase) {
  auto v = fixture_json("wycheproof_ed25519_test.json");
  std::size_t run = 0;
  for (const auto& group : v["testGroups"]) {
    auto pk_bytes = hex(h(group["publicKey"]["pk"]));
    ASSERT_EQ(pk_bytes.size(), 32u);
    auto pk = fixed<32>(pk_bytes);
    // Every key of the file is a point that decodes.
    EXPECT_TRUE(qc::ed25519::decodes_as_point(pk));
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + t["tcId"].dump() + " " + h(t["comment"]));
      auto sig = hex(h(t["sig"]));
      auto msg = hex(h(t["msg"]));
      // A signature text of another length is refused before verification (it decodes to the wrong size).
      bool accepted = sig.size() == 64 && qc::ed25519::verify(fixed<64>(sig), msg, pk);
      const std::string result = h(t["result"]);
      ASSERT_NE(result, "acceptable") << "the Ed25519 file has no acceptable cases";
      EXPECT_EQ(accepted, result == "valid");
      ++run;
    }
  }
  EXPECT_EQ(run, v["numberOfTests"].get<std::size_t>());
}

namespace {

// A signature of `msg` under the key of `a` (a scalar below L) with the given R and S = k*a + r (mod L).
std::array<uint8_t, 64> forge(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& pk,
                              const std::array<uint8_t, 32>& R, const std::array<uint8_t, 32>& r,
                              std::span<const uint8_t> msg) {
  std::array<uint8_t, 64> digest{};
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, R.data(), 32);
  crypto_hash_sha512_update(&st, pk.data(), 32);
  crypto_hash_sha512_update(&st, msg.data(), msg.size());
  crypto_hash_sha512_final(&st, digest.data());
  std::array<uint8_t, 32> k{}, ka{}, s{};
  crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
  crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
  crypto_core_ed25519_scalar_add(s.data(), ka.data(), r.data());
  std::array<uint8_t, 64> sig{};
  std::copy(R.begin(), R.end(), sig.begin());
  std::copy(s.begin(), s.end(), sig.begin() + 32);
  return sig;
}

}  // namespace

TEST(Ed25519Strict, RefusesWhatCofactorlessRfc8032AloneWouldAccept) {
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> msg = {'h', 'i'};
  std::array<uint8_t, 32> identity{};
  identity[0] = 1;

  // Control: an honest signature built the same way verifies.
  std::array<uint8_t, 32> a{}, pk{}, r{}, R{};
  crypto_core_ed25519_scalar_random(a.data());
  crypto_scalarmult_ed25519_base_noclamp(pk.data(), a.data());
  crypto_core_ed25519_scalar_random(r.data());
  crypto_scalarmult_ed25519_base_noclamp(R.data(), r.data());
  auto honest = forge(a, pk, R, r, msg);
  EXPECT_TRUE(qc::ed25519::verify(honest, msg, pk));

  // R of small order (the identity), S = k*a: [S]B = R + [k]A holds, the strict rule refuses R.
  std::array<uint8_t, 32> zero{};
  auto small_r = forge(a, pk, identity, zero, msg);
  EXPECT_FALSE(qc::ed25519::verify(small_r, msg, pk));

  // A of small order (the identity) with R = identity and S = 0: the equation holds for every message.
  std::array<uint8_t, 64> trivial{};
  std::copy(identity.begin(), identity.end(), trivial.begin());
  EXPECT_TRUE(qc::ed25519::decodes_as_point(identity));
  EXPECT_FALSE(qc::ed25519::verify(trivial, msg, identity));

  // S + L for an honest signature: same point equation, refused since S must be below L.
  static constexpr std::array<uint8_t, 32> kL = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  auto malleable = honest;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = malleable[32 + i] + kL[i] + carry;
    malleable[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);  // S + L < 2^254 fits
  EXPECT_FALSE(qc::ed25519::verify(malleable, msg, pk));
}

TEST(Ed25519Decoding, FollowsRfc8032Section513) {
  // The base point decodes; so do small-order and mixed-order points, which libsodium's is_valid_point
  // refuses: the decoding rule only asks for a point of the curve.
  std::array<uint8_t, 32> base{};
  base.fill(0x66);
  base[0] = 0x58;
  EXPECT_TRUE(qc::ed25519::decodes_as_point(base));
  std::array<uint8_t, 32> identity{};
  identity[0] = 1;
  EXPECT_TRUE(qc::ed25519::decodes_as_point(identity));
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(identity.data()), 0);
  // (0, -1): order 2, y = p - 1.
  std::array<uint8_t, 32> minus_one{};
  minus_one.fill(0xff);
  minus_one[0] = 0xec;
  minus_one[31] = 0x7f;
  EXPECT_TRUE(qc::ed25519::decodes_as_point(minus_one));
  // x = 0 with the sign bit set is refused.
  auto identity_negative = identity;
  identity_negative[31] |= 0x80;
  EXPECT_FALSE(qc::ed25519::decodes_as_point(identity_negative));
  // y = p (non-canonical encoding of y = 0) and y = 2^255 - 1 are refused.
  std::array<uint8_t, 32> y_p{};
  y_p.fill(0xff);
  y_p[0] = 0xed;
  y_p[31] = 0x7f;
  EXPECT_FALSE(qc::ed25519::decodes_as_point(y_p));
  std::array<uint8_t, 32> y_max{};
  y_max.fill(0xff);
  y_max[31] = 0x7f;
  EXPECT_FALSE(qc::ed25519::decodes_as_point(y_max));
  // y = 2: (y^2 - 1)/(d y^2 + 1) has no square root.
  std::array<uint8_t, 32> y2{};
  y2[0] = 2;
  EXPECT_FALSE(qc::ed25519::decodes_as_point(y2));
  // A mixed-order point: the base point plus the order-2 point decodes here, libsodium's check refuses it.
  std::array<uint8_t, 32> mixed{};
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), base.data(), minus_one.data()), 0);
  EXPECT_TRUE(qc::ed25519::decodes_as_point(mixed));
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(mixed.data()), 0);
}

TEST(X25519Vector, WycheproofEveryCase) {
  auto v = fixture_json("wycheproof_x25519_test.json");
  std::size_t run = 0, refused_zero = 0;
  for (const auto& group : v["testGroups"]) {
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + t["tcId"].dump() + " " + h(t["comment"]));
      auto priv = hex(h(t["private"]));
      auto pub = hex(h(t["public"]));
      auto shared = hex(h(t["shared"]));
      const std::string result = h(t["result"]);
      ++run;
      if (priv.size() != 32 || pub.size() != 32) {
        EXPECT_NE(result, "valid");
        continue;
      }
      qc::SecretArray<32> out;
      bool ok = qc::hpke::x25519(fixed<32>(priv), fixed<32>(pub), out);
      bool zero = std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; });
      if (result == "valid") {
        ASSERT_FALSE(zero);
        EXPECT_TRUE(ok);
        EXPECT_EQ(to_hex(out.bytes), to_hex(shared));
      } else if (result == "acceptable" && zero) {
        // Acceptable either way; HPKE's DH must refuse an all-zero result (RFC 9180 section 7.1.4), so we do.
        EXPECT_FALSE(ok);
        ++refused_zero;
      } else {
        ASSERT_EQ(result, "acceptable");
        // Acceptable either way (twist points, non-canonical u, edge-case scalars); we compute the result
        // RFC 7748 defines, as the file gives it.
        EXPECT_TRUE(ok);
        EXPECT_EQ(to_hex(out.bytes), to_hex(shared));
      }
    }
  }
  EXPECT_EQ(run, v["numberOfTests"].get<std::size_t>());
  EXPECT_GT(refused_zero, 0u);
}

TEST(HkdfVector, WycheproofEveryCaseWithRfc5869) {
  auto v = fixture_json("wycheproof_hkdf_sha256_test.json");
  std::size_t run = 0, rfc = 0;
  for (const auto& group : v["testGroups"]) {
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + t["tcId"].dump() + " " + h(t["comment"]));
      if (h(t["comment"]).find("RFC 5869") != std::string::npos) ++rfc;
      std::array<uint8_t, 32> prk{};
      qc::hkdf::extract(hex(h(t["salt"])), hex(h(t["ikm"])), prk);
      std::vector<uint8_t> okm(t["size"].get<std::size_t>());
      bool ok = qc::hkdf::expand(prk, hex(h(t["info"])), okm);
      const std::string result = h(t["result"]);
      ASSERT_NE(result, "acceptable");
      if (result == "valid") {
        EXPECT_TRUE(ok);
        EXPECT_EQ(to_hex(okm), h(t["okm"]));
      } else {
        EXPECT_FALSE(ok);
      }
      ++run;
    }
  }
  EXPECT_EQ(run, v["numberOfTests"].get<std::size_t>());
  EXPECT_GE(rfc, 3u);
}

TEST(ChaCha20Poly1305Vector, WycheproofEveryCase) {
  auto v = fixture_json("wycheproof_chacha20_poly1305_test.json");
  std::size_t run = 0;
  for (const auto& group : v["testGroups"]) {
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + t["tcId"].dump() + " " + h(t["comment"]));
      auto key = hex(h(t["key"]));
      auto iv = hex(h(t["iv"]));
      auto aad = hex(h(t["aad"]));
      auto msg = hex(h(t["msg"]));
      auto sealed = hex(h(t["ct"]));
      auto tag = hex(h(t["tag"]));
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      const std::string result = h(t["result"]);
      ASSERT_NE(result, "acceptable");
      std::vector<uint8_t> out, opened;
      bool seal_ok = qc::hpke::aead_seal(key, iv, aad, msg, out);
      bool open_ok = qc::hpke::aead_open(key, iv, aad, sealed, opened);
      if (result == "valid") {
        EXPECT_TRUE(seal_ok);
        EXPECT_EQ(to_hex(out), to_hex(sealed));
        EXPECT_TRUE(open_ok);
        EXPECT_EQ(to_hex(opened), to_hex(msg));
      } else {
        // Invalid: a modified tag does not open; a nonce of another size is refused both ways.
        EXPECT_FALSE(open_ok);
        if (iv.size() != 12) {
          EXPECT_FALSE(seal_ok);
        }
      }
      ++run;
    }
  }
  EXPECT_EQ(run, v["numberOfTests"].get<std::size_t>());
}
