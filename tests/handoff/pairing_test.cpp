// Pairing commands in every state of the vault, and the judging of every kind of relay answer.
#include <gtest/gtest.h>

#include "handoff/invitation.h"
#include "handoff/pairing.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/group.h"
#include "handoff/support/keyring_scope.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::FakeHost;
using test::Group;
using test::kNow;

// 32 random bytes become 43 base64url characters without padding. A fresh value comes from each
// call, so replacing a key with it gives a well-formed key that still differs from the old one.
std::string key32() { return base::base64url_encode(*base::random_bytes(32)); }

// The default life of 700 seconds stays inside the 720 that the invitation reader accepts. The
// owner's account and key travel in this text, which is how a joining vault comes to know them
// before any relay answer.
std::string invitation_for(const Vault& owner, uint64_t expires_at = kNow + 700) {
  json invite{{"version", 1}, {"account_id", owner.account_id}, {"owner_signing_key", owner.owner_key},
              {"invite_id", *base::random_uuid()}, {"invite_token", key32()}, {"expires_at", expires_at}};
  // The result is dereferenced at once, so expires_at must lie after kNow: invitation_text gives
  // no text for an invitation that ends at the current second.
  return *invitation_text(invite, kNow);
}

// GoogleTest builds a new fixture for each test, so members added to the group do not carry over.
// Declaration order matters: continuity is built from host, so host must come first, and the
// keyring scope is set up before both and torn down after them.
struct PairingTest : ::testing::Test {
  test::KeyringScope keyring;
  FakeHost host;
  Continuity continuity{host};
  Group group;
};

// Seven vault states are crossed with six commands. No relay is involved: each pair shows only
// which request the command would send, or the words with which it is refused.
TEST_F(PairingTest, EveryCommandInEveryState) {
  Vault owner_unapproved = group.owner;
  owner_unapproved.approved = false;
  auto& member = group.add_member();
  Vault member_approved = group.member_vault(member);
  // The joining states start from an approved member vault and take away what a joining device
  // does not have yet. They then differ only in pending_request and pending_id: a kept request, a
  // pending id, or neither.
  Vault joining_unacked = member_approved;
  joining_unacked.approved = false;
  joining_unacked.certificate.reset();
  // Two members are enough here because the table compares only the action. With this request
  // kept, both join and refresh are expected to yield pair.join.
  joining_unacked.pending_request = json{{"action", "pair.join"}, {"invite_id", "kept"}};
  Vault joining_pending = joining_unacked;
  joining_pending.pending_request = nullptr;
  joining_pending.pending_id = *base::random_uuid();
  // With neither a kept request nor a pending id there is nothing to resend or ask about, so
  // refresh is refused with advice to retry with an invitation.
  Vault joining_lost = joining_unacked;
  joining_lost.pending_request = nullptr;

  // The invitation is valid at kNow, so a refused join in the table comes from the state of the
  // vault and not from the text.
  std::string invite = invitation_for(group.owner);
  std::string other = member.keys.device_id;
  // The order here is the column order of each outcome array, so the two must be changed together.
  // Revoke names the owner's id: on the owner that is its own removal and is sent, on the other
  // vaults it means removing another device and is refused. The pending id "none" matches nothing,
  // since the states start with no pending entries.
  json commands[] = {
      {{"cmd", "continuity.create"}},
      {{"cmd", "continuity.join"}, {"invite", invite}},
      {{"cmd", "continuity.invite"}},
      {{"cmd", "continuity.approve"}, {"pending_id", "none"}},
      {{"cmd", "continuity.refresh"}},
      {{"cmd", "continuity.revoke"}, {"device_id", group.owner_id()}},
  };
  const char* already = "This device already has a pairing. Disconnect it first.";
  const char* disconnect = "Disconnect the existing pairing before joining another group.";
  const char* first = "Connect or pair this device first.";
  const char* original = "Approve devices on the original paired device.";
  const char* remove_other = "Remove other devices on the original device.";
  struct Row {
    const char* state;
    std::optional<Vault> vault;
    std::array<std::string, 6> outcome;  // the request's action, or the refusal
  } rows[] = {
      {"no vault", std::nullopt, {"bootstrap", "pair.join", first, first, first, first}},
      {"owner, not approved", owner_unapproved, {"bootstrap", disconnect, "pair.invite", original, "bootstrap", "device.revoke"}},
      {"owner, approved", group.owner,
       {already, disconnect, "pair.invite", "Refresh the pending device first.", "device.list", "device.revoke"}},
      {"joining, not acknowledged", joining_unacked, {already, "pair.join", "pair.invite", original, "pair.join", remove_other}},
      {"joining, request lost", joining_lost,
       {already, "Start a new pairing invitation.", "pair.invite", original, "Retry pairing with an invitation.", remove_other}},
      {"joining, waiting", joining_pending, {already, disconnect, "pair.invite", original, "pair.status", remove_other}},
      {"member, approved", member_approved, {already, disconnect, "pair.invite", original, "device.list", remove_other}},
  };
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < 6; ++i) {
      // The command takes the state by reference and may fill in a vault, as create does. A new
      // state for each pair keeps one command from changing what the next one meets.
      ContinuityState s;
      s.vault = row.vault;
      ContinuityState before = s;
      auto r = handle_pairing_command(commands[i], s, kNow);
      // One string holds either the action or the refusal, so a command that is accepted where the
      // row expects a refusal shows up as a plain mismatch. A request without an action gives "?",
      // which no row contains.
      std::string got = r ? r->request.value("action", "?") : r.error().message;
      EXPECT_EQ(got, row.outcome[i]) << row.state << " × " << commands[i]["cmd"];
      // Only refusals are compared with the earlier copy, because an accepted command may rightly
      // change the state.
      if (!r) {
        EXPECT_EQ(s, before) << row.state << " × " << commands[i]["cmd"] << ": a refusal changes nothing";
      }
    }
  }
}

