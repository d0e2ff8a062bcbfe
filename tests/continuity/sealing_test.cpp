// Sealing and opening hand-offs: the round trip, every refusal of open in its step order, tampering, the
// size bounds, and seal's own checks.
#include "continuity/sealing.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "continuity/ed25519.h"
#include "continuity/hpke.h"
#include "continuity/identity.h"
#include "continuity/json_text.h"
#include "continuity/validate.h"
#include "fixture_account.h"
#include "support/random_hook.h"

namespace qc = quorvel::continuity;
using qc::test::kNow;
using qc::test::make_account;
using qc::test::sample_payload;
using quorvel::base::base64url_encode;

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

template <typename T>
std::string result_message(const qc::Result<T>& r) {
  return r ? std::string() : r.error().message;
}

// Signs the envelope again with the sender's key, as a sender that built it this way would have.
void resign(qc::Envelope& e, const qc::DeviceKeys& sender) {
  auto seed = qc::decode_key32(sender.signing_secret);
  qc::ed25519::Signature sig{};
  qc::ed25519::sign(seed->bytes, bytes_of(qc::envelope_signing_bytes(e)), sig);
  e.signature = base64url_encode(sig);
}

// Encrypts `plaintext` to the recipient for the envelope's header, then signs.
void reseal(qc::Envelope& e, std::string_view plaintext, const qc::Certificate& recipient,
            const qc::DeviceKeys& sender) {
  auto pk = qc::decode_key32(recipient.encryption_key);
  std::array<uint8_t, 32> ikm{};
  ikm[0] = 9;
  qc::hpke::PublicKey enc{};
  qc::hpke::Context ctx;
  ASSERT_TRUE(qc::hpke::setup_base_s(pk->bytes, bytes_of(qc::kHpkeInfo), ikm, enc, ctx));
  std::vector<uint8_t> ct;
  std::string aad = qc::compact_json_text(qc::header_fields(e.header));
  ASSERT_TRUE(ctx.seal(bytes_of(aad), bytes_of(plaintext), ct));
  e.enc = base64url_encode(enc);
  e.ciphertext = base64url_encode(ct);
  resign(e, sender);
}

struct Sealed {
  qc::test::Account acct = make_account();
  qc::Handoff payload = sample_payload(3);
  qc::Envelope envelope;

  Sealed() {
    auto e = qc::seal(acct.alice, acct.alice_cert, acct.bob_cert, acct.owner_key(), payload, kNow, 7, {});
    EXPECT_TRUE(e.has_value()) << result_message(e);
    if (e) envelope = *e;
  }

  qc::Result<qc::Handoff> open(const qc::Envelope& e, uint64_t now = kNow, std::vector<std::string> revoked = {},
                               std::vector<std::string> seen = {}, uint64_t minimum = 0,
                               const qc::DeviceKeys* keys = nullptr, std::string account = "") const {
    return qc::open(keys ? *keys : acct.bob, acct.owner_key(), account.empty() ? acct.account_id : account, e, now,
                    revoked, seen, minimum);
  }
  std::string refusal(const qc::Envelope& e) const { return result_message(open(e)); }
};

}  // namespace

