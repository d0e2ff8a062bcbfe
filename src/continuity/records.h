// Envelope, certificate and key records: what a device's keys and a sealed hand-off look like on the wire,
// their JSON values (members ordered by key) and the strict readers of their object and array forms, and the
// decoders of identifier and key texts.
//
// Text forms: an identifier is a canonical UUID (36 characters, lower-case, hyphenated, never nil); a key is
// the unpadded base64url text (RFC 4648 section 5) of exactly 32 or 64 bytes. Records hold these texts
// undecoded; an operation decodes a field when it uses it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/secret.h"

namespace quorvel::continuity {

using base::Result;
using base::Status;

inline constexpr uint64_t kMaxTime = (uint64_t{1} << 53) - 1;  // 9007199254740991

// The routing and freshness data of one sealed hand-off.
struct Header {
  uint8_t version = 1;
  std::string message_id;
  std::string account_id;
  std::string sender_device;
  std::string recipient_device;
  uint64_t created_at = 0;
  uint64_t expires_at = 0;
  uint64_t sequence = 0;

  friend bool operator==(const Header&, const Header&) = default;
};

// The owner key's statement that a device with these public keys belongs to an account.
struct Certificate {
  uint8_t version = 1;
  std::string account_id;
  std::string device_id;
  std::string signing_key;     // Ed25519 public key
  std::string encryption_key;  // X25519 public key
  uint64_t issued_at = 0;
  uint64_t expires_at = 0;  // exclusive
  std::string owner_signature;

  friend bool operator==(const Certificate&, const Certificate&) = default;
};

struct Envelope {
  Header header;
  Certificate sender_certificate;
  std::string enc;         // HPKE encapsulated key
  std::string ciphertext;  // HPKE ciphertext with its tag
  std::string signature;   // the sender device's signature over the envelope signing bytes

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// One device's key set, kept only on that device. Its texts are zeroed when the value goes, and when they
// are replaced by assignment.
struct DeviceKeys {
  std::string device_id;
  std::string signing_secret;     // Ed25519 seed
  std::string encryption_secret;  // X25519 private key
  std::string signing_key;
  std::string encryption_key;

  DeviceKeys() = default;
  DeviceKeys(const DeviceKeys&) = default;
  DeviceKeys(DeviceKeys&&) = default;
  DeviceKeys& operator=(const DeviceKeys& other);
  DeviceKeys& operator=(DeviceKeys&& other);
  ~DeviceKeys();
  void clear();

  friend bool operator==(const DeviceKeys&, const DeviceKeys&) = default;
};

// Messages of the decoders.
inline constexpr std::string_view kInvalidIdentity = "Invalid continuity identity";
inline constexpr std::string_view kNoncanonicalIdentity = "Noncanonical continuity identity";
inline constexpr std::string_view kInvalidKeyEncoding = "Invalid key encoding";
inline constexpr std::string_view kNoncanonicalKeyEncoding = "Noncanonical key encoding";
inline constexpr std::string_view kInvalidKeyLength = "Invalid key length";

using Uuid = std::array<uint8_t, 16>;

// The 16 bytes of a canonical, non-nil identifier text. Other UUID forms (upper case, no hyphens, braces,
// "urn:uuid:") are recognised and refused as noncanonical; anything else is invalid.
Result<Uuid> decode_identity(std::string_view text);

// The bytes of an unpadded base64url text of exactly 32 or 64 bytes; the decoding buffer is zeroed.
Result<SecretArray<32>> decode_key32(std::string_view text);
Result<SecretArray<64>> decode_key64(std::string_view text);

enum class Base64Outcome { ok, invalid, noncanonical };
// Canonical unpadded base64url of any length into `out` (cleared and zeroed on failure).
Base64Outcome decode_base64url(std::string_view text, std::vector<uint8_t>& out);

// JSON values; members ordered by key.
base::json header_to_json(const Header& header);
base::json certificate_to_json(const Certificate& certificate);
base::json envelope_to_json(const Envelope& envelope);
base::json device_keys_to_json(const DeviceKeys& keys);

// Readers of the object form (exactly the record's member names, all present) and the array form (one
// element per field, in declared order). The error's detail is for diagnostics only.
Result<Header> header_from_json(const base::json& value);
Result<Certificate> certificate_from_json(const base::json& value);
Result<Envelope> envelope_from_json(const base::json& value);
Result<DeviceKeys> device_keys_from_json(const base::json& value);

// Request members: "Missing {name}" when the request is no object or lacks the member, "Invalid {name}"
// when its value does not read.
Result<Envelope> envelope_param(const base::json& request);
Result<DeviceKeys> keys_param(const base::json& request);
Result<Certificate> certificate_param(const base::json& request, std::string_view name);

std::string missing_message(std::string_view name);
std::string invalid_message(std::string_view name);

}  // namespace quorvel::continuity
