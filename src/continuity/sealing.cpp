#include "continuity/sealing.h"

#include <algorithm>

#include "base/random.h"
#include "continuity/handoff.h"
#include "continuity/ed25519.h"
#include "continuity/hpke.h"
#include "continuity/identity.h"
#include "continuity/json_text.h"
#include "continuity/validate.h"

namespace quorvel::continuity {

using base::fail;
using base::json;

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::span<const uint8_t> info_bytes() { return bytes_of(kHpkeInfo); }

bool listed(std::span<const std::string> list, std::string_view value) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e == value; });
}

}  // namespace

json header_fields(const Header& h) {
  return json::array({h.version, h.message_id, h.account_id, h.sender_device, h.recipient_device, h.created_at,
                      h.expires_at, h.sequence});
}

namespace {

// The compact text of header_fields, written straight.
void append_header_fields_text(std::string& out, const Header& h) {
  out += '[';
  out += std::to_string(h.version);
  for (const std::string* t : {&h.message_id, &h.account_id, &h.sender_device, &h.recipient_device}) {
    out += ',';
    append_json_string(out, *t);
  }
  for (uint64_t n : {h.created_at, h.expires_at, h.sequence}) {
    out += ',';
    out += std::to_string(n);
  }
  out += ']';
}

std::string associated_data(const Header& h) {
  std::string out;
  append_header_fields_text(out, h);
  return out;
}

}  // namespace

std::string envelope_signing_bytes(const Envelope& e) {
  std::string out(kEnvelopeLabel);
  out.reserve(kEnvelopeLabel.size() + e.ciphertext.size() + e.enc.size() + 1024);
  out += '[';
  append_header_fields_text(out, e.header);
  out += ',';
  append_certificate_fields_text(out, e.sender_certificate, true);
  out += ',';
  append_json_string(out, e.enc);
  out += ',';
  append_json_string(out, e.ciphertext);
  out += ']';
  return out;
}

Status check_envelope_times(uint64_t now, uint64_t created_at, uint64_t expires_at) {
  if (now > kMaxTime || created_at > now + kAllowedClockLead || expires_at - created_at > kMaxHandoffLifetime ||
      expires_at > kMaxTime || now >= expires_at || created_at >= expires_at)
    return fail(std::string(kBadTimestamp));
  return {};
}

Result<Envelope> seal(const DeviceKeys& keys, const Certificate& certificate, const Certificate& recipient_certificate,
                      std::string_view owner_key, const Handoff& payload, uint64_t now, uint64_t sequence,
                      std::span<const std::string> revoked_devices) {
  if (auto r = validate_payload(payload); !r) return fail(r.error());
  if (auto r = verify_certificate(certificate, owner_key, certificate.account_id, now, revoked_devices); !r)
    return fail(r.error());
  if (auto r = verify_certificate(recipient_certificate, owner_key, certificate.account_id, now, revoked_devices); !r)
    return fail(r.error());
  if (sequence < 1 || sequence > kMaxSequence || keys.device_id == recipient_certificate.device_id)
    return fail(std::string(kInvalidDestinationOrSequence));
  if (auto r = decode_identity(keys.device_id); !r) return fail(r.error());
  auto signing_seed = decode_key32(keys.signing_secret);
  if (!signing_seed) return fail(signing_seed.error());
  ed25519::PublicKey signing_public{};
  ed25519::public_key(signing_seed->bytes, signing_public);
  auto encryption_secret = decode_key32(keys.encryption_secret);
  if (!encryption_secret) return fail(encryption_secret.error());
  hpke::PublicKey encryption_public{};
  if (!hpke::x25519_public_key(encryption_secret->bytes, encryption_public))
    return fail(std::string(kInvalidEncryptionKey));
  if (keys.device_id != certificate.device_id || keys.signing_key != certificate.signing_key ||
      keys.encryption_key != certificate.encryption_key || base::base64url_encode(signing_public) != keys.signing_key ||
      base::base64url_encode(encryption_public) != keys.encryption_key)
    return fail(std::string(kKeyCertificateMismatch));

  auto message_id = new_uuid_text();
  if (!message_id) return fail(message_id.error());

  Envelope e;
  Header& h = e.header;
  h.version = 1;
  h.message_id = std::move(*message_id);
  h.account_id = certificate.account_id;
  h.sender_device = certificate.device_id;
  h.recipient_device = recipient_certificate.device_id;
  h.created_at = now;
  h.expires_at = std::min({now + kMaxHandoffLifetime, certificate.expires_at, recipient_certificate.expires_at});
  h.sequence = sequence;
  const std::string aad = associated_data(h);

  auto pk_r = decode_key32(recipient_certificate.encryption_key);
  if (!pk_r) return fail(pk_r.error());
  auto ikm_e = secure_random_bytes();
  if (!ikm_e) return fail(ikm_e.error());
  hpke::PublicKey enc{};
  hpke::Context ctx;
  if (!hpke::setup_base_s(pk_r->bytes, info_bytes(), ikm_e->bytes, enc, ctx))
    return fail(std::string(kCouldNotEncrypt));

  std::string plaintext = handoff_to_json_text(payload);
  WipeOnExit wipe_plaintext(plaintext);
  std::vector<uint8_t> ct;
  if (!ctx.seal(bytes_of(aad), bytes_of(plaintext), ct)) return fail(std::string(kCouldNotEncrypt));

  e.sender_certificate = certificate;
  e.enc = base::base64url_encode(enc);
  e.ciphertext = base::base64url_encode(ct);
  const std::string bytes = envelope_signing_bytes(e);
  ed25519::Signature sig{};
  ed25519::sign(signing_seed->bytes, bytes_of(bytes), sig);
  e.signature = base::base64url_encode(sig);
  return e;
}