// Create and join are run on empty states, and the request is compared with the vault that the
// same call left behind. The end of the test covers bad arguments to revoke and an unknown
// command.
TEST_F(PairingTest, RequestsCarryWhatTheRelayNeeds) {
  ContinuityState s;
  auto created = handle_pairing_command(json{{"cmd", "continuity.create"}}, s, kNow);
  ASSERT_TRUE(created);
  const json& req = created->request;
  EXPECT_EQ(req["device"]["platform"], "linux");
  EXPECT_EQ(req["device_token"], s.vault->identity["device_token"]);
  // 365 days of 86,400 seconds make 31,536,000. The certificate is already in the vault here,
  // before any relay answer has been applied.
  EXPECT_EQ(s.vault->certificate->expires_at, kNow + 31'536'000) << "a certificate lives 365 days from its second";
  // Creating again while unconfirmed repeats the bootstrap with the same identity.
  auto again = handle_pairing_command(json{{"cmd", "continuity.create"}}, s, kNow + 5);
  ASSERT_TRUE(again);
  // The second call runs with a clock five seconds later, so a value in the request made afresh
  // from the time or from random bytes would break this equality.
  EXPECT_EQ(again->request, req);

  ContinuityState j;
  auto joined = handle_pairing_command(json{{"cmd", "continuity.join"}, {"invite", invitation_for(group.owner)}}, j, kNow);
  ASSERT_TRUE(joined);
  EXPECT_EQ(j.vault->pending_request, joined->request) << "the join request is kept to be sent again";
  EXPECT_EQ(joined->request["device"]["device_id"], j.vault->identity["keys"]["device_id"]);
  // No relay answer has been applied yet, so this key can only have come from the invitation text.
  // Later answers are checked against it.
  EXPECT_EQ(j.vault->owner_key, group.owner.owner_key);

  ContinuityState m;
  m.vault = group.owner;
  // Two different checks are meant: a number is not a text at all and counts as no device chosen,
  // while "ABC" is a text that does not read as a UUID.
  for (auto [id, error] : {std::pair{json(5), "Choose a device."}, std::pair{json("ABC"), "Invalid continuity identity"}}) {
    auto r = handle_pairing_command(json{{"cmd", "continuity.revoke"}, {"device_id", id}}, m, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, error);
  }
  std::string upper = group.owner_id();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The result still reads as a UUID but is not in the accepted lower-case form, hence a
  // different message from the one for "ABC".
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(handle_pairing_command(json{{"cmd", "continuity.revoke"}, {"device_id", upper}}, m, kNow).error().message,
            "Invalid device identity.");
  EXPECT_EQ(handle_pairing_command(json{{"cmd", "continuity.nonsense"}}, m, kNow).error().message, "Unknown continuation action.");
}