TEST(SealOpen, RoundTrip) {
  Sealed s;
  const qc::Header& h = s.envelope.header;
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.account_id, s.acct.account_id);
  EXPECT_EQ(h.sender_device, s.acct.alice.device_id);
  EXPECT_EQ(h.recipient_device, s.acct.bob.device_id);
  EXPECT_EQ(h.created_at, kNow);
  EXPECT_EQ(h.expires_at, kNow + qc::kMaxHandoffLifetime);
  EXPECT_EQ(h.sequence, 7u);
  EXPECT_TRUE(quorvel::base::is_canonical_uuid(h.message_id));
  EXPECT_EQ(s.envelope.sender_certificate, s.acct.alice_cert);
  EXPECT_EQ(s.envelope.enc.size(), 43u);
  EXPECT_EQ(s.envelope.signature.size(), 86u);

  auto opened = s.open(s.envelope, kNow, {}, {}, 6);
  ASSERT_TRUE(opened.has_value()) << result_message(opened);
  EXPECT_EQ(*opened, s.payload);

  // The signed bytes: label, then the four-element array that opens with the header array.
  const std::string bytes = qc::envelope_signing_bytes(s.envelope);
  EXPECT_EQ(bytes.substr(0, 22), std::string("quorvel.continuity.v1\0", 22));
  EXPECT_EQ(bytes.substr(22, 4), "[[1,");
  EXPECT_TRUE(bytes.ends_with(",\"" + s.envelope.enc + "\",\"" + s.envelope.ciphertext + "\"]"));
  EXPECT_NE(bytes.find("\"" + s.acct.alice_cert.owner_signature + "\"]"), std::string::npos);
  // The bytes written straight are the compact JSON of the arrays the functions describe.
  quorvel::base::json cert_fields = qc::certificate_fields(s.envelope.sender_certificate);
  cert_fields.push_back(s.envelope.sender_certificate.owner_signature);
  EXPECT_EQ(bytes, qc::signing_bytes(qc::kEnvelopeLabel,
                                     quorvel::base::json::array({qc::header_fields(s.envelope.header), cert_fields,
                                                                 s.envelope.enc, s.envelope.ciphertext})));
  EXPECT_EQ(qc::certificate_signing_bytes(s.acct.alice_cert),
            qc::signing_bytes(qc::kCertificateLabel, qc::certificate_fields(s.acct.alice_cert)));

  // Two seals of the same input share nothing random.
  auto again = qc::seal(s.acct.alice, s.acct.alice_cert, s.acct.bob_cert, s.acct.owner_key(), s.payload, kNow, 7, {});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->header.message_id, h.message_id);
  EXPECT_NE(again->enc, s.envelope.enc);
  EXPECT_NE(again->ciphertext, s.envelope.ciphertext);
  EXPECT_NE(again->signature, s.envelope.signature);
}

TEST(SealOpen, ReplayBySequenceAndId) {
  Sealed s;
  const auto& e = s.envelope;
  const std::string replay(qc::kWrongDestination);
  EXPECT_EQ(result_message(s.open(e, kNow, {}, {}, 6)), "");
  EXPECT_EQ(result_message(s.open(e, kNow, {}, {}, 7)), replay);
  EXPECT_EQ(result_message(s.open(e, kNow, {}, {}, 100)), replay);
  EXPECT_EQ(result_message(s.open(e, kNow, {}, {"other", e.header.message_id})), replay);
  EXPECT_EQ(result_message(s.open(e, kNow, {}, {"other"})), "");
}

