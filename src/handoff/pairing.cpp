/*
 * Turns panel commands into relay requests and judges the relay's answers before they change the
 * pairing state. handle_pairing_command picks a builder by "cmd" and returns the request together
 * with a copy of the vault it belongs to; creating or joining also stores that vault in the state.
 * Once the relay has replied, apply_pairing_reply takes the same command, the reply and that vault
 * copy, and routes them to a checker, which compares them with the group's account, owner key and
 * certificates. The state moves from a vault with an unanswered request, through one with a
 * pending id, to an approved one. Some checkers write to the state before their last check, so
 * they rely on the caller restoring its snapshot on an error.
 */
#include "handoff/pairing.h"

#include <set>

#include "continuity/identity.h"
#include "handoff/invitation.h"
#include "handoff/pending.h"
#include "handoff/platform_name.h"
#include "handoff/status.h"
#include "handoff/strict_record.h"

namespace quorvel::handoff {

using base::json;

namespace {

// Returns a copy, and null both for an absent member and for a value that is no object. Callers
// can therefore chain lookups and compare results without testing each level, and a returned value
// stays valid after the container it came from changes.
json member(const json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? json() : *it;
}

bool is_text(const json& v, std::string_view name) { return member(v, name).is_string(); }

std::string cmd_of(const json& message) {
  json c = member(message, "cmd");
  return c.is_string() ? c.get<std::string>() : std::string();
}

json keys_of(const Vault& v) { return member(v.identity, "keys"); }

// Built from the vault alone, so it can be repeated with the same identity and certificate for as
// long as the owner's group is unconfirmed.
json bootstrap_request(const Vault& v) {
  json device{{"platform", kOwnPlatform},
              {"certificate", v.certificate ? continuity::certificate_to_json(*v.certificate) : json()}};
  return json{{"action", "bootstrap"}, {"device_token", identity_device_token(v)}, {"device", std::move(device)}};
}

// Makes an owner identity and has it certify its own keys with its own signing secret, so the
// owner's device passes the same certificate checks as every other one. The vault reaches the
// state only after each fallible step has succeeded, so an error leaves the state as it was.
base::Result<PairingRequest> create_group(ContinuityState& state, uint64_t now) {
  auto identity = continuity_call(json{{"op", "init"}, {"role", "owner"}});
  if (!identity) return base::fail(identity.error());
  json keys = member(*identity, "keys");
  // With now = 1,700,000,000 the certificate runs until 1,731,536,000, which is 365 days later.
  auto cert_value = continuity_call(json{{"op", "issue_certificate"},
                                         {"owner_secret", member(keys, "signing_secret")},
                                         {"account_id", member(*identity, "account_id")},
                                         {"device", keys},
                                         {"now", now},
                                         {"expires_at", now + kCertificateLifetime}});
  if (!cert_value) return base::fail(cert_value.error());
  auto cert = continuity::certificate_from_json(*cert_value);
  if (!cert) return base::fail(cert.error());
  Vault v;
  v.identity = *identity;
  json account = member(*identity, "account_id"), owner_key = member(*identity, "owner_key");
  v.account_id = account.is_string() ? account.get<std::string>() : "";
  v.owner_key = owner_key.is_string() ? owner_key.get<std::string>() : "";
  v.owner = true;
  v.certificate = std::move(*cert);
  state.vault = v;
  // The members of a braced list are evaluated left to right, so the request is built from v
  // before v is moved away.
  return PairingRequest{bootstrap_request(v), std::move(v)};
}

// With no vault yet, reads the invitation, makes fresh keys and prepares a join request that
// carries only the public half of them. With a vault, it either repeats an unanswered join or
// refuses.
base::Result<PairingRequest> join_group(const json& message, ContinuityState& state, uint64_t now) {
  if (state.vault) {
    const Vault& v = *state.vault;
    // A joining vault without a pending id has had no accepted answer yet. Its stored request is
    // sent again with the same keys and invite token, and the invitation in this message is not
    // read.
    if (!v.owner && !v.approved && !v.pending_id) {
      if (v.pending_request.is_null()) return base::fail("Start a new pairing invitation.");
      return PairingRequest{v.pending_request, v};
    }
    return base::fail("Disconnect the existing pairing before joining another group.");
  }
  auto invite = read_invitation_text(member(message, "invite"), now);
  if (!invite) return base::fail(invite.error());
  auto identity = continuity_call(json{{"op", "init"}, {"role", "join"}});
  if (!identity) return base::fail(identity.error());
  Vault v;
  v.identity = *identity;
  // Account and owner key are taken from the invitation, not from the relay, and later replies are
  // compared with these two values.
  v.account_id = invite->account_id;
  v.owner_key = invite->owner_signing_key;
  json keys = member(*identity, "keys");
  json request{{"action", "pair.join"},
               {"invite_id", invite->invite_id},
               {"invite_token", invite->invite_token},
               {"device_token", identity_device_token(v)},
               {"device",
                {{"device_id", member(keys, "device_id")},
                 {"signing_key", member(keys, "signing_key")},
                 {"encryption_key", member(keys, "encryption_key")},
                 {"platform", kOwnPlatform}}}};
  // Kept in the vault so that a join whose answer was lost can be repeated exactly; join_answer
  // clears it once the relay has given a pending id.
  v.pending_request = request;
  state.vault = v;
  return PairingRequest{std::move(request), std::move(v)};
}

// Needs a vault in the state, which handle_pairing_command has checked. Only an approved owner
// gets through, because the certificate is signed with the owner's secret.
base::Result<PairingRequest> approve(const json& message, const ContinuityState& state, uint64_t now) {
  const Vault& v = *state.vault;
  if (!v.owner || !v.approved) return base::fail("Approve devices on the original paired device.");
  json wanted = member(message, "pending_id");
  const json* entry = nullptr;
  for (const auto& p : state.pending)
    if (member(p, "pending_id") == wanted) {
      entry = &p;
      break;
    }
  if (entry == nullptr) return base::fail("Refresh the pending device first.");
  // The entry was checked when the list arrived, but time has passed since then; checking again
  // keeps an expired join request from getting a certificate.
  if (auto st = check_pending_request(*entry, now); !st) return base::fail(st.error());
  // The certificate covers the device record as held in the local pending list. approval later
  // compares the relay's answer with that same entry.
  auto cert = continuity_call(json{{"op", "issue_certificate"},
                                   {"owner_secret", member(keys_of(v), "signing_secret")},
                                   {"account_id", v.account_id},
                                   {"device", member(*entry, "device")},
                                   {"now", now},
                                   {"expires_at", now + kCertificateLifetime}});
  if (!cert) return base::fail(cert.error());
  return PairingRequest{json{{"action", "pair.approve"}, {"pending_id", wanted}, {"certificate", *cert}}, v};
}

// The owner may remove any device, itself included; another device may name only its own id, which
// amounts to leaving the group.
base::Result<PairingRequest> revoke(const json& message, const ContinuityState& state) {
  const Vault& v = *state.vault;
  json id = member(message, "device_id");
  if (!id.is_string()) return base::fail("Choose a device.");
  if (auto st = check_device_id(id.get<std::string>()); !st) return base::fail(st.error());
  if (!v.owner && member(keys_of(v), "device_id") != id) return base::fail("Remove other devices on the original device.");
  return PairingRequest{json{{"action", "device.revoke"}, {"device_id", id}}, v};
}

}  // namespace

base::Result<PairingRequest> handle_pairing_command(const json& message, ContinuityState& state, uint64_t now) {
  std::string cmd = cmd_of(message);
  if (cmd == "continuity.join") return join_group(message, state, now);
  if (cmd == "continuity.create") {
    // Creating has three outcomes: without a vault a new group is made, an owner not yet approved
    // repeats its bootstrap with the existing keys, and any other vault is refused so that its
    // keys are not overwritten.
    if (!state.vault) return create_group(state, now);
    if (state.vault->owner && !state.vault->approved) return PairingRequest{bootstrap_request(*state.vault), *state.vault};
    return base::fail("This device already has a pairing. Disconnect it first.");
  }
  // Has to come before the general refresh below: an unapproved owner has neither a pending id nor
  // a stored join request, so it would be told there to retry with an invitation.
  if (cmd == "continuity.refresh" && state.vault && state.vault->owner && !state.vault->approved)
    return PairingRequest{bootstrap_request(*state.vault), *state.vault};
  if (!state.vault) return base::fail("Connect or pair this device first.");
  const Vault& v = *state.vault;
  if (cmd == "continuity.invite") return PairingRequest{json{{"action", "pair.invite"}}, v};
  if (cmd == "continuity.approve") return approve(message, state, now);
  if (cmd == "continuity.revoke") return revoke(message, state);
  if (cmd == "continuity.refresh") {
    // For a joining device the refresh follows its progress: without a pending id the join is sent
    // again, with one its status is asked for, and after approval the device list is fetched.
    if (!v.pending_id && !v.approved) {
      if (v.pending_request.is_null()) return base::fail("Retry pairing with an invitation.");
      return PairingRequest{v.pending_request, v};
    }
    if (v.approved) return PairingRequest{json{{"action", "device.list"}}, v};
    return PairingRequest{json{{"action", "pair.status"}, {"pending_id", *v.pending_id}}, v};
  }
  return base::fail("Unknown continuation action.");
}

// ---- replies ----

namespace {

// Ties a certificate to the vault's owner key and account, to the current time and to the locally
// kept list of revoked ids, so a reply cannot bring in a device from another group.
base::Status verify(const continuity::Certificate& cert, const Vault& v, const ContinuityState& state, uint64_t now) {
  return continuity::verify_certificate(cert, v.owner_key, v.account_id, now, state.metadata.revoked);
}

std::string status_of(const json& reply) {
  json s = member(reply, "status");
  return s.is_string() ? s.get<std::string>() : std::string();
}

// Judges the answer to "pair.status" while approval is outstanding. The reply must have exactly
// four members, status, expires_at, account_id and owner_signing_key, and nothing in the state
// changes.
base::Status waiting_join(const json& reply, const Vault& v, uint64_t now) {
  auto expires = as_unsigned(member(reply, "expires_at"));
  if (!expires) return base::fail("Invalid pairing expiry.");
  bool ok = reply.is_object() && reply.size() == 4 && v.pending_id && member(reply, "account_id") == json(v.account_id) &&
            member(reply, "owner_signing_key") == json(v.owner_key) && within_pairing_window(*expires, now);
  if (!ok) return base::fail("Pairing verification failed.");
  return {};
}

// Accepts a full device list only if the group, each listed device, the original device and this
// device's own entry all check out. It then marks the vault approved and replaces the device and
// pending lists as a whole.
base::Status device_group(const json& reply, const Vault& v, ContinuityState& state, uint64_t now) {
  if (member(reply, "account_id") != json(v.account_id) || member(reply, "owner_signing_key") != json(v.owner_key))
    return base::fail("Device group verification failed.");
  json devices = member(reply, "devices");
  if (!devices.is_array() || devices.empty() || devices.size() > 8) return base::fail("Invalid paired device list.");
  std::set<std::string> ids;
  for (const auto& d : devices) {
    if (!d.is_object() || d.size() != 3 || !d.contains("device_id") || !d.contains("platform") || !d.contains("certificate"))
      return base::fail("Invalid paired device.");
    if (!d["device_id"].is_string()) return base::fail("Invalid device identity.");
    std::string id = d["device_id"].get<std::string>();
    if (auto st = check_device_id(id); !st) return st;
    // A set insert reports false for an id already present, so a list naming one device twice is
    // refused. The ids are used again below to keep pending devices apart from paired ones.
    if (!ids.insert(id).second) return base::fail("Invalid paired device list.");
    if (!d["platform"].is_string() || !is_known_platform(d["platform"].get<std::string>()))
      return base::fail("Invalid paired device list.");
    auto cert = continuity::certificate_from_json(d["certificate"]);
    if (!cert) return base::fail(cert.error());
    if (auto st = verify(*cert, v, state, now); !st) return st;
    // A valid certificate is not enough: it must belong to the id it is listed under, or one
    // device could appear with another's certificate.
    if (cert->device_id != id) return base::fail("Device certificate identity mismatch.");
  }
  json owner_device = member(reply, "owner_device");
  if (!owner_device.is_string()) return base::fail("Missing original device.");
  if (auto st = check_device_id(owner_device.get<std::string>()); !st) return st;
  const json* owner_entry = nullptr;
  for (const auto& d : devices)
    if (d["device_id"] == owner_device) owner_entry = &d;
  if (owner_entry == nullptr) return base::fail("Missing original device.");
  // The original device is recognised by its key, not by the relay's word: its certificate must
  // carry the owner key this vault already holds.
  if (member((*owner_entry)["certificate"], "signing_key") != json(v.owner_key))
    return base::fail("Original device verification failed.");
  json my_id = member(keys_of(v), "device_id");
  // An owner vault must find itself named as the original device; any other answer contradicts its
  // own role.
  if (v.owner && my_id != owner_device) return base::fail("Original device verification failed.");
  const json* mine = nullptr;
  for (const auto& d : devices)
    if (d["device_id"] == my_id) mine = &d;
  if (mine == nullptr) return base::fail("This device is no longer paired.");
  auto my_cert = continuity::certificate_from_json((*mine)["certificate"]);
  if (!my_cert) return base::fail(my_cert.error());
  if (auto st = verify(*my_cert, v, state, now); !st) return st;
  // The id alone does not prove the entry is ours. Both public keys must equal those in the local
  // identity, or others would encrypt to keys this device does not hold.
  if (json(my_cert->signing_key) != member(keys_of(v), "signing_key") ||
      json(my_cert->encryption_key) != member(keys_of(v), "encryption_key"))
    return base::fail("This device's keys do not match.");
  Vault updated = v;
  updated.certificate = std::move(*my_cert);
  updated.approved = true;
  // Approval ends the join, so the pending id and stored request are dropped and the next refresh
  // asks for the device list.
  updated.pending_id.reset();
  updated.pending_request = nullptr;
  // The approved vault is installed before the pending list is checked, so a failure below leaves
  // it in the state until the caller puts its snapshot back.
  state.vault = std::move(updated);

  json pending = reply.is_object() && reply.contains("pending") ? reply["pending"] : json::array();
  // Paired and pending devices share the limit of 8: six paired and two pending pass, six and
  // three do not. A device that is not the owner must be sent no pending entries, since it cannot
  // approve them.
  if (!pending.is_array() || devices.size() + pending.size() > 8 || (!pending.empty() && !v.owner))
    return base::fail("Invalid pending devices.");
  std::set<json> pending_ids;
  for (const auto& p : pending) {
    if (auto st = check_pending_request(p, now); !st) return st;
    json device_id = member(member(p, "device"), "device_id");
    // Refuses a repeated pending id and a pending device that is already paired.
    // check_pending_request has just proved device_id to be a string, so reading it as one cannot
    // fail.
    if (!pending_ids.insert(member(p, "pending_id")).second || ids.contains(device_id.get<std::string>()))
      return base::fail("Duplicate pending device.");
  }
  state.devices.assign(devices.begin(), devices.end());
  state.pending.assign(pending.begin(), pending.end());
  return {};
}

// Takes the relay's receipt for a join: exactly pending_id, status "pending" and an expiry inside
// the pairing window. The vault then swaps its stored request for the pending id, which turns
// later refreshes into status queries.
base::Status join_answer(const json& reply, const Vault& v, ContinuityState& state, uint64_t now) {
  if (!reply.is_object()) return base::fail("Invalid pairing reply.");
  json id = member(reply, "pending_id");
  if (!id.is_string()) return base::fail("Missing pending device identity.");
  if (auto st = check_device_id(id.get<std::string>()); !st) return st;
  auto expires = as_unsigned(member(reply, "expires_at"));
  if (!expires) return base::fail("Invalid pairing expiry.");
  if (reply.size() != 3 || status_of(reply) != "pending" || !member(reply, "status").is_string() ||
      !within_pairing_window(*expires, now))
    return base::fail("Invalid pairing reply.");
  Vault updated = v;
  updated.pending_id = id.get<std::string>();
  updated.pending_request = nullptr;
  state.vault = std::move(updated);
  return {};
}

// Believes an approval only if the returned device matches, in id, both keys and platform, the
// pending entry the user approved, and its certificate verifies.
base::Status approval(const json& command, const json& reply, const Vault& v, ContinuityState& state, uint64_t now) {
  json device = member(reply, "device");
  auto cert = continuity::certificate_from_json(member(device, "certificate"));
  if (!cert) return base::fail(cert.error());
  if (auto st = verify(*cert, v, state, now); !st) return st;
  json wanted = member(command, "pending_id");
  // Looked up again because the pending list may have been replaced while the request was under
  // way.
  auto entry = std::find_if(state.pending.begin(), state.pending.end(),
                            [&](const json& p) { return member(p, "pending_id") == wanted; });
  if (entry == state.pending.end()) return base::fail("The pending device changed. Refresh requests.");
  json asked = member(*entry, "device");
  json approved_id = member(device, "device_id");
  bool same = member(asked, "device_id") == approved_id && json(cert->device_id) == approved_id &&
              json(cert->signing_key) == member(asked, "signing_key") &&
              json(cert->encryption_key) == member(asked, "encryption_key") &&
              member(asked, "platform") == member(device, "platform") && member(reply, "status") == json("approved");
  if (!same) return base::fail("Approved device identity changed.");
  // Moves the device from pending to paired. An older entry with the same id goes first so the
  // list holds it once; the values compared here are copies, so erasing does not disturb them.
  std::erase_if(state.pending, [&](const json& p) { return member(p, "pending_id") == wanted; });
  std::erase_if(state.devices, [&](const json& d) { return member(d, "device_id") == approved_id; });
  state.devices.push_back(device);
  return {};
}

base::Status invitation(const json& reply, const Vault& v, ContinuityState& state, uint64_t now) {
  if (member(reply, "account_id") != json(v.account_id) || member(reply, "owner_signing_key") != json(v.owner_key))
    return base::fail("Invitation verification failed.");
  json copy = reply;
  // The version is set here whatever the reply held, and the stored invitation keeps it along with
  // the relay's members.
  copy["version"] = 1;
  auto invite = invite_from_json(copy);
  if (!invite) return base::fail(invite.error());
  if (auto st = check_invite(*invite, now); !st) return st;
  state.invitation = std::move(copy);
  return {};
}

base::Status removal(const json& command, const json& reply, const Vault& v, ContinuityState& state,
                     Continuity& continuity) {
  if (member(reply, "revoked") != json(true)) return base::fail("The device removal was not confirmed.");
  json id = member(command, "device_id");
  json my_id = member(keys_of(v), "device_id");
  // When the owner removes itself the whole group goes, so the relay must also confirm the
  // deletion; without that the local keys stay and the removal can be tried again.
  if (v.owner && my_id == id && member(reply, "deleted") != json(true))
    return base::fail("The relay did not confirm device group deletion. Local keys were kept.");
  // Remembered locally and handed to each later certificate check in verify, independently of what
  // the relay lists.
  if (id.is_string()) state.metadata.revoked.push_back(id.get<std::string>());
  std::erase_if(state.devices, [&](const json& d) { return member(d, "device_id") == id; });
  if (id == my_id) {
    // The keyring secret is deleted before the vault is dropped. If deletion fails, the vault is
    // still in the state and the error reaches the caller.
    if (auto st = continuity.delete_vault_secret(state.secret_name); !st) return st;
    state.vault.reset();
    state.metadata.inbox.clear();
    state.metadata.outbox.clear();
    state.devices.clear();
    state.pending.clear();
    state.invitation.reset();
  }
  return {};
}

}  // namespace

// The shape of the reply decides along with the command, because a refresh may have sent a
// bootstrap, a join, a status query or a list request. For example, a refresh answered with status
// "pending" and a text pending_id goes to join_answer, the same status without an id goes to
// waiting_join, and any other status goes to device_group.
base::Status apply_pairing_reply(const json& command, const json& reply, const Vault& v, ContinuityState& state,
                                 Continuity& continuity, uint64_t now) {
  std::string cmd = cmd_of(command);
  bool pending_status = member(reply, "status") == json("pending");
  bool text_pending_id = is_text(reply, "pending_id");
  if (cmd == "continuity.refresh" && pending_status && !text_pending_id)
    if (auto st = waiting_join(reply, v, now); !st) return st;
  if ((cmd == "continuity.create" || cmd == "continuity.refresh") && !pending_status)
    if (auto st = device_group(reply, v, state, now); !st) return st;
  if (cmd == "continuity.join" || (cmd == "continuity.refresh" && text_pending_id))
    if (auto st = join_answer(reply, v, state, now); !st) return st;
  if (cmd == "continuity.approve") return approval(command, reply, v, state, now);
  if (cmd == "continuity.invite") return invitation(reply, v, state, now);
  if (cmd == "continuity.revoke") return removal(command, reply, v, state, continuity);
  return {};
}

}  // namespace quorvel::handoff