Result<Handoff> open(const DeviceKeys& keys, std::string_view owner_key, std::string_view account_id,
                     const Envelope& envelope, uint64_t now, std::span<const std::string> revoked_devices,
                     std::span<const std::string> seen_message_ids, uint64_t minimum_sequence) {
  const Header& h = envelope.header;
  if (auto r = decode_identity(account_id); !r) return fail(r.error());
  if (auto r = decode_identity(h.message_id); !r) return fail(r.error());
  if (auto r = decode_identity(h.sender_device); !r) return fail(r.error());
  if (auto r = decode_identity(h.recipient_device); !r) return fail(r.error());

  if (h.version != 1 || h.account_id != account_id || h.recipient_device != keys.device_id ||
      h.sender_device != envelope.sender_certificate.device_id || h.sequence <= minimum_sequence || h.sequence < 1 ||
      h.sequence > kMaxSequence || listed(seen_message_ids, h.message_id) || listed(revoked_devices, keys.device_id))
    return fail(std::string(kWrongDestination));

  if (auto r = check_envelope_times(now, h.created_at, h.expires_at); !r) return fail(r.error());
  if (auto r = verify_certificate(envelope.sender_certificate, owner_key, account_id, now, revoked_devices); !r)
    return fail(r.error());

  auto sender_key = decode_key32(envelope.sender_certificate.signing_key);
  if (!sender_key) return fail(sender_key.error());
  if (!ed25519::decodes_as_point(sender_key->bytes)) return fail(std::string(kInvalidSenderKey));
  const std::string bytes = envelope_signing_bytes(envelope);
  auto sig = decode_key64(envelope.signature);
  if (!sig) return fail(sig.error());
  if (!ed25519::verify(sig->bytes, bytes_of(bytes), sender_key->bytes)) return fail(std::string(kInvalidSignature));

  // Only a signed envelope gets this far: its size is checked before any decoding or decryption.
  if (envelope.ciphertext.size() > kMaxCiphertextChars) return fail(std::string(kTooLarge));
  std::vector<uint8_t> ct;
  switch (decode_base64url(envelope.ciphertext, ct)) {
    case Base64Outcome::invalid:
      return fail(std::string(kInvalidCiphertext));
    case Base64Outcome::noncanonical:
      return fail(std::string(kNoncanonicalCiphertext));
    case Base64Outcome::ok:
      break;
  }

  auto sk_r = decode_key32(keys.encryption_secret);
  if (!sk_r) return fail(sk_r.error());
  hpke::PublicKey pk_r{};
  if (!hpke::x25519_public_key(sk_r->bytes, pk_r)) return fail(std::string(kInvalidDeviceKey));
  if (base::base64url_encode(pk_r) != keys.encryption_key) return fail(std::string(kInvalidDeviceIdentity));

  auto enc = decode_key32(envelope.enc);
  if (!enc) return fail(enc.error());
  hpke::Context ctx;
  if (!hpke::setup_base_r(enc->bytes, sk_r->bytes, info_bytes(), ctx)) return fail(std::string(kCannotDecrypt));
  const std::string aad = associated_data(h);
  std::vector<uint8_t> plaintext;
  WipeOnExit wipe_plaintext(plaintext);
  if (!ctx.open(bytes_of(aad), ct, plaintext)) return fail(std::string(kCannotDecrypt));

  auto payload =
      handoff_from_json_text(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!payload) return fail(std::string(kInvalidPages));
  if (auto r = validate_payload(*payload); !r) {
    wipe_handoff(*payload);
    return fail(r.error());
  }
  return payload;
}

}  // namespace quorvel::continuity
