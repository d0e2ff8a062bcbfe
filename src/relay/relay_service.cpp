/*
 * Keeps device groups, pairing and sealed handoffs in the store, and answers each JSON request
 * with a status and a body. handle_body() checks size, JSON and the authorization scheme, then
 * handle() takes the mutex, opens one transaction, drops expired rows and runs one method of
 * Actions by the action's name. A reply of 400 or more rolls that transaction back and another
 * commits it, so an action may return a refusal halfway through its writes. Pairing runs invite,
 * join, approve, with status polled by the joiner; handoffs run send, inbox, ack. sweep() shares
 * the mutex and deletes idle groups.
 */
#include "relay/relay_service.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>

#include "base/random.h"
#include "continuity/identity.h"
#include "continuity/records.h"
#include "continuity/sealing.h"
#include "handoff/pending.h"

namespace quorvel::relay {

using base::json;

// The tables hold this hex SHA-256 text in place of the token, so a lookup hashes the presented
// token first. Changing the hash or its encoding would leave the stored devices, invitations and
// join requests unmatched.
std::string token_digest(std::string_view token) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(token.data()), token.size());
  return base::hex_encode(d);
}

namespace {

// The status does more than inform the client: inside handle() a value of 400 or more also undoes
// what the action has written.
RelayReply refuse(int status, std::string message) { return RelayReply{status, json{{"message", std::move(message)}}}; }

// A missing field, a field that is not a string and a value that is not an object all read as
// empty text, so callers validate or compare the result and need no separate test for presence.
std::string text_of(const json& v, std::string_view name) {
  if (!v.is_object()) return {};
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lives for one request or one sweep, inside a transaction its creator has opened and will end;
// the methods here neither begin nor commit. The creator also holds the mutex, so a count and the
// insert that depends on it see no other request in between.
class Actions {
 public:
  // One time is used for the whole request, so expiry, creation and last-seen values agree. The
  // text form is kept because statement parameters are passed as strings, which the SQL casts back
  // to integers.
  Actions(RelayStore& db, uint64_t now) : db_(db), now_(now), now_text_(std::to_string(now)) {}

  // Finding a device also marks it as seen, which is what keeps its group from being swept as
  // idle. The caller gets nothing both for an unknown token and for a failed query.
  std::optional<DeviceRow> device_by_token(const std::string& token) {
    auto rows = db_.query(
        "SELECT device_id, account_id, token_digest, platform, certificate, last_seen FROM devices WHERE token_digest=?",
        {token_digest(token)});
    if (!rows || rows->empty()) return std::nullopt;
    auto& r = rows->front();
    // Writes last_seen only once it is at least kSeenResolution old, which spares a write per
    // poll. A device seen at 1000 is rewritten from 1000 + kSeenResolution on, so the stored time
    // can lag behind real use by less than that. A request that ends in a refusal rolls this
    // update back too.
    if (std::strtoull(r[5].c_str(), nullptr, 10) + kSeenResolution <= now_)
      (void)db_.exec("UPDATE devices SET last_seen=CAST(? AS INTEGER) WHERE device_id=?", {now_text_, r[0]});
    return DeviceRow{r[0], r[1], r[2], r[3], r[4]};
  }

  std::optional<GroupRow> group(const std::string& account) {
    auto rows = db_.query("SELECT account_id, owner_key, owner_device FROM groups WHERE account_id=?", {account});
    if (!rows || rows->empty()) return std::nullopt;
    auto& r = rows->front();
    return GroupRow{r[0], r[1], r[2]};
  }

  // A row whose time equals now is already expired here, which matches the strict "later than now"
  // tests in join() and inbox(). Running this before an action keeps dead invitations, join
  // requests and messages from using up the limits counted later.
  void drop_expired() {
    (void)db_.exec("DELETE FROM invites WHERE expires_at <= CAST(? AS INTEGER)", {now_text_});
    (void)db_.exec("DELETE FROM pending WHERE expires_at <= CAST(? AS INTEGER)", {now_text_});
    (void)db_.exec("DELETE FROM messages WHERE expires_at <= CAST(? AS INTEGER)", {now_text_});
    (void)db_.exec("DELETE FROM delivered WHERE expires_at <= CAST(? AS INTEGER)", {now_text_});
  }

  // Reads the first column of the first row as a number, so any query giving a single number fits;
  // inbox() uses it for a maximum. No row gives 0.
  std::size_t count(const std::string& sql, const std::vector<std::string>& texts) {
    auto rows = db_.query(sql, texts);
    return rows && !rows->empty() ? std::stoull(rows->front()[0]) : 0;
  }

  // Waiting join requests take a place as well as paired devices. With 3 devices and 2 requests
  // the group counts as 5. approve() turns one request into one device and leaves the sum
  // unchanged, so the limit is checked in join() alone.
  std::size_t members(const std::string& account) {
    auto d = db_.query("SELECT count(*) FROM devices WHERE account_id=?", {account});
    auto p = db_.query("SELECT count(*) FROM pending WHERE account_id=?", {account});
    return (d && !d->empty() ? std::stoul(d->front()[0]) : 0) + (p && !p->empty() ? std::stoul(p->front()[0]) : 0);
  }

  // Pending requests are included for the group's original device only: the callers compare the
  // device id with owner_device, or, in bootstrap(), have matched its token or just created it.
  json group_answer(const GroupRow& g, bool with_pending) {
    json devices = json::array();
    // Ordering by device_id after the time added keeps the list stable when two devices were added
    // in the same second. The certificates were serialized by this class before storing, so they
    // are parsed back without a check.
    if (auto rows = db_.query("SELECT device_id, platform, certificate FROM devices WHERE account_id=? ORDER BY added, device_id",
                              {g.account_id}))
      for (auto& r : *rows) devices.push_back({{"device_id", r[0]}, {"platform", r[1]}, {"certificate", json::parse(r[2])}});
    json answer{{"account_id", g.account_id}, {"owner_signing_key", g.owner_key}, {"devices", devices},
                {"owner_device", g.owner_device}};
    if (with_pending) {
      json pending = json::array();
      if (auto rows = db_.query("SELECT pending_id, device, expires_at FROM pending WHERE account_id=? ORDER BY expires_at",
                                {g.account_id}))
        for (auto& r : *rows)
          pending.push_back({{"pending_id", r[0]}, {"device", json::parse(r[1])}, {"expires_at", std::stoull(r[2])}});
      answer["pending"] = pending;
    }
    return answer;
  }

  // Whether `peer` may create one more group: at most kMaxNewGroupsPerPeer within the window, and at most
  // kMaxLiveGroupsPerPeer held at once.
  bool may_create_group(const std::string& peer) {
    // The subtraction is guarded because the times are unsigned: with now at or below the window
    // it would wrap to a huge value and no group would count as recent. A group created exactly
    // one window ago no longer counts.
    const std::string since = std::to_string(now_ > kNewGroupWindow ? now_ - kNewGroupWindow : 0);
    return count("SELECT count(*) FROM groups WHERE created_by=? AND created_at > CAST(? AS INTEGER)", {peer, since}) <
               kMaxNewGroupsPerPeer &&
           count("SELECT count(*) FROM groups WHERE created_by=?", {peer}) < kMaxLiveGroupsPerPeer;
  }

  // Needs no bearer, since the caller has no device row yet. The token to register comes in the
  // request body and the certificate vouches for itself.
  RelayReply bootstrap(const json& req, const std::string& peer) {
    std::string token = text_of(req, "device_token");
    if (auto st = handoff::check_device_key(token); !st) return refuse(400, "The device token is not valid.");
    const json& device = base::json_member(req, "device");
    auto cert = continuity::certificate_from_json(base::json_member(device, "certificate"));
    if (!cert) return refuse(400, "The device group needs its original device's certificate.");
    std::string platform = text_of(device, "platform");
    if (!handoff::is_known_platform(platform)) return refuse(400, "Unknown device platform.");
    // The original device's certificate is signed by its own signing key, which becomes the group's owner key.
    if (auto st = continuity::verify_certificate(*cert, cert->signing_key, cert->account_id, now_, {}); !st)
      return refuse(400, "The original device's certificate does not verify.");
    std::string digest = token_digest(token);
    // Looked up before the token's own duplicate check so that a client that lost the first answer
    // can repeat the call: the same token gets the group back with 200, while another token gets
    // 403.
    if (auto g = group(cert->account_id)) {
      auto owner = db_.query("SELECT token_digest FROM devices WHERE device_id=? AND account_id=?",
                             {g->owner_device, g->account_id});
      if (!owner || owner->empty() || owner->front()[0] != digest)
        return refuse(403, "This device group is already registered.");
      return RelayReply{200, group_answer(*g, true)};
    }
    if (device_by_token(token)) return refuse(409, "This device token is already registered.");
    if (!may_create_group(peer)) return refuse(429, "Too many device groups were created from this address. Retry later.");
    // This limit covers the groups of all peers together, unlike the two per-peer limits just
    // before it.
    if (count("SELECT count(*) FROM groups", {}) >= kMaxGroups) return refuse(503, "The relay is full. Retry later.");
    std::string cert_text = continuity::certificate_to_json(*cert).dump();
    // The group and its first device must appear together. If the second insert fails, for example
    // on a device id already in use, the 409 makes handle() remove the group row again.
    if (!db_.exec("INSERT INTO groups(account_id, owner_key, owner_device, created_by, created_at) "
                  "VALUES(?,?,?,?,CAST(? AS INTEGER))",
                  {cert->account_id, cert->signing_key, cert->device_id, peer, now_text_}) ||
        !db_.exec("INSERT INTO devices(device_id, account_id, token_digest, platform, certificate, added, last_seen) "
                  "VALUES(?,?,?,?,?,CAST(? AS INTEGER),CAST(? AS INTEGER))",
                  {cert->device_id, cert->account_id, digest, platform, cert_text, now_text_, now_text_}))
      return refuse(409, "This device is already registered.");
    // Reads the new row back inside the same transaction, so a first call and a repeated one build
    // their answers from the same stored data.
    return RelayReply{200, group_answer(*group(cert->account_id), true)};
  }

  // Any paired device of the group may invite, but a device that joins this way still needs
  // approve() from the original one.
  RelayReply invite(const DeviceRow& me) {
    auto g = group(me.account_id);
    if (!g) return refuse(404, "This device group no longer exists.");
    // handle() has already dropped the expired invitations, so this counts only those still open.
    if (count("SELECT count(*) FROM invites WHERE account_id=?", {g->account_id}) >= kMaxGroupInvites)
      return refuse(429, "This device group has too many open invitations. Let one expire first.");
    auto id = base::random_uuid();
    auto bytes = base::random_bytes(32);
    if (!id || !bytes) return refuse(503, "The relay has no randomness right now. Retry shortly.");
    // The plain token leaves in this one reply and only its digest is stored, so it cannot be
    // shown again later.
    std::string token = base::base64url_encode(*bytes);
    uint64_t expires = now_ + kInviteLifetime;
    if (!db_.exec("INSERT INTO invites(invite_id, account_id, token_digest, expires_at) VALUES(?,?,?,CAST(? AS INTEGER))",
                  {*id, g->account_id, token_digest(token), std::to_string(expires)}))
      return refuse(503, "Device continuation is unavailable. Retry shortly.");
    return RelayReply{200, json{{"account_id", g->account_id}, {"owner_signing_key", g->owner_key}, {"invite_id", *id},
                                {"invite_token", token}, {"expires_at", expires}}};
  }

  // The caller is not paired yet, so the invitation's id and token stand in for a bearer. Success
  // leaves only a waiting request, which gives no access to the group's messages until it is
  // approved.
  RelayReply join(const json& req) {
    std::string invite_id = text_of(req, "invite_id"), invite_token = text_of(req, "invite_token");
    std::string token = text_of(req, "device_token");
    auto rows = db_.query("SELECT account_id, token_digest FROM invites WHERE invite_id=? AND expires_at > CAST(? AS INTEGER)",
                          {invite_id, now_text_});
    if (!rows || rows->empty() || rows->front()[1] != token_digest(invite_token))
      return refuse(403, "This invitation is no longer valid. Create a new one on the original device.");
    // The group is taken from the invitation's row and not from the request, so a joiner cannot
    // choose another one.
    std::string account = rows->front()[0];
    const json& device = base::json_member(req, "device");
    std::string device_id = text_of(device, "device_id");
    if (!handoff::check_device_id(device_id) || !handoff::check_device_key(text_of(device, "signing_key")) ||
        !handoff::check_device_key(text_of(device, "encryption_key")) ||
        !handoff::is_known_platform(text_of(device, "platform")) || !handoff::check_device_key(token))
      return refuse(400, "The joining device's keys are not valid.");
    if (members(account) >= kMaxGroupDevices) return refuse(409, "This device group is full.");
    if (device_by_token(token)) return refuse(409, "This device token is already registered.");
    // The search is not limited to this group: a device id paired in any group is refused, and
    // must be revoked there before it can join here.
    if (auto known = db_.query("SELECT 1 FROM devices WHERE device_id=?", {device_id}); known && !known->empty())
      return refuse(409, "This device is already paired.");
    auto pending_id = base::random_uuid();
    if (!pending_id) return refuse(503, "The relay has no randomness right now. Retry shortly.");
    uint64_t expires = now_ + kPendingLifetime;
    // Only these four fields are kept of what the joiner sent. approve() later compares the
    // certificate with them, so their names must stay the same in both places.
    json kept{{"device_id", device_id}, {"platform", text_of(device, "platform")},
              {"signing_key", text_of(device, "signing_key")}, {"encryption_key", text_of(device, "encryption_key")}};
    // An invitation admits one device.
    if (!db_.exec("DELETE FROM invites WHERE invite_id=?", {invite_id}) ||
        !db_.exec("INSERT INTO pending(pending_id, account_id, token_digest, device, expires_at) VALUES(?,?,?,?,CAST(? AS INTEGER))",
                  {*pending_id, account, token_digest(token), kept.dump(), std::to_string(expires)}))
      return refuse(409, "This join request is already waiting.");
    return RelayReply{200, json{{"pending_id", *pending_id}, {"expires_at", expires}, {"status", "pending"}}};
  }

  // The joiner polls this with one token throughout. While it waits, the digest is found in
  // pending; approve() moves that digest to devices, and the next poll then matches the first
  // branch and returns the whole group.
  RelayReply status(const json& req, const std::optional<std::string>& bearer) {
    if (bearer)
      if (auto me = device_by_token(*bearer))
        if (auto g = group(me->account_id)) return RelayReply{200, group_answer(*g, me->device_id == g->owner_device)};
    // Both the request's id and the token's digest must match, so knowing a pending id alone
    // reveals nothing about the group.
    auto rows = db_.query("SELECT account_id, expires_at FROM pending WHERE pending_id=? AND token_digest=?",
                          {text_of(req, "pending_id"), token_digest(bearer.value_or(""))});
    if (!rows || rows->empty())
      return refuse(404, "This pairing request is no longer waiting. Start again with a new invitation.");
    auto g = group(rows->front()[0]);
    if (!g) return refuse(404, "This device group no longer exists.");
    return RelayReply{200, json{{"status", "pending"}, {"expires_at", std::stoull(rows->front()[1])},
                                {"account_id", g->account_id}, {"owner_signing_key", g->owner_key}}};
  }

  // Only the original device may approve, and only requests waiting in its own group. The
  // certificate is made by the client; the relay checks it and holds no signing key for the group.
  RelayReply approve(const DeviceRow& me, const json& req) {
    auto g = group(me.account_id);
    if (!g || g->owner_device != me.device_id) return refuse(403, "Approve devices on the original paired device.");
    std::string pending_id = text_of(req, "pending_id");
    auto rows = db_.query("SELECT token_digest, device FROM pending WHERE pending_id=? AND account_id=?",
                          {pending_id, g->account_id});
    if (!rows || rows->empty()) return refuse(404, "The pending device changed. Refresh requests.");
    json device = json::parse(rows->front()[1]);
    // The signature must come from the group's owner key, and the id and both keys must equal
    // those the joiner sent. Without the comparison a valid certificate for one device could be
    // attached to another device's token.
    auto cert = continuity::certificate_from_json(base::json_member(req, "certificate"));
    if (!cert || !continuity::verify_certificate(*cert, g->owner_key, g->account_id, now_, {}) ||
        cert->device_id != text_of(device, "device_id") || cert->signing_key != text_of(device, "signing_key") ||
        cert->encryption_key != text_of(device, "encryption_key"))
      return refuse(400, "The certificate does not name the pending device.");
    json cert_json = continuity::certificate_to_json(*cert);
    // The digest read from the pending row goes into the device row, so the joiner's token starts
    // to work without being sent again. If the insert fails, the rollback restores the waiting
    // request.
    if (!db_.exec("DELETE FROM pending WHERE pending_id=?", {pending_id}) ||
        !db_.exec("INSERT INTO devices(device_id, account_id, token_digest, platform, certificate, added, last_seen) "
                  "VALUES(?,?,?,?,?,CAST(? AS INTEGER),CAST(? AS INTEGER))",
                  {cert->device_id, g->account_id, rows->front()[0], text_of(device, "platform"), cert_json.dump(),
                   now_text_, now_text_}))
      return refuse(409, "This device is already paired.");
    return RelayReply{200, json{{"status", "approved"},
                                {"device", {{"device_id", cert->device_id}, {"platform", text_of(device, "platform")},
                                            {"certificate", cert_json}}}}};
  }

  RelayReply list(const DeviceRow& me) {
    auto g = group(me.account_id);
    if (!g) return refuse(404, "This device group no longer exists.");
    return RelayReply{200, group_answer(*g, me.device_id == g->owner_device)};
  }

  // A device may remove itself, and the original device may remove any. With original A and member
  // B, A removing B drops B alone, B removing A gets 403, and A removing itself deletes the whole
  // group.
  RelayReply revoke(const DeviceRow& me, const json& req) {
    auto g = group(me.account_id);
    if (!g) return refuse(404, "This device group no longer exists.");
    std::string target = text_of(req, "device_id");
    bool owner = me.device_id == g->owner_device;
    if (!owner && target != me.device_id) return refuse(403, "Remove other devices on the original device.");
    if (owner && target == me.device_id) {
      for (const char* table : {"devices", "invites", "pending", "messages", "delivered", "groups"})
        (void)db_.exec(std::string("DELETE FROM ") + table + " WHERE account_id=?", {g->account_id});
      return RelayReply{200, json{{"revoked", true}, {"deleted", true}}};
    }
    (void)db_.exec("DELETE FROM devices WHERE device_id=? AND account_id=?", {target, g->account_id});
    (void)db_.exec("DELETE FROM messages WHERE (recipient=? OR sender=?) AND account_id=?", {target, target, g->account_id});
    (void)db_.exec("DELETE FROM delivered WHERE recipient=? AND account_id=?", {target, g->account_id});
    // Naming a device that is already gone gets this same answer, so a repeated removal does no
    // harm.
    return RelayReply{200, json{{"revoked", true}}};
  }

  // The relay reads only the envelope's header to route and bound it. The order of checks matters:
  // sender and recipient first, then duplicates, then the queue limits.
  RelayReply send(const DeviceRow& me, const json& req) {
    const json& raw = base::json_member(req, "envelope");
    auto envelope = continuity::envelope_from_json(raw);
    if (!envelope) return refuse(400, "The handoff is not a sealed envelope.");
    const auto& h = envelope->header;
    if (h.sender_device != me.device_id || h.account_id != me.account_id)
      return refuse(403, "Send handoffs only as this device.");
    auto to = db_.query("SELECT 1 FROM devices WHERE device_id=? AND account_id=?", {h.recipient_device, me.account_id});
    if (!to || to->empty()) return refuse(404, "The receiving device is not in this group.");
    if (h.expires_at <= now_) return refuse(400, "This handoff has expired.");
    // Looks in the delivered table too, so a message resent after its receiver acknowledged it is
    // not queued again. This comes before the queue limits, so a retry of an accepted message
    // succeeds even when the queue is full.
    auto known = db_.query("SELECT 1 FROM messages WHERE message_id=? UNION ALL SELECT 1 FROM delivered WHERE message_id=?",
                           {h.message_id, h.message_id});
    if (known && !known->empty()) return RelayReply{200, json{{"message_id", h.message_id}, {"duplicate", true}}};
    // One limit covers the recipient's whole queue and the other this sender's share of it;
    // reaching either one refuses the message.
    if (count("SELECT count(*) FROM messages WHERE recipient=?", {h.recipient_device}) >= kMaxQueuedPerRecipient ||
        count("SELECT count(*) FROM messages WHERE recipient=? AND sender=?", {h.recipient_device, me.device_id}) >=
            kMaxQueuedPerSender)
      return refuse(429, "The receiving device has too many handoffs waiting. Retry after it refreshes.");
    // The envelope is kept as written; only how long the relay keeps it is its own.
    uint64_t keep_until = std::min<uint64_t>(h.expires_at, now_ + continuity::kMaxHandoffLifetime);
    if (!db_.exec("INSERT INTO messages(message_id, account_id, recipient, sender, envelope, expires_at) "
                  "VALUES(?,?,?,?,?,CAST(? AS INTEGER))",
                  {h.message_id, me.account_id, h.recipient_device, me.device_id, raw.dump(), std::to_string(keep_until)}))
      return refuse(503, "Device continuation is unavailable. Retry shortly.");
    return RelayReply{200, json{{"message_id", h.message_id}, {"duplicate", false}}};
  }

  // The first batch of the queue, those never offered first: what a device left there (from a sender it
  // does not know yet, dated ahead of its clock) goes behind what came later, so it cannot hide the rest.
  RelayReply inbox(const DeviceRow& me) {
    // Reading does not remove anything: a message stays queued until ack() or its expiry, so a
    // client can receive it more than once.
    json messages = json::array();
    // Offerings are numbered per recipient: a later one is always behind an earlier one.
    const std::string round =
        std::to_string(count("SELECT coalesce(max(offered_at), 0) + 1 FROM messages WHERE recipient=?", {me.device_id}));
    // If the highest number given so far is 2, this batch is renumbered 3 and sorts behind rows
    // still at 1 or 2 on the next call. Messages with equal numbers keep the order of seq.
    if (auto rows = db_.query("SELECT seq, envelope FROM messages WHERE recipient=? AND expires_at > CAST(? AS INTEGER) "
                              "ORDER BY offered_at, seq LIMIT " + std::to_string(kInboxBatch),
                              {me.device_id, now_text_}))
      for (auto& r : *rows) {
        messages.push_back(json::parse(r[1]));
        (void)db_.exec("UPDATE messages SET offered_at=CAST(? AS INTEGER) WHERE seq=CAST(? AS INTEGER)", {round, r[0]});
      }
    return RelayReply{200, json{{"messages", messages}}};
  }

  // Acknowledging an unknown or already acknowledged id changes no message and still answers 200,
  // so the client can repeat it freely.
  RelayReply ack(const DeviceRow& me, const json& req) {
    // The id is copied to delivered before its message is deleted, because the copy selects from
    // that message row; the other order would lose the record send() uses to spot duplicates. The
    // record expires when the message would have. Beyond kMaxDeliveredPerRecipient the oldest
    // records go first.
    std::string id = text_of(req, "message_id");
    (void)db_.exec("INSERT OR IGNORE INTO delivered(message_id, account_id, recipient, expires_at) "
                   "SELECT message_id, account_id, recipient, expires_at FROM messages WHERE message_id=? AND recipient=?",
                   {id, me.device_id});
    (void)db_.exec("DELETE FROM messages WHERE message_id=? AND recipient=?", {id, me.device_id});
    (void)db_.exec("DELETE FROM delivered WHERE recipient=? AND rowid NOT IN "
                   "(SELECT rowid FROM delivered WHERE recipient=? ORDER BY rowid DESC LIMIT " +
                       std::to_string(kMaxDeliveredPerRecipient) + ")",
                   {me.device_id, me.device_id});
    return RelayReply{200, json::object()};
  }

 private:
  // Borrowed, and must outlive this object; the transaction in progress belongs to it.
  RelayStore& db_;
  uint64_t now_;
  std::string now_text_;
};

}  // namespace

// Checks all that needs no store, so malformed requests are turned away without taking the mutex
// or opening a transaction.
RelayReply RelayService::handle_body(std::string_view body, const std::optional<std::string>& authorization, uint64_t now,
                                     const std::string& peer) {
  if (body.size() > kMaxRequestBytes) return refuse(413, "The continuation request was too large.");
  auto parsed = base::parse_json(body);
  if (!parsed || !parsed->is_object()) return refuse(400, "The request is not a JSON object.");
  const json& request = *parsed;
  std::optional<std::string> bearer;
  if (authorization) {
    // A header with another scheme is refused outright, while a missing header leaves the bearer
    // empty, which bootstrap and pair.join accept. The 7 below is the length of the prefix with
    // its space: "Bearer abc" gives "abc".
    if (!authorization->starts_with("Bearer ")) return refuse(401, "Sign in with this device's token.");
    bearer = authorization->substr(7);
  }
  return handle(request, bearer, now, peer);
}

// The key that group creation is limited by. An IPv4 address stays whole, unlike in
// connection_group(), which widens it to a /24. Text that does not parse as IPv6 is returned
// unchanged.
std::string peer_key(const std::string& address) {
  in6_addr v6{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  // An IPv4 address written in its mapped IPv6 form carries its four bytes at offset 12. Turning
  // it back into plain IPv4 text gives one client the same key in either form.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  // Clearing the last eight of the sixteen bytes leaves the /64 prefix, so a host cannot gain a
  // fresh allowance by changing the lower half of its address.
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), uint8_t{0});
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

// Returns how many idle groups were deleted, and 0 when the transaction could not begin or commit.
// It takes the same mutex as requests, so a long sweep delays them; the limit per call keeps it
// short and leaves the rest to later calls.
std::size_t RelayService::sweep(uint64_t now) {
  std::lock_guard lock(mu_);
  // A group is idle when none of its devices was seen after this time, which includes a group with
  // no devices left. The guard keeps the unsigned subtraction from wrapping when now is small.
  const std::string cutoff = std::to_string(now > kGroupIdleLifetime ? now - kGroupIdleLifetime : 0);
  if (!store_->begin()) return 0;
  Actions(*store_, now).drop_expired();
  auto idle = store_->query("SELECT account_id FROM groups WHERE NOT EXISTS (SELECT 1 FROM devices WHERE "
                            "devices.account_id=groups.account_id AND devices.last_seen > CAST(? AS INTEGER)) LIMIT " +
                                std::to_string(kMaxGroupsPerSweep),
                            {cutoff});
  if (!idle) {
    store_->rollback();
    return 0;
  }
  // The same tables are listed in revoke(); a new table with an account_id has to be added in both
  // places or its rows would outlive their group.
  for (const auto& row : *idle)
    for (const char* table : {"devices", "invites", "pending", "messages", "delivered", "groups"})
      (void)store_->exec(std::string("DELETE FROM ") + table + " WHERE account_id=?", {row[0]});
  if (!store_->commit()) {
    store_->rollback();
    return 0;
  }
  return idle->size();
}

// Runs one action as one transaction under the mutex, so requests do not interleave.
RelayReply RelayService::handle(const base::json& request, const std::optional<std::string>& bearer, uint64_t now,
                                const std::string& peer) {
  std::lock_guard lock(mu_);
  std::string action = text_of(request, "action");
  if (!store_->begin()) return refuse(503, "Device continuation is unavailable. Retry shortly.");
  Actions a(*store_, now);
  a.drop_expired();
  // The lambda gathers every return into one reply, so no action can leave without passing the
  // commit or rollback below.
  RelayReply reply = [&]() -> RelayReply {
    if (action == "bootstrap") return a.bootstrap(request, peer_key(peer));
    if (action == "pair.join") return a.join(request);
    if (action == "pair.status") return a.status(request, bearer);
    std::optional<DeviceRow> me;
    if (bearer) me = a.device_by_token(*bearer);
    // Names are checked before the device, so an unknown action gets 400 even from an unpaired
    // caller. A new action needs an entry here and its own dispatch line below; with only the
    // entry it would run as ack.
    if (action != "pair.invite" && action != "pair.approve" && action != "device.list" && action != "device.revoke" &&
        action != "send" && action != "inbox" && action != "ack")
      return refuse(400, "Unknown relay action.");
    if (!me) return refuse(401, "This device is not paired with the relay.");
    if (action == "pair.invite") return a.invite(*me);
    if (action == "pair.approve") return a.approve(*me, request);
    if (action == "device.list") return a.list(*me);
    if (action == "device.revoke") return a.revoke(*me, request);
    if (action == "send") return a.send(*me, request);
    if (action == "inbox") return a.inbox(*me);
    return a.ack(*me, request);
  }();
  // A refusal also undoes the expiry cleanup and any last_seen update made earlier in the request;
  // the next successful request or sweep removes those rows.
  if (reply.status >= 400) store_->rollback();
  else if (!store_->commit()) {
    // The prepared reply is dropped when the commit fails, so a client is not handed an invitation
    // or a success that the store did not keep.
    store_->rollback();
    return refuse(503, "Device continuation is unavailable. Retry shortly.");
  }
  return reply;
}

}  // namespace quorvel::relay