// Each case is one edit to an otherwise good answer, so the expected message can be tied to that
// edit. The vault starts unapproved, which makes the effect of an accepted answer visible.
TEST_F(PairingTest, DeviceGroupAnswers) {
  for (int i = 0; i < 6; ++i) group.add_member();
  // Each entry gets a newly generated identity, so the entries differ from one another and from
  // the devices in the group. The duplicate case has to copy an entry on purpose.
  auto pending = [&](int n) {
    json p = json::array();
    for (int i = 0; i < n; ++i) p.push_back(Group::pending_entry(*continuity::generate_identity()));
    return p;
  };
  Vault unapproved = group.owner;
  unapproved.approved = false;
  // This copy must be taken before the next add_member, because group_reply reflects the members
  // present when it is called. Index 0 is the owner and the members follow.
  json seven = group.group_reply();  // owner + 6
  // The lambda runs on the spot: it adds the seventh member and only then builds the answer,
  // giving eight devices.
  json with_member = [&] { Group& g = group; g.add_member(); return g.group_reply(); }();  // owner + 7 = 8
  // The answer is taken by value, so an edit leaves the shared base untouched for the other rows.
  auto edit = [](json r, const std::function<void(json&)>& f) { f(r); return r; };
  auto revoked_state = [&] {
    ContinuityState s;
    s.metadata.revoked = {group.members[0].keys.device_id};
    return s;
  };
  // An empty error means the answer is accepted. Devices and pending entries share a limit of
  // eight: 7 + 1 passes, 8 + 1 is refused for its pending list, and nine devices are refused for
  // the device list. Platform names must match exactly, so "macos" passes and "macOS" does not.
  struct Case {
    const char* name;
    json reply;
    std::string error;
  } cases[] = {
      {"8 devices", with_member, ""},
      {"7 devices and 1 pending on the owner", edit(with_member, [&](json& r) {
         // Dropping the last device leaves 7, and the one pending entry brings the total back to
         // 8, exactly the limit.
         r["devices"].erase(r["devices"].size() - 1);
         r["pending"] = pending(1);
       }), ""},
      {"8 devices and 1 pending", edit(with_member, [&](json& r) { r["pending"] = pending(1); }), "Invalid pending devices."},
      {"pending not an array", edit(seven, [&](json& r) { r["pending"] = json::object(); }), "Invalid pending devices."},
      {"9 devices", edit(with_member, [&](json& r) { r["devices"].push_back(r["devices"][1]); }), "Invalid paired device list."},
      {"no devices", edit(seven, [](json& r) { r["devices"] = json::array(); }), "Invalid paired device list."},
      {"a repeated device", edit(seven, [](json& r) { r["devices"][2] = r["devices"][1]; }), "Invalid paired device list."},
      {"a device with a name", edit(seven, [](json& r) { r["devices"][1]["name"] = "x"; }), "Invalid paired device."},
      {"a device id that is a number", edit(seven, [](json& r) { r["devices"][1]["device_id"] = 1; }), "Invalid device identity."},
      {"platform macos", edit(seven, [](json& r) { r["devices"][1]["platform"] = "macos"; }), ""},
      {"platform linux", edit(seven, [](json& r) { r["devices"][1]["platform"] = "linux"; }), ""},
      {"platform macOS", edit(seven, [](json& r) { r["devices"][1]["platform"] = "macOS"; }), "Invalid paired device list."},
      {"another group", edit(seven, [&](json& r) { r["account_id"] = *base::random_uuid(); }), "Device group verification failed."},
      {"a certificate of another device", edit(seven, [](json& r) { r["devices"][1]["certificate"] = r["devices"][2]["certificate"]; }),
       "Device certificate identity mismatch."},
      {"no original device", edit(seven, [](json& r) { r.erase("owner_device"); }), "Missing original device."},
      {"an original device not listed", edit(seven, [&](json& r) { r["owner_device"] = *base::random_uuid(); }),
       "Missing original device."},
      {"a member named original", edit(seven, [](json& r) { r["owner_device"] = r["devices"][1]["device_id"]; }),
       "Original device verification failed."},
      {"a repeated pending device", edit(seven, [&](json& r) {
         // 7 - 1 devices and two pending entries make 8, which is within the limit. The refusal
         // can therefore only come from the two entries being the same.
         r["devices"].erase(r["devices"].size() - 1);
         json p = pending(1);
         p.push_back(p[0]);
         r["pending"] = p;
       }),
       "Duplicate pending device."},
  };
  for (const auto& c : cases) {
    ContinuityState s;
    s.vault = unapproved;
    // The vault is handed over twice, once inside the state and once as a separate argument. The
    // approval checked below shows up in the state's copy.
    auto st = apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, c.reply, unapproved, s, continuity, kNow);
    EXPECT_EQ(st ? std::string() : st.error().message, c.error) << c.name;
    if (st) {
      EXPECT_TRUE(s.vault->approved) << c.name;
      // The stored list includes the owner, so an answer with eight entries leaves eight devices
      // and not seven.
      EXPECT_EQ(s.devices.size(), c.reply["devices"].size()) << c.name;
    }
  }
  // A revoked device's certificate fails verification, so the whole answer is refused.
  ContinuityState s = revoked_state();
  // The same seven devices are accepted in the platform rows above, so the revoked id in the
  // metadata is the only reason left for a refusal.
  s.vault = unapproved;
  EXPECT_FALSE(apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, seven, unapproved, s, continuity, kNow));

  // A member device refuses any pending entry in its answer.
  Vault mv = group.member_vault(group.members[0]);
  ContinuityState ms;
  ms.vault = mv;
  // 7 devices and 1 pending entry stay within eight, and an owner accepts that number. The refusal
  // comes from the vault being a member's.
  json mine = edit(seven, [&](json& r) { r["pending"] = pending(1); });
  EXPECT_EQ(apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, mine, mv, ms, continuity, kNow).error().message,
            "Invalid pending devices.");
}

