// Device identities, certificates and pairing codes.
#include "continuity/identity.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <set>

#include "base/random.h"
#include "continuity/ed25519.h"
#include "continuity/hpke.h"
#include "fixture_account.h"
#include "support/random_hook.h"

namespace qc = quorvel::continuity;
using qc::test::kNow;
using qc::test::make_account;

namespace {

std::string message_of(const qc::Status& s) { return s ? std::string() : s.error().message; }
template <typename T>
std::string message_of(const qc::Result<T>& r) {
  return r ? std::string() : r.error().message;
}

constexpr uint64_t kYear = 31'536'000;
constexpr uint64_t k2p53 = uint64_t{1} << 53;

}  // namespace

TEST(Identity, GeneratesMatchingKeyPairs) {
  auto a = qc::generate_identity();
  auto b = qc::generate_identity();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->device_id, b->device_id);
  EXPECT_NE(a->signing_secret, b->signing_secret);
  EXPECT_NE(a->encryption_secret, b->encryption_secret);
  for (const qc::DeviceKeys* k : {&*a, &*b}) {
    EXPECT_TRUE(quorvel::base::is_canonical_uuid(k->device_id));
    EXPECT_EQ(k->device_id[14], '4');  // version 4
    for (const std::string* t : {&k->signing_secret, &k->encryption_secret, &k->signing_key, &k->encryption_key})
      EXPECT_EQ(t->size(), 43u);
    auto seed = qc::decode_key32(k->signing_secret);
    qc::ed25519::PublicKey pk{};
    qc::ed25519::public_key(seed->bytes, pk);
    EXPECT_EQ(quorvel::base::base64url_encode(pk), k->signing_key);
    auto sk = qc::decode_key32(k->encryption_secret);
    qc::hpke::PublicKey xpk{};
    ASSERT_TRUE(qc::hpke::x25519_public_key(sk->bytes, xpk));
    EXPECT_EQ(quorvel::base::base64url_encode(xpk), k->encryption_key);
  }
}

TEST(Identity, RandomnessFailureIsReported) {
  static int calls_left;
  qc::testing::set_random_source([](std::span<uint8_t> out) {
    if (calls_left-- <= 0) return false;
    for (auto& b : out) b = 7;
    return true;
  });
  for (int succeed_first : {0, 1, 2}) {
    calls_left = succeed_first;
    auto r = qc::generate_identity();
    EXPECT_EQ(message_of(r), "Secure randomness is unavailable") << succeed_first;
  }
  calls_left = 0;
  EXPECT_EQ(message_of(qc::secure_random_bytes()), "Secure randomness is unavailable");
  qc::testing::set_random_source(nullptr);
  EXPECT_TRUE(qc::generate_identity().has_value());
}

TEST(Certificate, IssuedCertificateVerifies) {
  auto acct = make_account();
  EXPECT_EQ(message_of(qc::verify_certificate(acct.alice_cert, acct.owner_key(), acct.account_id, kNow, {})), "");
  EXPECT_EQ(acct.alice_cert.owner_signature.size(), 86u);
  EXPECT_EQ(acct.alice_cert.version, 1);
  const std::string bytes = qc::certificate_signing_bytes(acct.alice_cert);
  EXPECT_EQ(bytes, std::string("quorvel.device.v1\0", 18) + "[1,\"" + acct.account_id + "\",\"" + acct.alice.device_id +
                       "\",\"" + acct.alice.signing_key + "\",\"" + acct.alice.encryption_key + "\"," +
                       std::to_string(kNow - 3600) + "," + std::to_string(kNow + 86400 * 30) + "]");
}

TEST(Certificate, IssueChecksInOrder) {
  auto acct = make_account();
  const auto& dev = acct.alice;
  auto issue = [&](std::string_view account, const qc::DeviceKeys& d, uint64_t from, uint64_t to,
                   std::string_view secret) { return message_of(qc::issue_certificate(secret, account, d, from, to)); };
  const std::string& secret = acct.owner_secret();
  const std::string& account = acct.account_id;
  EXPECT_EQ(issue(account, dev, 1000, 1000 + kYear, secret), "");
  EXPECT_EQ(issue(account, dev, 1000, 1000 + kYear + 1, secret), "Expired or invalid continuation timestamp");
  EXPECT_EQ(issue(account, dev, 1000, 1000, secret), "Expired or invalid continuation timestamp");
  EXPECT_EQ(issue(account, dev, 1000, 999, secret), "Expired or invalid continuation timestamp");
  EXPECT_EQ(issue(account, dev, k2p53, k2p53 + 10, secret), "Expired or invalid continuation timestamp");
  EXPECT_EQ(issue(account, dev, k2p53 - 11, k2p53, secret), "Expired or invalid continuation timestamp");
  // Identifiers first, keys next, then times, then the owner secret.
  EXPECT_EQ(issue("not-an-id", dev, 5, 1, secret), "Invalid continuity identity");
  qc::DeviceKeys bad = dev;
  bad.device_id = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(issue(account, bad, 5, 1, secret), "Noncanonical continuity identity");
  bad = dev;
  bad.signing_key = std::string(43, 'A') + "=";
  EXPECT_EQ(issue(account, bad, 5, 1, secret), "Invalid key encoding");
  bad = dev;
  bad.encryption_key = std::string(22, 'A');
  EXPECT_EQ(issue(account, bad, 5, 1, secret), "Invalid key length");
  EXPECT_EQ(issue(account, dev, 5, 1, "short"), "Expired or invalid continuation timestamp");
  EXPECT_EQ(issue(account, dev, 1, 5, "short"), "Invalid key encoding");
  // Public keys are only checked for their text form: bytes that are no curve point still get certified.
  bad = dev;
  bad.signing_key = quorvel::base::base64url_encode(std::string(32, '\x02'));
  EXPECT_EQ(issue(account, bad, 1, 5, secret), "");
  // Secrets of the device are not read.
  bad = dev;
  bad.signing_secret.clear();
  bad.encryption_secret.clear();
  EXPECT_EQ(issue(account, bad, 1, 5, secret), "");
}

