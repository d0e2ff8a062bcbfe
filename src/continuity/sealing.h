// Sealing and opening hand-offs. A sealed hand-off is an Envelope for exactly one recipient device: the
// payload encrypted to the recipient's X25519 key with HPKE (base mode, the header's compact JSON array as
// associated data) and the whole envelope signed with the sender device's Ed25519 key. Opening checks
// destination, replay, times, the sender's certificate and the signature before it decrypts anything.
// The caller owns the clock, the message counter and every replay record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "continuity/handoff.h"
#include "continuity/records.h"

namespace quorvel::continuity {

// "quorvel.continuity.v1" and a zero byte.
inline constexpr std::string_view kEnvelopeLabel{"quorvel.continuity.v1\0", 22};
// The same text without the zero byte.
inline constexpr std::string_view kHpkeInfo = "quorvel.continuity.v1";

inline constexpr uint64_t kMaxHandoffLifetime = 604'800;  // 7 days
inline constexpr uint64_t kMaxSequence = kMaxTime;
inline constexpr std::size_t kMaxCiphertextChars = 174'788;

inline constexpr std::string_view kInvalidDestinationOrSequence = "Invalid destination or message sequence";
inline constexpr std::string_view kInvalidEncryptionKey = "Invalid encryption key";
inline constexpr std::string_view kKeyCertificateMismatch = "Device key and certificate mismatch";
inline constexpr std::string_view kCouldNotEncrypt = "Could not encrypt continuation";
inline constexpr std::string_view kWrongDestination = "Wrong destination, revoked device or replayed message";
inline constexpr std::string_view kInvalidSenderKey = "Invalid sender key";
inline constexpr std::string_view kInvalidSignature = "Invalid continuation signature";
inline constexpr std::string_view kTooLarge = "Continuation is too large";
inline constexpr std::string_view kInvalidCiphertext = "Invalid ciphertext";
inline constexpr std::string_view kNoncanonicalCiphertext = "Noncanonical ciphertext";
inline constexpr std::string_view kInvalidDeviceKey = "Invalid device key";
inline constexpr std::string_view kInvalidDeviceIdentity = "Invalid device identity";
inline constexpr std::string_view kCannotDecrypt = "Cannot decrypt continuation";

Result<Envelope> seal(const DeviceKeys& keys, const Certificate& certificate, const Certificate& recipient_certificate,
                      std::string_view owner_key, const Handoff& payload, uint64_t now, uint64_t sequence,
                      std::span<const std::string> revoked_devices);

Result<Handoff> open(const DeviceKeys& keys, std::string_view owner_key, std::string_view account_id,
                     const Envelope& envelope, uint64_t now, std::span<const std::string> revoked_devices,
                     std::span<const std::string> seen_message_ids, uint64_t minimum_sequence);

// [version, message_id, account_id, sender_device, recipient_device, created_at, expires_at, sequence]
base::json header_fields(const Header& header);
// The label followed by the compact JSON of [header array, certificate fields + owner_signature, enc,
// ciphertext]; the signature itself is not covered.
std::string envelope_signing_bytes(const Envelope& envelope);
Status check_envelope_times(uint64_t now, uint64_t created_at, uint64_t expires_at);

}  // namespace quorvel::continuity