TEST(SealOpen, OpenRefusalsInStepOrder) {
  Sealed s;
  const auto& a = s.acct;
  auto other = make_account();
  auto changed = [&](auto change) {
    qc::Envelope e = s.envelope;
    change(e);
    return e;
  };

  // 1. identifiers: the account argument, then message, sender and recipient.
  EXPECT_EQ(result_message(s.open(s.envelope, kNow, {}, {}, 0, nullptr, "ACCOUNT")), "Invalid continuity identity");
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.message_id = "m"; })), "Invalid continuity identity");
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) {
    e.header.sender_device = "00000000-0000-0000-0000-000000000000";
    e.header.version = 9;
  })),
            "Noncanonical continuity identity");
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.recipient_device = "r"; })),
            "Invalid continuity identity");

  // 2. destination, ordering and replay, before any time or signature check.
  const std::string wrong(qc::kWrongDestination);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) {
    e.header.version = 2;
    e.header.expires_at = 0;
  })),
            wrong);
  EXPECT_EQ(result_message(s.open(s.envelope, kNow, {}, {}, 0, nullptr, other.account_id)), wrong);
  EXPECT_EQ(result_message(s.open(s.envelope, kNow, {}, {}, 0, &a.alice)), wrong);  // another device's keys
  EXPECT_EQ(result_message(s.open(s.envelope, kNow, {a.bob.device_id})), wrong);    // this device revoked
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) { e.header.sender_device = a.bob.device_id; })), wrong);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.sequence = 0; })), wrong);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.sequence = qc::kMaxSequence + 1; })), wrong);

  // 3. times.
  const std::string times(qc::kBadTimestamp);
  EXPECT_EQ(result_message(s.open(s.envelope, kNow - 120)), "");
  EXPECT_EQ(result_message(s.open(s.envelope, kNow - 121)), times);
  EXPECT_EQ(result_message(s.open(s.envelope, s.envelope.header.expires_at - 1)), "");
  EXPECT_EQ(result_message(s.open(s.envelope, s.envelope.header.expires_at)), times);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.expires_at = e.header.created_at + 604'801; })), times);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.expires_at = e.header.created_at; })), times);

  // 4. the sender's certificate.
  EXPECT_EQ(result_message(s.open(s.envelope, kNow, {a.alice.device_id})), "Untrusted or revoked device");
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) { e.sender_certificate.expires_at += 1; })),
            "Untrusted device certificate");

  // 5. the sender key must decode as a point, even in a certificate the owner signed.
  {
    qc::DeviceKeys bogus = a.alice;
    bogus.signing_key = base64url_encode(std::string(32, '\x02'));
    auto cert = qc::issue_certificate(a.owner_secret(), a.account_id, bogus, kNow - 10, kNow + 1000);
    ASSERT_TRUE(cert.has_value());
    EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) { e.sender_certificate = *cert; })), "Invalid sender key");
  }

  // 6 to 8. the signature.
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.signature += "A"; })), "Invalid key length");
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.signature.back() = '='; })), "Invalid key encoding");
  const std::string bad_sig(qc::kInvalidSignature);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.header.sequence += 1; })), bad_sig);
  EXPECT_EQ(s.refusal(changed([](qc::Envelope& e) { e.ciphertext[5] = e.ciphertext[5] == 'A' ? 'B' : 'A'; })), bad_sig);
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) { resign(e, a.bob); })), bad_sig);

  // 9 and 10. size and form of the ciphertext text, for envelopes that are signed.
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    e.ciphertext = std::string(qc::kMaxCiphertextChars + 1, 'A');
    resign(e, a.alice);
  })),
            "Continuation is too large");
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    e.ciphertext = std::string(qc::kMaxCiphertextChars, 'A');
    resign(e, a.alice);
  })),
            "Cannot decrypt continuation");  // past the size step
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    e.ciphertext += "=";
    resign(e, a.alice);
  })),
            "Invalid ciphertext");

  // 11 and 12. this device's own keys.
  {
    qc::DeviceKeys keys = a.bob;
    keys.encryption_secret = "short";
    EXPECT_EQ(result_message(s.open(s.envelope, kNow, {}, {}, 0, &keys)), "Invalid key encoding");
    keys = a.bob;
    keys.encryption_key = a.alice.encryption_key;
    EXPECT_EQ(result_message(s.open(s.envelope, kNow, {}, {}, 0, &keys)), "Invalid device identity");
  }

  // 13 and 14. the encapsulated key.
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    e.enc = std::string(22, 'A');
    resign(e, a.alice);
  })),
            "Invalid key length");
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    e.enc = std::string(43, 'A');  // a small-order point: X25519 gives zeros
    resign(e, a.alice);
  })),
            "Cannot decrypt continuation");

  // 16. sealed to another device's key, delivered and signed for this one.
  {
    qc::DeviceKeys carol = *qc::generate_identity();
    auto carol_cert = qc::issue_certificate(a.owner_secret(), a.account_id, carol, kNow - 10, kNow + 100000);
    auto e = qc::seal(a.alice, a.alice_cert, *carol_cert, a.owner_key(), s.payload, kNow, 7, {});
    ASSERT_TRUE(e.has_value());
    e->header.recipient_device = a.bob.device_id;
    resign(*e, a.alice);
    EXPECT_EQ(s.refusal(*e), "Cannot decrypt continuation");
  }

  // 17 and 18. the plaintext.
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) { reseal(e, "not json", a.bob_cert, a.alice); })),
            "Invalid continuation pages");
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    reseal(e, R"({"version":1,"instance_id":"x","instance_name":"n","tabs":[],"extra":1})", a.bob_cert, a.alice);
  })),
            "Invalid continuation pages");
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    reseal(e, qc::handoff_to_json_text(sample_payload(65)), a.bob_cert, a.alice);
  })),
            "Invalid continuation pages");
  EXPECT_EQ(s.refusal(changed([&](qc::Envelope& e) {
    auto p = sample_payload(2);
    p.tabs[1].url = "http://10.0.0.8/";
    reseal(e, qc::handoff_to_json_text(p), a.bob_cert, a.alice);
  })),
            "Local network pages stay on this device.");
  // The control: a payload sealed this way with good content opens.
  EXPECT_EQ(
      s.refusal(changed([&](qc::Envelope& e) { reseal(e, qc::handoff_to_json_text(s.payload), a.bob_cert, a.alice); })),
      "");
}