// A member's own entry in the device-group answer, and a member leaving the group.
TEST_F(PairingTest, AMembersOwnEntryAndItsLeaving) {
  auto& m = group.add_member();
  Vault mv = group.member_vault(m);
  Vault other_keys = mv;
  // The replacement is a well-formed key of the right length, so the case reaches the comparison
  // with the listed entry instead of failing on the form of the key.
  other_keys.identity["keys"]["encryption_key"] = key32();
  json without_me = group.group_reply();
  // The group holds only the owner and this one member, so index 1 is the member itself.
  without_me["devices"].erase(1);
  struct Case {
    const char* name;
    const Vault* vault;
    json reply;
    std::string error;
  } cases[] = {
      {"listed", &mv, group.group_reply(), ""},
      {"not listed", &mv, without_me, "This device is no longer paired."},
      {"listed with other keys", &other_keys, group.group_reply(), "This device's keys do not match."},
  };
  for (const auto& c : cases) {
    ContinuityState s;
    s.vault = *c.vault;
    auto st = apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, c.reply, *c.vault, s, continuity, kNow);
    EXPECT_EQ(st ? std::string() : st.error().message, c.error) << c.name;
  }

  ContinuityState s;
  s.vault = mv;
  s.secret_name = continuity_secret_name(host.dir.path());
  // The secret is written first so that its absence at the end proves a removal. Without this step
  // the later check would pass even if nothing had been deleted.
  ASSERT_TRUE(app::write_secret(s.secret_name, mv.serialize()));
  // Lists, invitation and queues are each given one placeholder, so that the check after leaving
  // can tell a cleared field from one that was empty from the start.
  s.devices = {group.owner_entry()};
  s.pending = {json::object()};
  s.invitation = json::object();
  s.metadata.inbox.resize(1);
  s.metadata.outbox.resize(1);
  json leave{{"cmd", "continuity.revoke"}, {"device_id", m.keys.device_id}};
  // The same state goes into the next call, so an unconfirmed removal must leave it fit for a
  // second try.
  EXPECT_EQ(apply_pairing_reply(leave, json{{"revoked", false}}, mv, s, continuity, kNow).error().message,
            "The device removal was not confirmed.");
  ASSERT_TRUE(apply_pairing_reply(leave, json{{"revoked", true}}, mv, s, continuity, kNow)) << "a member needs no \"deleted\"";
  EXPECT_FALSE(s.vault);
  // The outer dereference unwraps the result of the read. The value inside is an optional, empty
  // when the keyring has no such item.
  EXPECT_FALSE(*app::read_secret(s.secret_name)) << "the keyring item is gone";
  EXPECT_TRUE(s.devices.empty() && s.pending.empty() && !s.invitation && s.metadata.inbox.empty() && s.metadata.outbox.empty());
  // The leaving member's own id is recorded as revoked, and this entry outlives the vault.
  EXPECT_EQ(s.metadata.revoked, std::vector<std::string>{m.keys.device_id});
}

