// Device identities and certificates: a device's Ed25519 and X25519 keys, the owner key's certificates for
// the devices of an account, their verification, and the pairing verification code. Every operation is a
// pure function of its arguments and fresh random bytes; times are whole seconds passed in by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "continuity/records.h"
#include "continuity/secret.h"

namespace quorvel::continuity {

inline constexpr std::string_view kRandomnessUnavailable = "Secure randomness is unavailable";
inline constexpr std::string_view kBadTimestamp = "Expired or invalid continuation timestamp";
inline constexpr std::string_view kUntrustedOrRevoked = "Untrusted or revoked device";
inline constexpr std::string_view kInvalidOwnerKey = "Invalid owner key";
inline constexpr std::string_view kUntrustedCertificate = "Untrusted device certificate";

inline constexpr uint64_t kMaxCertificateValidity = 31'536'000;  // 365 days
inline constexpr uint64_t kAllowedClockLead = 120;

// "quorvel.device.v1" and a zero byte.
inline constexpr std::string_view kCertificateLabel{"quorvel.device.v1\0", 18};
// "quorvel.pair.v1" and a zero byte.
inline constexpr std::string_view kPairingLabel{"quorvel.pair.v1\0", 16};

// 32 bytes from the operating system's secure random source, in one request.
Result<SecretArray<32>> secure_random_bytes();
// A new random version 4 UUID, lower-case and hyphenated.
Result<std::string> new_uuid_text();

Result<DeviceKeys> generate_identity();

// Only the device_id, signing_key and encryption_key of `device` are read.
Result<Certificate> issue_certificate(std::string_view owner_secret, std::string_view account_id,
                                      const DeviceKeys& device, uint64_t issued_at, uint64_t expires_at);

Status verify_certificate(const Certificate& certificate, std::string_view owner_key, std::string_view account_id,
                          uint64_t now, std::span<const std::string> revoked_devices);

// [version, account_id, device_id, signing_key, encryption_key, issued_at, expires_at]
base::json certificate_fields(const Certificate& certificate);
std::string certificate_signing_bytes(const Certificate& certificate);
// The compact text of certificate_fields, written straight (signing bytes are built often and can be
// large); with `owner_signature` appended as an eighth element when asked.
void append_certificate_fields_text(std::string& out, const Certificate& certificate, bool with_owner_signature);
// The label (its zero byte included) followed by the compact JSON text of `value`.
std::string signing_bytes(std::string_view label, const base::json& value);

// The pairing verification code, "XXXX-XXXX-XXXX" in upper-case hexadecimal.
Result<std::string> fingerprint(std::string_view owner_key, std::string_view signing_key,
                                std::string_view encryption_key);

}  // namespace quorvel::continuity
