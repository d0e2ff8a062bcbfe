#include "continuity/identity.h"

#include <sodium.h>

#include "base/random.h"
#include "continuity/ed25519.h"
#include "continuity/hpke.h"
#include "continuity/json_text.h"
#include "continuity/random_source.h"

namespace quorvel::continuity {

using base::fail;
using base::json;

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool times_ok(uint64_t start, uint64_t end, uint64_t longest) {
  return start <= kMaxTime && end - start <= longest && end <= kMaxTime && start < end;
}

}  // namespace

Result<SecretArray<32>> secure_random_bytes() {
  SecretArray<32> out;
  if (!detail::fill_secure_random(out.bytes)) {
    wipe(out.data(), out.size());
    return fail(std::string(kRandomnessUnavailable));
  }
  return out;
}

Result<std::string> new_uuid_text() {
  std::array<uint8_t, 16> b{};
  if (!detail::fill_secure_random(b)) return fail(std::string(kRandomnessUnavailable));
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 9562 variant
  std::string hex = base::hex_encode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<DeviceKeys> generate_identity() {
  auto seed = secure_random_bytes();
  if (!seed) return fail(seed.error());
  ed25519::PublicKey signing_public{};
  ed25519::public_key(seed->bytes, signing_public);

  auto ikm = secure_random_bytes();
  if (!ikm) return fail(ikm.error());
  hpke::KeyPair encryption;
  if (!hpke::derive_key_pair(ikm->bytes, encryption)) return fail(std::string(kRandomnessUnavailable));

  auto device_id = new_uuid_text();
  if (!device_id) return fail(device_id.error());

  DeviceKeys keys;
  keys.device_id = std::move(*device_id);
  keys.signing_secret = base::base64url_encode(seed->bytes);
  keys.encryption_secret = base::base64url_encode(encryption.private_key.bytes);
  keys.signing_key = base::base64url_encode(signing_public);
  keys.encryption_key = base::base64url_encode(encryption.public_key);
  return keys;
}

json certificate_fields(const Certificate& c) {
  return json::array(
      {c.version, c.account_id, c.device_id, c.signing_key, c.encryption_key, c.issued_at, c.expires_at});
}

std::string signing_bytes(std::string_view label, const json& value) {
  std::string out(label);
  append_compact_json(out, value);
  return out;
}

void append_certificate_fields_text(std::string& out, const Certificate& c, bool with_owner_signature) {
  out += '[';
  out += std::to_string(c.version);
  for (const std::string* t : {&c.account_id, &c.device_id, &c.signing_key, &c.encryption_key}) {
    out += ',';
    append_json_string(out, *t);
  }
  out += ',';
  out += std::to_string(c.issued_at);
  out += ',';
  out += std::to_string(c.expires_at);
  if (with_owner_signature) {
    out += ',';
    append_json_string(out, c.owner_signature);
  }
  out += ']';
}

std::string certificate_signing_bytes(const Certificate& c) {
  std::string out(kCertificateLabel);
  append_certificate_fields_text(out, c, false);
  return out;
}

Result<Certificate> issue_certificate(std::string_view owner_secret, std::string_view account_id,
                                      const DeviceKeys& device, uint64_t issued_at, uint64_t expires_at) {
  if (auto r = decode_identity(account_id); !r) return fail(r.error());
  if (auto r = decode_identity(device.device_id); !r) return fail(r.error());
  if (auto r = decode_key32(device.signing_key); !r) return fail(r.error());
  if (auto r = decode_key32(device.encryption_key); !r) return fail(r.error());
  if (!times_ok(issued_at, expires_at, kMaxCertificateValidity)) return fail(std::string(kBadTimestamp));
  auto seed = decode_key32(owner_secret);
  if (!seed) return fail(seed.error());

  Certificate c;
  c.version = 1;
  c.account_id = std::string(account_id);
  c.device_id = device.device_id;
  c.signing_key = device.signing_key;
  c.encryption_key = device.encryption_key;
  c.issued_at = issued_at;
  c.expires_at = expires_at;
  std::string bytes = certificate_signing_bytes(c);
  ed25519::Signature sig{};
  ed25519::sign(seed->bytes, bytes_of(bytes), sig);
  c.owner_signature = base::base64url_encode(sig);
  return c;
}

Status verify_certificate(const Certificate& c, std::string_view owner_key, std::string_view account_id, uint64_t now,
                          std::span<const std::string> revoked_devices) {
  if (auto r = decode_identity(c.account_id); !r) return fail(r.error());
  if (auto r = decode_identity(c.device_id); !r) return fail(r.error());
  if (c.account_id != account_id || c.version != 1) return fail(std::string(kUntrustedOrRevoked));
  for (const std::string& revoked : revoked_devices)
    if (revoked == c.device_id) return fail(std::string(kUntrustedOrRevoked));
  // The certificate may start up to the allowed lead after now; the caller's clock can be a little behind.
  if (now > kMaxTime || c.issued_at > now + kAllowedClockLead || now >= c.expires_at ||
      !times_ok(c.issued_at, c.expires_at, kMaxCertificateValidity))
    return fail(std::string(kBadTimestamp));
  if (auto r = decode_key32(c.signing_key); !r) return fail(r.error());
  if (auto r = decode_key32(c.encryption_key); !r) return fail(r.error());
  auto owner = decode_key32(owner_key);
  if (!owner) return fail(owner.error());
  if (!ed25519::decodes_as_point(owner->bytes)) return fail(std::string(kInvalidOwnerKey));
  std::string bytes = certificate_signing_bytes(c);
  auto sig = decode_key64(c.owner_signature);
  if (!sig) return fail(sig.error());
  if (!ed25519::verify(sig->bytes, bytes_of(bytes), owner->bytes)) return fail(std::string(kUntrustedCertificate));
  return {};
}

Result<std::string> fingerprint(std::string_view owner_key, std::string_view signing_key,
                                std::string_view encryption_key) {
  auto owner = decode_key32(owner_key);
  if (!owner) return fail(owner.error());
  auto signing = decode_key32(signing_key);
  if (!signing) return fail(signing.error());
  auto encryption = decode_key32(encryption_key);
  if (!encryption) return fail(encryption.error());
  ensure_sodium();
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(kPairingLabel.data()), kPairingLabel.size());
  crypto_hash_sha256_update(&st, owner->data(), owner->size());
  crypto_hash_sha256_update(&st, signing->data(), signing->size());
  crypto_hash_sha256_update(&st, encryption->data(), encryption->size());
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == 2 || i == 4) code += '-';
    code += kHex[digest[i] >> 4];
    code += kHex[digest[i] & 15];
  }
  return code;
}

}  // namespace quorvel::continuity