TEST_F(PairingTest, JoinAnswersAndWaitingStatus) {
  ContinuityState s;
  // The command must run first: it puts the account, the owner key and the kept join request into
  // the vault, and the answers below are judged against these.
  ASSERT_TRUE(handle_pairing_command(json{{"cmd", "continuity.join"}, {"invite", invitation_for(group.owner)}}, s, kNow));
  Vault v = *s.vault;
  std::string pid = *base::random_uuid();
  // A join answer has exactly three members, and its expiry may lie at most 720 seconds ahead. An
  // expiry of the wrong type gets its own message, apart from the one for a wrong range.
  struct Case {
    const char* name;
    json reply;
    std::string error;
  } cases[] = {
      {"pending", {{"pending_id", pid}, {"expires_at", kNow + 720}, {"status", "pending"}}, ""},
      {"a fourth member", {{"pending_id", pid}, {"expires_at", kNow + 720}, {"status", "pending"}, {"x", 1}}, "Invalid pairing reply."},
      {"721 s ahead", {{"pending_id", pid}, {"expires_at", kNow + 721}, {"status", "pending"}}, "Invalid pairing reply."},
      {"expiry a text", {{"pending_id", pid}, {"expires_at", "1"}, {"status", "pending"}}, "Invalid pairing expiry."},
      {"no pending id", {{"expires_at", kNow + 10}, {"status", "pending"}}, "Missing pending device identity."},
  };
  for (const auto& c : cases) {
    // Each case works on a copy that still holds the join request, because an accepted answer
    // clears it.
    ContinuityState t = s;
    auto st = apply_pairing_reply(json{{"cmd", "continuity.join"}}, c.reply, v, t, continuity, kNow);
    EXPECT_EQ(st ? std::string() : st.error().message, c.error) << c.name;
    if (st) {
      EXPECT_EQ(t.vault->pending_id, pid);
      // Once the relay has given a pending id the request must go, or a later refresh would send
      // the join again instead of asking for the status.
      EXPECT_TRUE(t.vault->pending_request.is_null());
    }
  }
  // A refresh that resent the kept join request takes the three-member answer as a join answer.
  ContinuityState t = s;
  ASSERT_TRUE(apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, cases[0].reply, v, t, continuity, kNow));
  EXPECT_EQ(t.vault->pending_id, pid);

  // Taken after the accepted join answer, so this vault has a pending id and no kept request. The
  // next refresh answers are therefore judged as a waiting status and not as a join answer.
  Vault waiting = *t.vault;
  json status{{"status", "pending"}, {"expires_at", kNow + 100}, {"account_id", v.account_id}, {"owner_signing_key", v.owner_key}};
  EXPECT_TRUE(apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, status, waiting, t, continuity, kNow));
  // An expiry equal to the current second already counts as past, while 100 seconds ahead was
  // accepted just above.
  status["expires_at"] = kNow;
  EXPECT_EQ(apply_pairing_reply(json{{"cmd", "continuity.refresh"}}, status, waiting, t, continuity, kNow).error().message,
            "Pairing verification failed.");
}

