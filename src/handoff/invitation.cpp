/*
 * Turns the relay's invitation object into one line of pasteable text and turns pasted text back
 * into a checked Invite. Outward, invitation_text encodes the whole object as compact JSON in
 * base64url behind the prefix. Inward, read_invitation_text checks size, trims, strips the prefix,
 * decodes, and hands the bytes to deserialize_invite and then check_invite, so an Invite leaves it
 * with its fields already checked. deserialize_invite and invite_from_json check form alone; a
 * caller using them directly still has to call check_invite.
 */
#include "handoff/invitation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <vector>

#include "base/random.h"
#include "continuity/json_text.h"
#include "continuity/records.h"
#include "handoff/pending.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

namespace {

// The order matters: invite_from_json reads the members by their index in this array.
constexpr std::array<std::string_view, 6> kInviteMembers = {"version",     "account_id",   "owner_signing_key",
                                                            "invite_id",   "invite_token", "expires_at"};

// The bytes of `text` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text) {
  // Offsets are 32-bit because the ICU macros take them so; read_invitation_text refuses text over
  // 2048 bytes before it gets here.
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(text.data(), i, end, c);
    // A negative code point means malformed UTF-8, which ends the trimming and stays in the text.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(text.data(), begin, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::optional<std::string> invitation_text(const std::optional<base::json>& invitation, uint64_t now) {
  if (!invitation || !invitation->is_object()) return std::nullopt;
  auto expires = invitation->find("expires_at");
  if (expires == invitation->end()) return std::nullopt;
  auto at = as_unsigned(*expires);
  // An invitation that expires at exactly `now` already counts as gone: with now 100, 100 gives
  // none and 101 gives text.
  if (!at || *at <= now) return std::nullopt;
  return std::string(kInvitationPrefix) + base::base64url_encode(continuity::compact_json_text(*invitation));
}

base::Result<Invite> invite_from_json(const base::json& value) {
  auto m = record_members(value, "invitation", kInviteMembers);
  if (!m) return base::fail(m.error());
  Invite invite;
  auto version = unsigned_member((*m)[0], "invitation", "version", 255);
  if (!version) return base::fail(version.error());
  invite.version = static_cast<uint8_t>(*version);
  // Same order as members 1 to 4 of kInviteMembers. All four are strings, so a swap here would put
  // values in the wrong fields without any error.
  std::string* texts[] = {&invite.account_id, &invite.owner_signing_key, &invite.invite_id, &invite.invite_token};
  for (std::size_t i = 0; i < 4; ++i) {
    auto t = text_member((*m)[i + 1], "invitation", kInviteMembers[i + 1]);
    if (!t) return base::fail(t.error());
    *texts[i] = std::move(*t);
  }
  auto expires = unsigned_member((*m)[5], "invitation", "expires_at");
  if (!expires) return base::fail(expires.error());
  invite.expires_at = *expires;
  return invite;
}

base::Result<Invite> deserialize_invite(std::string_view bytes) {
  auto value = parse_strict(bytes);
  if (!value) return base::fail(value.error());
  return invite_from_json(*value);
}

base::Status check_invite(const Invite& invite, uint64_t now) {
  for (const std::string* id : {&invite.account_id, &invite.invite_id})
    if (auto st = check_device_id(*id); !st) return st;
  for (const std::string* key : {&invite.owner_signing_key, &invite.invite_token})
    if (auto st = check_device_key(*key); !st) return st;
  // A version other than 1 gets the same message as an expiry outside the pairing window.
  if (invite.version != 1 || !within_pairing_window(invite.expires_at, now))
    return base::fail(std::string(kInvitationExpired));
  return {};
}

base::Result<Invite> read_invitation_text(const base::json& value, uint64_t now) {
  if (!value.is_string()) return base::fail(std::string(kPasteInvitation));
  const std::string& text = value.get_ref<const std::string&>();
  // Measured before trimming, so surrounding white space and the prefix count towards the limit.
  if (text.size() > kMaxInvitationBytes) return base::fail(std::string(kInvitationTooLong));
  std::string_view trimmed = trim_white_space(text);
  if (!trimmed.starts_with(kInvitationPrefix)) return base::fail(std::string(kNotAnInvitation));
  std::string_view rest = trimmed.substr(kInvitationPrefix.size());
  std::vector<uint8_t> bytes;
  // Text that is not base64url and text that decodes but is not in canonical form are told apart,
  // each with its own message.
  switch (continuity::decode_base64url(rest, bytes)) {
    case continuity::Base64Outcome::invalid: return base::fail("Invalid base64url text");
    case continuity::Base64Outcome::noncanonical: return base::fail(std::string(kInvalidInvitationEncoding));
    case continuity::Base64Outcome::ok: break;
  }
  auto invite = deserialize_invite(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!invite) return invite;
  if (auto st = check_invite(*invite, now); !st) return base::fail(st.error());
  return invite;
}

}  // namespace quorvel::handoff
