// Join requests as the relay reports them to the owner device, and the checks of the identifiers and keys
// that travel in pairing messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::handoff {

inline constexpr std::string_view kInvalidDeviceIdentity = "Invalid device identity.";
inline constexpr std::string_view kInvalidDeviceKey = "Invalid device key.";
inline constexpr std::string_view kInvalidPendingDevice = "Invalid pending device.";
// How long a join request or an invitation may live, from the moment it is checked.
inline constexpr uint64_t kMaxPairingLifetime = 720;

struct PendingDevice {
  std::string device_id;
  std::string platform;
  std::string signing_key;
  std::string encryption_key;
};

struct Pending {
  std::string pending_id;
  PendingDevice device;
  uint64_t expires_at = 0;
};

// A canonical lower-case UUID that is not nil. A text that is no UUID at all keeps the reader's own text.
base::Status check_device_id(std::string_view text);
// Unpadded canonical base64url of exactly 32 bytes. A text that does not decode keeps the decoder's text.
base::Status check_device_key(std::string_view text);

// The platform names a device may report: the four of the wire protocol and this build's own.
bool is_known_platform(std::string_view platform);

base::Result<Pending> pending_from_json(const base::json& entry);
// Whether a pending entry may be shown and approved at `now`.
base::Status check_pending_request(const base::json& entry, uint64_t now);

// now < expires_at <= now + 720, the sum saturating.
bool within_pairing_window(uint64_t expires_at, uint64_t now);

}  // namespace quorvel::handoff