TEST_F(PairingTest, InvitationApprovalAndRemovalAnswers) {
  ContinuityState s;
  s.vault = group.owner;
  // This answer carries no version. The next lines add a 2 to it and find 1 in the stored
  // invitation, so the relay's number is not the one kept.
  json invite{{"account_id", group.owner.account_id}, {"owner_signing_key", group.owner.owner_key},
              {"invite_id", *base::random_uuid()}, {"invite_token", key32()}, {"expires_at", kNow + 720}};
  json v2 = invite;
  v2["version"] = 2;
  EXPECT_TRUE(apply_pairing_reply(json{{"cmd", "continuity.invite"}}, v2, group.owner, s, continuity, kNow));
  EXPECT_EQ((*s.invitation)["version"], 1);
  json extra = invite;
  extra["status"] = "ok";
  auto st = apply_pairing_reply(json{{"cmd", "continuity.invite"}}, extra, group.owner, s, continuity, kNow);
  ASSERT_FALSE(st);
  // The refusal must name the unexpected member in quotes. Only that part of the text is fixed, so
  // the rest of the wording may change.
  EXPECT_NE(st.error().message.find("\"status\""), std::string::npos) << st.error().message;

  // Approval of a request that was refreshed away meanwhile.
  auto joiner = *continuity::generate_identity();
  json entry = Group::pending_entry(joiner);
  s.pending = {entry};
  auto cert = *continuity::issue_certificate(group.owner_secret(), group.owner.account_id, joiner, kNow, kNow + 1000);
  json approved{{"status", "approved"}, {"device", Group::entry(joiner.device_id, "linux", cert)}};
  json command{{"cmd", "continuity.approve"}, {"pending_id", entry["pending_id"]}};
  // The refusals run on copies, so the original state still has its pending entry for the approval
  // that succeeds further down.
  ContinuityState gone = s;
  gone.pending.clear();
  EXPECT_EQ(apply_pairing_reply(command, approved, group.owner, gone, continuity, kNow).error().message,
            "The pending device changed. Refresh requests.");
  // The certificate stays valid and only the platform differs from the pending entry. An approval
  // must return the same device that was waiting.
  json other_platform = approved;
  other_platform["device"]["platform"] = "macos";
  ContinuityState changed = s;
  EXPECT_EQ(apply_pairing_reply(command, other_platform, group.owner, changed, continuity, kNow).error().message,
            "Approved device identity changed.");
  ASSERT_TRUE(apply_pairing_reply(command, approved, group.owner, s, continuity, kNow));
  // An approval moves the device: its entry leaves the pending list and the approved one is added
  // at the end of the devices.
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(s.devices.back()["device_id"], joiner.device_id);

  // Removing another device lists it as revoked even when it was not in the list.
  std::string stranger = *base::random_uuid();
  ASSERT_TRUE(apply_pairing_reply(json{{"cmd", "continuity.revoke"}, {"device_id", stranger}}, json{{"revoked", true}},
                                  group.owner, s, continuity, kNow));
  EXPECT_EQ(s.metadata.revoked.back(), stranger);
  // For the owner, "revoked" alone is not enough, because its removal ends the whole group and the
  // relay has to confirm that too. A member leaving needs only "revoked". Until the confirmation
  // comes the vault stays.
  EXPECT_EQ(apply_pairing_reply(json{{"cmd", "continuity.revoke"}, {"device_id", group.owner_id()}}, json{{"revoked", true}},
                                group.owner, s, continuity, kNow)
                .error()
                .message,
            "The relay did not confirm device group deletion. Local keys were kept.");
  EXPECT_TRUE(s.vault);
}

}  // namespace
}  // namespace quorvel::handoff
