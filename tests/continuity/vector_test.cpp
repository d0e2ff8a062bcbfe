// The wire format pinned by a frozen hand-off from an independent implementation (fixtures/continuity/
// handoff-v1): the library must open it to the exact payload, refuse each tampered variant with its exact
// sentence, and, given the same keys and random draws, seal the same payload to the same bytes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/random.h"
#include "continuity/dispatch.h"
#include "continuity/ed25519.h"
#include "continuity/handoff.h"
#include "continuity/hpke.h"
#include "continuity/identity.h"
#include "continuity/json_text.h"
#include "continuity/sealing.h"
#include "support/random_hook.h"
#include "test_util.h"

namespace qc = quorvel::continuity;
using qc::test::hex;
using qc::test::to_hex;
using quorvel::base::json;

namespace {

const json& vector() {
  static const json v = qc::test::fixture_json("handoff-v1/handoff_v1_vector.json");
  return v;
}

std::string s(const json& v) { return v.get<std::string>(); }

std::string hex_of(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

qc::DeviceKeys device_keys(const char* which) {
  return *qc::device_keys_from_json(vector()["inputs"]["devices"][which]["keys"]);
}

qc::Certificate certificate(const char* which) { return *qc::certificate_from_json(vector()["certificates"][which]); }

json open_request(const json& envelope) {
  json request = vector()["open"]["request"];
  request["envelope"] = envelope;
  return request;
}

// The random draws seal takes, served in order; a draw of another size fails the seal.
std::deque<std::vector<uint8_t>> g_draws;

bool serve_draws(std::span<uint8_t> out) {
  if (g_draws.empty() || g_draws.front().size() != out.size()) return false;
  std::copy(g_draws.front().begin(), g_draws.front().end(), out.begin());
  g_draws.pop_front();
  return true;
}

}  // namespace

TEST(HandoffVector, OpensToTheExactPayloadAtEveryAcceptedClock) {
  const json& v = vector();
  ASSERT_TRUE(v.is_object());
  std::vector<uint64_t> clocks{v["open"]["now"].get<uint64_t>()};
  for (const json& c : v["open"]["other_accepted_clocks"]) clocks.push_back(c.get<uint64_t>());
  ASSERT_EQ(clocks.size(), 3u);
  for (uint64_t now : clocks) {
    SCOPED_TRACE(now);
    json request = open_request(v["expected_envelope"]);
    request["now"] = now;
    json answer = qc::dispatch(std::move(request));
    EXPECT_EQ(answer, (json{{"ok", true}, {"result", v["open"]["expected_payload"]}}));
  }
}

TEST(HandoffVector, EveryTamperedVariantGetsItsSentence) {
  const json& v = vector();
  ASSERT_EQ(v["negative_cases"].size(), 15u);
  for (const json& c : v["negative_cases"]) {
    SCOPED_TRACE(s(c["name"]));
    json envelope = v["expected_envelope"];
    if (c.contains("header_changes"))
      for (const auto& [name, value] : c["header_changes"].items()) envelope["header"][name] = value;
    if (c.contains("ciphertext_splice")) {
      const json& splice = c["ciphertext_splice"];
      std::string text = s(envelope["ciphertext"]);
      text.replace(splice["at"].get<std::size_t>(), splice["remove"].get<std::size_t>(), s(splice["insert"]));
      envelope["ciphertext"] = text;
    }
    if (c.contains("envelope_changes"))
      for (const auto& [name, value] : c["envelope_changes"].items()) envelope[name] = value;
    json request = open_request(envelope);
    if (c.contains("request_overrides"))
      for (const auto& [name, value] : c["request_overrides"].items()) request[name] = value;
    json answer = qc::dispatch(std::move(request));
    EXPECT_EQ(answer, (json{{"ok", false}, {"error", c["expected_error"]}}));
  }
}

TEST(HandoffVector, SealsToTheSameBytesGivenTheSameDraws) {
  const json& v = vector();
  const json& in = v["inputs"];
  auto payload = qc::handoff_from_json(in["payload"]);
  ASSERT_TRUE(payload.has_value());
  g_draws = {hex(s(in["message_id_random_bytes_hex"])), hex(s(in["hpke_ephemeral_ikm_hex"]))};
  qc::testing::set_random_source(serve_draws);
  auto envelope = qc::seal(device_keys("sender"), certificate("sender"), certificate("recipient"),
                           s(in["owner"]["owner_key"]), *payload, in["created_at"].get<uint64_t>(),
                           in["sequence"].get<uint64_t>(), {});
  qc::testing::set_random_source(nullptr);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  EXPECT_TRUE(g_draws.empty()) << "seal took fewer draws than the vector's two";
  const json sealed = qc::envelope_to_json(*envelope);
  EXPECT_EQ(sealed, v["expected_envelope"]);
  EXPECT_EQ(quorvel::base::dump_compact(sealed), s(v["expected_envelope_text"]));
}

TEST(HandoffVector, IntermediateBytes) {
  const json& v = vector();
  const json& in = v["inputs"];
  const json& mid = v["intermediates"];
  const qc::Certificate sender_cert = certificate("sender");
  const qc::Certificate recipient_cert = certificate("recipient");
  EXPECT_EQ(hex_of(qc::kCertificateLabel), s(v["constants"]["certificate_signing_label_hex"]));
  EXPECT_EQ(hex_of(qc::kEnvelopeLabel), s(v["constants"]["envelope_signing_label_hex"]));
  EXPECT_EQ(hex_of(qc::kHpkeInfo), s(v["constants"]["hpke_info_hex"]));
  EXPECT_EQ(hex_of(qc::certificate_signing_bytes(sender_cert)), s(mid["sender_certificate_signing_bytes_hex"]));
  EXPECT_EQ(hex_of(qc::certificate_signing_bytes(recipient_cert)),
            s(mid["recipient_certificate_signing_bytes_hex"]));

  auto envelope = qc::envelope_from_json(v["expected_envelope"]);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(hex_of(qc::envelope_signing_bytes(*envelope)), s(mid["envelope_signing_bytes_hex"]));
  EXPECT_EQ(qc::compact_json_text(qc::header_fields(envelope->header)), s(mid["aad_text"]));
  EXPECT_EQ(hex_of(s(mid["aad_text"])), s(mid["aad_hex"]));

  auto payload = qc::handoff_from_json(in["payload"]);
  ASSERT_TRUE(payload.has_value());
  const std::string plaintext = qc::handoff_to_json_text(*payload);
  EXPECT_EQ(plaintext, s(mid["plaintext_text"]));
  EXPECT_EQ(plaintext.size(), mid["plaintext_length"].get<std::size_t>());
  EXPECT_EQ(qc::handoff_json_text_size(*payload), plaintext.size());

  // Both certificates come out of issue_certificate as they are, and verify.
  const std::string owner_secret = s(in["owner"]["owner_secret"]);
  const std::string owner_key = s(in["owner"]["owner_key"]);
  for (const char* which : {"sender", "recipient"}) {
    SCOPED_TRACE(which);
    const qc::Certificate expected = certificate(which);
    auto issued = qc::issue_certificate(owner_secret, s(in["account_id"]), device_keys(which), expected.issued_at,
                                        expected.expires_at);
    ASSERT_TRUE(issued.has_value());
    EXPECT_EQ(*issued, expected);
    EXPECT_TRUE(qc::verify_certificate(expected, owner_key, s(in["account_id"]), expected.issued_at, {}).has_value());
  }

  // Keys: DeriveKeyPair of each IKM, the Ed25519 public keys of the seeds.
  for (const char* which : {"sender", "recipient"}) {
    SCOPED_TRACE(which);
    const json& d = in["devices"][which];
    const qc::DeviceKeys keys = device_keys(which);
    qc::hpke::KeyPair pair;
    ASSERT_TRUE(qc::hpke::derive_key_pair(hex(s(d["encryption_ikm_hex"])), pair));
    EXPECT_EQ(to_hex(pair.private_key.bytes), s(d["encryption_secret_hex"]));
    EXPECT_EQ(quorvel::base::base64url_encode(pair.private_key.bytes), keys.encryption_secret);
    EXPECT_EQ(quorvel::base::base64url_encode(pair.public_key), keys.encryption_key);
    qc::ed25519::PublicKey signing{};
    const std::vector<uint8_t> seed = hex(s(d["signing_seed_hex"]));
    ASSERT_EQ(seed.size(), qc::ed25519::kSeedBytes);
    qc::ed25519::public_key(std::span<const uint8_t, qc::ed25519::kSeedBytes>(seed.data(), seed.size()), signing);
    EXPECT_EQ(quorvel::base::base64url_encode(signing), keys.signing_key);
  }
  qc::hpke::KeyPair ephemeral;
  ASSERT_TRUE(qc::hpke::derive_key_pair(hex(s(in["hpke_ephemeral_ikm_hex"])), ephemeral));
  EXPECT_EQ(to_hex(ephemeral.private_key.bytes), s(mid["ephemeral_secret_hex"]));
  EXPECT_EQ(to_hex(ephemeral.public_key), s(mid["enc_hex"]));

  // The receiver's HPKE setup.
  const qc::DeviceKeys recipient = device_keys("recipient");
  auto sk_r = qc::decode_key32(recipient.encryption_secret);
  auto enc = qc::decode_key32(envelope->enc);
  ASSERT_TRUE(sk_r && enc);
  qc::SecretArray<32> shared;
  ASSERT_TRUE(qc::hpke::decap(enc->bytes, sk_r->bytes, shared));
  EXPECT_EQ(to_hex(shared.bytes), s(mid["shared_secret_hex"]));
  qc::hpke::Context ctx;
  ASSERT_TRUE(qc::hpke::setup_base_r(enc->bytes, sk_r->bytes,
                                     std::span(reinterpret_cast<const uint8_t*>(qc::kHpkeInfo.data()),
                                               qc::kHpkeInfo.size()),
                                     ctx));
  EXPECT_EQ(to_hex(ctx.key_schedule_context()), s(mid["key_schedule_context_hex"]));
  EXPECT_EQ(to_hex(ctx.secret().bytes), s(mid["secret_hex"]));
  EXPECT_EQ(to_hex(ctx.key().bytes), s(mid["key_hex"]));
  EXPECT_EQ(to_hex(ctx.base_nonce().bytes), s(mid["base_nonce_hex"]));
}
