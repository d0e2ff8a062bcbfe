// Invitations: the one line of text a device of the group shows and the joining device pastes, made from
// the relay's answer to "pair.invite".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::handoff {

inline constexpr std::string_view kInvitationPrefix = "quorvel-continuation:v1:";
inline constexpr std::size_t kMaxInvitationBytes = 2048;

inline constexpr std::string_view kPasteInvitation = "Paste an invitation from your original device.";
inline constexpr std::string_view kInvitationTooLong = "That invitation is too long.";
inline constexpr std::string_view kNotAnInvitation = "Paste a Quorvel device invitation.";
inline constexpr std::string_view kInvalidInvitationEncoding = "Invalid invitation encoding.";
inline constexpr std::string_view kInvitationExpired = "This invitation expired. Create a new one on the original device.";

struct Invite {
  uint8_t version = 1;
  std::string account_id;
  std::string owner_signing_key;
  std::string invite_id;
  std::string invite_token;
  uint64_t expires_at = 0;

  friend bool operator==(const Invite&, const Invite&) = default;
};

// The text of the current invitation while it lives; none when there is none, it is no object, or its
// "expires_at" is not an unsigned integer after `now`.
std::optional<std::string> invitation_text(const std::optional<base::json>& invitation, uint64_t now);

// The "invite" member of a join command, read and checked.
base::Result<Invite> read_invitation_text(const base::json& value, uint64_t now);

base::Result<Invite> invite_from_json(const base::json& value);
base::Result<Invite> deserialize_invite(std::string_view bytes);
base::Status check_invite(const Invite& invite, uint64_t now);

}  // namespace quorvel::handoff