TEST(Certificate, VerifyChecksInOrder) {
  auto acct = make_account();
  const auto& c = acct.alice_cert;  // issued kNow-3600, expires kNow+30 days
  auto verify = [&](const qc::Certificate& cert, uint64_t now, std::vector<std::string> revoked = {},
                    std::string owner = "", std::string account = "") {
    return message_of(qc::verify_certificate(cert, owner.empty() ? acct.owner_key() : owner,
                                             account.empty() ? acct.account_id : account, now, revoked));
  };
  EXPECT_EQ(verify(c, c.expires_at - 1), "");
  EXPECT_EQ(verify(c, c.expires_at), "Expired or invalid continuation timestamp");
  EXPECT_EQ(verify(c, c.issued_at - 120), "");
  EXPECT_EQ(verify(c, c.issued_at - 121), "Expired or invalid continuation timestamp");
  EXPECT_EQ(verify(c, k2p53), "Expired or invalid continuation timestamp");
  EXPECT_EQ(verify(c, UINT64_MAX), "Expired or invalid continuation timestamp");

  // Account and version come before the times.
  auto other = make_account();
  EXPECT_EQ(verify(c, c.expires_at + 5, {}, "", other.account_id), "Untrusted or revoked device");
  qc::Certificate v2 = c;
  v2.version = 2;
  EXPECT_EQ(verify(v2, c.expires_at + 5), "Untrusted or revoked device");
  EXPECT_EQ(verify(c, kNow, {"x", c.device_id}), "Untrusted or revoked device");
  std::string upper = c.device_id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(verify(c, kNow, {upper}), "");

  qc::Certificate raised = c;
  raised.expires_at += 1;
  EXPECT_EQ(verify(raised, kNow), "Untrusted device certificate");
  EXPECT_EQ(verify(c, kNow, {}, acct.bob.signing_key), "Untrusted device certificate");
  EXPECT_EQ(verify(c, kNow, {}, other.owner_key()), "Untrusted device certificate");

  // Owner key forms.
  EXPECT_EQ(verify(c, kNow, {}, quorvel::base::base64url_encode(std::string(32, '\x02'))), "Invalid owner key");
  EXPECT_EQ(verify(c, kNow, {}, std::string(41, 'A')), "Invalid key encoding");
  EXPECT_EQ(verify(c, kNow, {}, std::string(22, 'A')), "Invalid key length");
  // A small-order owner key decodes as a point, so it fails only at the signature.
  std::string identity_point = quorvel::base::base64url_encode(std::string("\x01", 1) + std::string(31, '\0'));
  EXPECT_EQ(verify(c, kNow, {}, identity_point), "Untrusted device certificate");

  qc::Certificate broken = c;
  broken.owner_signature.pop_back();
  EXPECT_EQ(verify(broken, kNow), "Invalid key encoding");
  broken = c;
  broken.owner_signature = std::string(43, 'A');
  EXPECT_EQ(verify(broken, kNow), "Invalid key length");
  broken = c;
  broken.account_id = "X";
  EXPECT_EQ(verify(broken, kNow), "Invalid continuity identity");
  broken = c;
  broken.encryption_key = std::string(42, 'A') + "B";
  EXPECT_EQ(verify(broken, kNow), "Invalid key encoding");
}

TEST(Fingerprint, CodeShapeAndInputs) {
  auto acct = make_account();
  auto code = qc::fingerprint(acct.owner_key(), acct.alice.signing_key, acct.alice.encryption_key);
  ASSERT_TRUE(code.has_value());
  ASSERT_EQ(code->size(), 14u);
  EXPECT_EQ((*code)[4], '-');
  EXPECT_EQ((*code)[9], '-');
  for (char ch : *code)
    EXPECT_TRUE(ch == '-' || std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F'));
  EXPECT_EQ(*code, *qc::fingerprint(acct.owner_key(), acct.alice.signing_key, acct.alice.encryption_key));
  EXPECT_NE(*code, *qc::fingerprint(acct.owner_key(), acct.alice.encryption_key, acct.alice.signing_key));

  // Known answer: SHA-256 of the label and three keys of 32 zero bytes.
  const std::string zeros(43, 'A');
  auto known = qc::fingerprint(zeros, zeros, zeros);
  ASSERT_TRUE(known.has_value());
  std::string input = std::string("quorvel.pair.v1\0", 16) + std::string(96, '\0');
  std::array<uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(input.data()), input.size());
  char expect[16];
  std::snprintf(expect, sizeof expect, "%02X%02X-%02X%02X-%02X%02X", digest[0], digest[1], digest[2], digest[3],
                digest[4], digest[5]);
  EXPECT_EQ(*known, expect);
  EXPECT_EQ(message_of(qc::fingerprint(zeros, zeros + "=", "x")), "Invalid key encoding");
  EXPECT_EQ(message_of(qc::fingerprint(zeros, zeros, std::string(22, 'A'))), "Invalid key length");
}