TEST(SealOpen, EveryTamperedCharacterIsRefused) {
  Sealed s;
  ASSERT_TRUE(s.open(s.envelope).has_value());
  auto flip = [](char c) { return c == 'A' ? 'B' : (c == '0' ? '1' : (c == 'a' ? 'b' : 'A')); };
  auto every_char = [&](auto field_of, const char* what) {
    for (std::size_t i = 0; i < field_of(s.envelope).size(); ++i) {
      qc::Envelope e = s.envelope;
      std::string& t = field_of(e);
      t[i] = flip(t[i]);
      ASSERT_FALSE(s.open(e).has_value()) << what << " at " << i;
    }
  };
  every_char([](qc::Envelope& e) -> std::string& { return e.header.message_id; }, "message_id");
  every_char([](qc::Envelope& e) -> std::string& { return e.header.account_id; }, "account_id");
  every_char([](qc::Envelope& e) -> std::string& { return e.header.sender_device; }, "sender_device");
  every_char([](qc::Envelope& e) -> std::string& { return e.header.recipient_device; }, "recipient_device");
  every_char([](qc::Envelope& e) -> std::string& { return e.sender_certificate.signing_key; }, "signing_key");
  every_char([](qc::Envelope& e) -> std::string& { return e.sender_certificate.encryption_key; }, "encryption_key");
  every_char([](qc::Envelope& e) -> std::string& { return e.sender_certificate.owner_signature; }, "owner_signature");
  every_char([](qc::Envelope& e) -> std::string& { return e.enc; }, "enc");
  every_char([](qc::Envelope& e) -> std::string& { return e.ciphertext; }, "ciphertext");
  every_char([](qc::Envelope& e) -> std::string& { return e.signature; }, "signature");
  for (auto bump : {+1, -1}) {
    for (int field = 0; field < 5; ++field) {
      qc::Envelope e = s.envelope;
      uint64_t* n[] = {&e.header.created_at, &e.header.expires_at, &e.header.sequence, &e.sender_certificate.issued_at,
                       &e.sender_certificate.expires_at};
      *n[field] += static_cast<uint64_t>(bump);
      EXPECT_FALSE(s.open(e).has_value()) << field << " " << bump;
    }
  }
}

