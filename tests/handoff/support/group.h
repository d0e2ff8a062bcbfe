// A device group made with the protocol library: an owner vault as creating a group makes it, certified
// member devices, and the relay answers the browser expects, for tests of pairing.
#pragma once

#include <string>
#include <vector>

#include "base/random.h"
#include "continuity/identity.h"
#include "handoff/pairing.h"
#include "handoff/state.h"
#include "handoff/support/fake_host.h"

namespace quorvel::handoff::test {

// Builds the data that pairing tests feed to the browser side: real keys and certificates, not
// canned strings. Constructing a group runs the create command on a fresh state and keeps the
// resulting vault as the owner, whose signing secret then certifies each added member. The vaults
// and relay-shaped JSON are built on demand from that owner and the member list, so a reply shows
// just the members added before it was asked for.
struct Member {
  continuity::DeviceKeys keys;
  continuity::Certificate certificate;
};

struct Group {
  Vault owner;  // approved
  std::vector<Member> members;

  Group() {
    ContinuityState s;
    auto made = handle_pairing_command(base::json{{"cmd", "continuity.create"}}, s, kNow);
    owner = *s.vault;
    owner.approved = true;
  }
  std::string owner_id() const { return owner.identity["keys"]["device_id"]; }
  std::string owner_secret() const { return owner.identity["keys"]["signing_secret"]; }

  // The reference points into the members vector, so a later call may reallocate and leave it
  // dangling; copy the member to keep it.
  Member& add_member() {
    Member m;
    m.keys = *continuity::generate_identity();
    // With kNow at 1,800,000,000 the certificate runs from 1,799,999,990 to 1,800,086,400, so a
    // host clock left at kNow falls inside it.
    m.certificate = *continuity::issue_certificate(owner_secret(), owner.account_id, m.keys, kNow - 10, kNow + 86400);
    members.push_back(m);
    return members.back();
  }

  // A member's vault after it joined and was approved.
  Vault member_vault(const Member& m) const {
    Vault v;
    // The device token is random on each call, so two vaults for one member differ.
    v.identity = base::json{{"keys", continuity::device_keys_to_json(m.keys)},
                            {"device_token", base::base64url_encode(*base::random_bytes(32))},
                            {"account_id", nullptr},
                            {"owner_key", nullptr}};
    v.account_id = owner.account_id;
    v.owner_key = owner.owner_key;
    v.certificate = m.certificate;
    v.approved = true;
    return v;
  }

  static base::json entry(const std::string& id, const std::string& platform, const continuity::Certificate& c) {
    return {{"device_id", id}, {"platform", platform}, {"certificate", continuity::certificate_to_json(c)}};
  }
  base::json owner_entry() const { return entry(owner_id(), "linux", *owner.certificate); }

  // The device-group answer with the owner and every member.
  base::json group_reply(base::json pending = base::json::array()) const {
    base::json devices = base::json::array({owner_entry()});
    for (const auto& m : members) devices.push_back(entry(m.keys.device_id, "macos", m.certificate));
    base::json r{{"account_id", owner.account_id}, {"owner_signing_key", owner.owner_key}, {"devices", devices},
                 {"owner_device", owner_id()}};
    // The key is absent, not an empty array, when nothing is pending.
    if (!pending.empty()) r["pending"] = pending;
    return r;
  }

  static base::json pending_entry(const continuity::DeviceKeys& k, uint64_t expires_at = kNow + 600) {
    return {{"pending_id", *base::random_uuid()},
            {"device", {{"device_id", k.device_id}, {"platform", "linux"}, {"signing_key", k.signing_key},
                        {"encryption_key", k.encryption_key}}},
            {"expires_at", expires_at}};
  }
};

}  // namespace quorvel::handoff::test
