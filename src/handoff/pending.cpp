/*
 * Reads join requests strictly and checks the identifiers, keys, platform and expiry in them.
 * check_pending_request first turns the JSON into a Pending, then applies the single checks, which
 * pairing code also calls on their own. Nothing here keeps state, and the first failure is the one
 * returned.
 */
#include "handoff/pending.h"

#include <array>

#include "continuity/records.h"
#include "handoff/platform_name.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

base::Status check_device_id(std::string_view text) {
  auto id = continuity::decode_identity(text);
  if (id) return {};
  // The decoder's own text is passed on only for this one message; its other failures are replaced
  // by the general one.
  if (id.error().message == continuity::kInvalidIdentity) return base::fail(id.error());
  return base::fail(std::string(kInvalidDeviceIdentity));
}

base::Status check_device_key(std::string_view text) {
  auto key = continuity::decode_key32(text);
  if (key) return {};
  if (key.error().message == continuity::kInvalidKeyEncoding) return base::fail(key.error());
  return base::fail(std::string(kInvalidDeviceKey));
}

bool is_known_platform(std::string_view platform) {
  for (std::string_view p : {"macos", "windows", "android", "ios"})
    if (platform == p) return true;
  return platform == kOwnPlatform;
}

bool within_pairing_window(uint64_t expires_at, uint64_t now) {
  // Saturates instead of wrapping: for now = UINT64_MAX - 100 the latest expiry is UINT64_MAX. For
  // now = 1000, expiries 1001 to 1720 pass, while 1000 and 1721 fail.
  uint64_t latest = now > UINT64_MAX - kMaxPairingLifetime ? UINT64_MAX : now + kMaxPairingLifetime;
  return now < expires_at && expires_at <= latest;
}

namespace {

// The order matters, since pending_from_json picks the members by index.
constexpr std::array<std::string_view, 3> kPendingMembers = {"pending_id", "device", "expires_at"};
constexpr std::array<std::string_view, 4> kDeviceMembers = {"device_id", "platform", "signing_key", "encryption_key"};

base::Result<PendingDevice> pending_device_from_json(const base::json& value) {
  auto m = record_members(value, "device", kDeviceMembers);
  if (!m) return base::fail(m.error());
  PendingDevice d;
  // Must stay in the order of kDeviceMembers, because the loop pairs name and field by index;
  // swapping two would store one key as the other.
  std::string* fields[] = {&d.device_id, &d.platform, &d.signing_key, &d.encryption_key};
  for (std::size_t i = 0; i < kDeviceMembers.size(); ++i) {
    auto t = text_member((*m)[i], "device", kDeviceMembers[i]);
    if (!t) return base::fail(t.error());
    *fields[i] = std::move(*t);
  }
  return d;
}

}  // namespace

base::Result<Pending> pending_from_json(const base::json& entry) {
  auto m = record_members(entry, "pending device", kPendingMembers);
  if (!m) return base::fail(m.error());
  Pending p;
  auto id = text_member((*m)[0], "pending device", "pending_id");
  if (!id) return base::fail(id.error());
  p.pending_id = std::move(*id);
  auto device = pending_device_from_json(*(*m)[1]);
  if (!device) return base::fail(device.error());
  p.device = std::move(*device);
  auto expires = unsigned_member((*m)[2], "pending device", "expires_at");
  if (!expires) return base::fail(expires.error());
  p.expires_at = *expires;
  return p;
}

// Parsing proves only shape and types. The result depends on now, so an entry that passed once can
// fail later.
base::Status check_pending_request(const base::json& entry, uint64_t now) {
  auto p = pending_from_json(entry);
  if (!p) return base::fail(p.error());
  for (const std::string* id : {&p->pending_id, &p->device.device_id})
    if (auto st = check_device_id(*id); !st) return st;
  for (const std::string* key : {&p->device.signing_key, &p->device.encryption_key})
    if (auto st = check_device_key(*key); !st) return st;
  if (!is_known_platform(p->device.platform)) return base::fail(std::string(kInvalidPendingDevice));
  if (!within_pairing_window(p->expires_at, now)) return base::fail(std::string(kInvalidPendingDevice));
  return {};
}

}  // namespace quorvel::handoff