TEST(Seal, ChecksAndLifetime) {
  auto a = make_account();
  auto payload = sample_payload(1);
  auto seal = [&](const qc::DeviceKeys& keys, const qc::Certificate& cert, const qc::Certificate& to, uint64_t seq,
                  std::vector<std::string> revoked = {}, const qc::Handoff* p = nullptr) {
    return qc::seal(keys, cert, to, a.owner_key(), p ? *p : payload, kNow, seq, revoked);
  };
  const std::string dest(qc::kInvalidDestinationOrSequence);
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.bob_cert, 0)), dest);
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.bob_cert, qc::kMaxSequence + 1)), dest);
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.bob_cert, 1)), "");
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.bob_cert, qc::kMaxSequence)), "");
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.alice_cert, 1)), dest);

  auto other = make_account();
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, other.bob_cert, 1)), "Untrusted or revoked device");
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.bob_cert, 1, {a.bob.device_id})), "Untrusted or revoked device");
  EXPECT_EQ(result_message(seal(a.alice, a.alice_cert, a.bob_cert, 1, {a.alice.device_id})), "Untrusted or revoked device");

  // The sender's own certificate is verified too: one that ended at now, or one another owner signed, is
  // refused; one that ends a second after now still seals, and cuts the envelope's lifetime to that second.
  const std::string expired_message(qc::kBadTimestamp);
  auto ended = qc::issue_certificate(a.owner_secret(), a.account_id, a.alice, kNow - 3600, kNow);
  EXPECT_EQ(result_message(seal(a.alice, *ended, a.bob_cert, 1)), expired_message);
  auto last_second = qc::issue_certificate(a.owner_secret(), a.account_id, a.alice, kNow - 3600, kNow + 1);
  auto sealed = seal(a.alice, *last_second, a.bob_cert, 1);
  ASSERT_TRUE(sealed.has_value()) << result_message(sealed);
  EXPECT_EQ(sealed->header.expires_at, kNow + 1);
  auto foreign = qc::issue_certificate(other.owner_secret(), a.account_id, a.alice, kNow - 3600, kNow + 3600);
  EXPECT_EQ(result_message(seal(a.alice, *foreign, a.bob_cert, 1)), "Untrusted device certificate");

  qc::DeviceKeys keys = a.alice;
  keys.encryption_key = a.bob.encryption_key;
  EXPECT_EQ(result_message(seal(keys, a.alice_cert, a.bob_cert, 1)), "Device key and certificate mismatch");
  keys = a.alice;
  keys.signing_secret = a.bob.signing_secret;
  EXPECT_EQ(result_message(seal(keys, a.alice_cert, a.bob_cert, 1)), "Device key and certificate mismatch");
  keys = a.alice;
  keys.encryption_secret = "??";
  EXPECT_EQ(result_message(seal(keys, a.alice_cert, a.bob_cert, 1)), "Invalid key encoding");

  // The payload is checked first of all.
  auto bad = payload;
  bad.version = 3;
  EXPECT_EQ(result_message(seal(keys, a.alice_cert, a.alice_cert, 0, {}, &bad)), "Invalid continuation pages");

  // A recipient whose certificate ends within the hour cuts the envelope's lifetime short.
  auto short_cert = qc::issue_certificate(a.owner_secret(), a.account_id, a.bob, kNow - 60, kNow + 3600);
  auto e = seal(a.alice, a.alice_cert, *short_cert, 1);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->header.expires_at, kNow + 3600);
}

TEST(Seal, LargestPayloadFitsTheCiphertextBound) {
  auto a = make_account();
  auto payload = sample_payload(64);
  std::size_t missing = qc::kMaxPayloadBytes - qc::handoff_to_json_text(payload).size();
  for (std::size_t i = 0; missing > 0; ++i) {
    std::size_t add = std::min<std::size_t>(missing, 3000);
    payload.tabs[i].url += std::string(add, 'z');
    missing -= add;
  }
  ASSERT_EQ(qc::handoff_to_json_text(payload).size(), qc::kMaxPayloadBytes);
  auto e = qc::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), payload, kNow, 1, {});
  ASSERT_TRUE(e.has_value()) << result_message(e);
  EXPECT_EQ(e->ciphertext.size(), 174'784u);
  auto opened = qc::open(a.bob, a.owner_key(), a.account_id, *e, kNow, {}, {}, 0);
  ASSERT_TRUE(opened.has_value()) << result_message(opened);
  EXPECT_EQ(*opened, payload);
}

TEST(Seal, RandomnessFailureIsReported) {
  auto a = make_account();
  auto payload = sample_payload(1);
  static int allowed;
  qc::testing::set_random_source([](std::span<uint8_t> out) {
    if (allowed-- <= 0) return false;
    std::fill(out.begin(), out.end(), uint8_t{5});
    return true;
  });
  for (int ok_draws : {0, 1}) {  // the message identifier, then the ephemeral key
    allowed = ok_draws;
    auto e = qc::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), payload, kNow, 1, {});
    EXPECT_EQ(result_message(e), "Secure randomness is unavailable") << ok_draws;
  }
  qc::testing::set_random_source(nullptr);
}
