// quorvel-relay on 127.0.0.1 behind a TLS front for the relay's host, driven by two profiles' continuity
// states through their commands and real workers, and by hand-made requests read by the client's rules.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <optional>

#include "app/net_policy.h"
#include "base/random.h"
#include "continuity/fixture_account.h"
#include "continuity/sealing.h"
#include "handoff/commands.h"
#include "handoff/invitation.h"
#include "handoff/pairing.h"
#include "handoff/relay_client.h"
#include "handoff/removed_device.h"
#include "handoff/status.h"
#include "relay/relay_service.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/keyring_scope.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "test_support/tls_front.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::FakeHost;

struct Peer {
  FakeHost host;
  Continuity continuity{host};
  Peer() { host.clock = wall_clock_secs(); }
  // Runs a command and, when it started a relay action, its outcome on this "main thread".
  std::string command(json c) {
    host.posted.clear();
    handle_continuity_command(continuity, c);
    if (continuity.busy) {
      EXPECT_TRUE(host.run_next_task()) << c.dump();
    }
    return host.last_message();
  }
  json status() {
    post_continuity_status(continuity, "");
    return host.last_status();
  }
  Vault vault() { return *(*continuity.ensure_state())->vault; }
};

class Relay {
 public:
  explicit Relay(const std::filesystem::path& data) { start(data); }
  void start(const std::filesystem::path& data) {
    stop();
    process_.emplace(QUORVEL_RELAY_EXECUTABLE, std::vector<std::string>{"--listen", "127.0.0.1:0", "--data", data.string()});
    EXPECT_TRUE(process_->wait_for_output("listening on")) << process_->err_so_far();
    std::string out = process_->out_so_far();
    auto port = static_cast<uint16_t>(std::stoul(out.substr(out.rfind(':') + 1)));
    tls_.emplace(std::vector<std::string>{std::string(app::kContinuityHosts.front())}, port);
  }
  ~Relay() { stop(); }
  // The relay first, so the front's connections see their backend go.
  void stop() {
    process_.reset();
    tls_.reset();
  }

 private:
  std::optional<quorvel::test::ChildProcess> process_;
  std::optional<quorvel::test::TlsFront> tls_;
};

struct RelayServiceTest : ::testing::Test {
  test::KeyringScope keyring;
  quorvel::test::TempDir data;
  Relay relay{data.path() / "relay"};
};

TEST_F(RelayServiceTest, TwoProfilesPairThroughTheRelay) {
  Peer a, b;
  EXPECT_EQ(a.command(json{{"cmd", "continuity.create"}}), kDeviceInformationUpdated);
  EXPECT_EQ(a.status()["connected"], true);
  EXPECT_EQ(a.command(json{{"cmd", "continuity.invite"}}), kDeviceInformationUpdated);
  EXPECT_EQ(a.command(json{{"cmd", "continuity.copy_invite"}}), kInvitationCopied);
  ASSERT_TRUE(a.host.clipboard);
  EXPECT_EQ(*a.host.clipboard, a.status()["invite"]);

  EXPECT_EQ(b.command(json{{"cmd", "continuity.join"}, {"invite", *a.host.clipboard}}), kDeviceInformationUpdated);
  json b_status = b.status();
  EXPECT_EQ(b_status["joining"], true);
  ASSERT_TRUE(b_status["code"].is_string());

  EXPECT_EQ(a.command(json{{"cmd", "continuity.refresh"}}), kDeviceInformationUpdated);
  json pending = a.status()["pending"];
  ASSERT_EQ(pending.size(), 1u) << a.status().dump();
  EXPECT_EQ(pending[0]["code"], b_status["code"]) << "both devices show the same code";

  // The invitation admits one device only.
  Peer c;
  EXPECT_EQ(c.command(json{{"cmd", "continuity.join"}, {"invite", *a.host.clipboard}}),
            "This invitation is no longer valid. Create a new one on the original device.");

  EXPECT_EQ(a.command(json{{"cmd", "continuity.approve"}, {"pending_id", pending[0]["id"]}}), kDeviceInformationUpdated);
  EXPECT_EQ(b.command(json{{"cmd", "continuity.refresh"}}), kDeviceInformationUpdated);
  EXPECT_EQ(b.status()["connected"], true);
  EXPECT_EQ(a.command(json{{"cmd", "continuity.refresh"}}), kDeviceInformationUpdated);
  for (Peer* p : {&a, &b}) {
    json devices = p->status()["devices"];
    ASSERT_EQ(devices.size(), 2u);
    int selves = 0;
    for (const auto& d : devices)
      if (d["self"] == true) {
        ++selves;
        EXPECT_EQ(d["id"], p->vault().identity["keys"]["device_id"]);
      }
    EXPECT_EQ(selves, 1);
  }
  // A member cannot approve, nor remove another device.
  std::string a_id = a.vault().identity["keys"]["device_id"];
  EXPECT_EQ(b.command(json{{"cmd", "continuity.revoke"}, {"device_id", a_id}}), "Remove other devices on the original device.");

  std::string b_id = b.vault().identity["keys"]["device_id"];
  EXPECT_EQ(a.command(json{{"cmd", "continuity.revoke"}, {"device_id", b_id}}), kDeviceInformationUpdated);
  EXPECT_EQ(a.status()["devices"].size(), 1u);
  // The relay no longer knows b's token: b's pairing ends there as well.
  EXPECT_EQ(b.command(json{{"cmd", "continuity.refresh"}}), kNoLongerPaired);
  EXPECT_EQ(b.status()["connected"], false);
}

// ---- actions by hand, read by the client's rules ----

struct Direct {
  test::FakeHost host;
  Continuity continuity{host};
  ContinuityState state;
  uint64_t now = wall_clock_secs();

  // Sends what the command prepares and applies the relay's answer.
  base::Status run(json command) {
    auto prepared = handle_pairing_command(command, state, now);
    if (!prepared) return base::fail(prepared.error());
    auto reply = continuity_relay_request(token_for(prepared->request, prepared->vault), prepared->request);
    if (!reply) return base::fail(reply.error());
    return apply_pairing_reply(command, *reply, prepared->vault, state, continuity, now);
  }
  std::string token() const { return identity_device_token(*state.vault); }
  std::string device_id() const { return state.vault->identity["keys"]["device_id"]; }
};

TEST_F(RelayServiceTest, ActionsAndTheirRefusals) {
  Direct owner;
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.create"}}));
  // A repeated bootstrap by the same token answers the group again; another token is refused.
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.create"}, {"again", true}}).error().message.starts_with("This device already"));
  json again = json{{"action", "bootstrap"}, {"device_token", owner.token()},
                    {"device", {{"platform", "linux"}, {"certificate", continuity::certificate_to_json(*owner.state.vault->certificate)}}}};
  EXPECT_TRUE(continuity_relay_request(std::nullopt, again));
  again["device_token"] = base::base64url_encode(*base::random_bytes(32));
  EXPECT_EQ(continuity_relay_request(std::nullopt, again).error().message, "This device group is already registered.");

  // Seven members join: with the owner the group is full, and an eighth join request is refused.
  std::vector<std::unique_ptr<Direct>> members;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(owner.run(json{{"cmd", "continuity.invite"}}));
    auto text = invitation_text(owner.state.invitation, owner.now);
    auto m = std::make_unique<Direct>();
    auto st = m->run(json{{"cmd", "continuity.join"}, {"invite", *text}});
    if (i == 7) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, "This device group is full.");
      break;
    }
    ASSERT_TRUE(st) << st.error().to_string();
    ASSERT_TRUE(owner.run(json{{"cmd", "continuity.refresh"}}));
    ASSERT_TRUE(owner.run(json{{"cmd", "continuity.approve"}, {"pending_id", owner.state.pending.back()["pending_id"]}}));
    ASSERT_TRUE(m->run(json{{"cmd", "continuity.refresh"}}));
    EXPECT_TRUE(m->state.vault->approved);
    members.push_back(std::move(m));
  }
  ASSERT_EQ(members.size(), 7u);
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.refresh"}}));
  EXPECT_EQ(owner.state.devices.size(), 8u);

  // A member asking to approve is refused by the relay too.
  json approve{{"action", "pair.approve"}, {"pending_id", *base::random_uuid()}, {"certificate", nullptr}};
  EXPECT_EQ(continuity_relay_request(members[0]->token(), approve).error().message,
            "Approve devices on the original paired device.");
  // Another group's token names nothing here.
  EXPECT_EQ(continuity_relay_request(base::base64url_encode(*base::random_bytes(32)), json{{"action", "device.list"}}).error().message,
            "This device is not paired with the relay.");

  // Sending: the sender must be the token's device, a repeated message is a duplicate, the inbox gives the
  // eight oldest and an acknowledgement removes one.
  Direct& sender = *members[0];
  Direct& receiver = *members[1];
  auto cert_of = [](const Direct& d) { return *d.state.vault->certificate; };
  auto keys_of = [](const Direct& d) { return *continuity::device_keys_from_json(d.state.vault->identity["keys"]); };
  std::vector<continuity::Envelope> sent;
  for (uint64_t i = 1; i <= 10; ++i) {
    auto e = continuity::seal(keys_of(sender), cert_of(sender), cert_of(receiver), sender.state.vault->owner_key,
                              continuity::test::sample_payload(), sender.now, i, {});
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_TRUE(relay_send_envelope(*sender.state.vault, *e));
    sent.push_back(*e);
  }
  auto dup = continuity_relay_request(sender.token(), json{{"action", "send"}, {"envelope", continuity::envelope_to_json(sent[0])}});
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)["duplicate"], true);
  EXPECT_EQ(continuity_relay_request(receiver.token(), json{{"action", "send"}, {"envelope", continuity::envelope_to_json(sent[1])}})
                .error()
                .message,
            "Send handoffs only as this device.");
  auto inbox = continuity_relay_request(receiver.token(), json{{"action", "inbox"}});
  ASSERT_TRUE(inbox);
  ASSERT_EQ((*inbox)["messages"].size(), 8u);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(*continuity::envelope_from_json((*inbox)["messages"][i]), sent[i]) << "as sent, oldest first";
  ASSERT_TRUE(continuity_relay_request(receiver.token(), json{{"action", "ack"}, {"message_id", sent[0].header.message_id}}));
  // What the device left in its inbox (it will not take it: dated ahead of its clock, from a sender it does
  // not know yet) goes behind what it has not been offered, so it cannot hide later hand-offs.
  auto ids = [](const json& reply) {
    std::vector<std::string> out;
    for (const auto& m : reply["messages"]) out.push_back(m["header"]["message_id"]);
    return out;
  };
  auto ids_of = [&](std::initializer_list<std::size_t> which) {
    std::vector<std::string> out;
    for (std::size_t i : which) out.push_back(sent[i].header.message_id);
    return out;
  };
  inbox = continuity_relay_request(receiver.token(), json{{"action", "inbox"}});
  EXPECT_EQ(ids(*inbox), ids_of({8, 9, 1, 2, 3, 4, 5, 6}));
  // Sent again after it was acknowledged, it is still a duplicate, and is not delivered twice.
  dup = continuity_relay_request(sender.token(), json{{"action", "send"}, {"envelope", continuity::envelope_to_json(sent[0])}});
  ASSERT_TRUE(dup) << dup.error().to_string();
  EXPECT_EQ((*dup)["duplicate"], true);
  inbox = continuity_relay_request(receiver.token(), json{{"action", "inbox"}});
  EXPECT_EQ(ids(*inbox), ids_of({7, 1, 2, 3, 4, 5, 6, 8}));

  // A body just under the limit is served.
  json big{{"action", "inbox"}, {"pad", std::string(kMaxRelayRequestBytes - 40, 'a')}};
  EXPECT_TRUE(continuity_relay_request(receiver.token(), big));

  // Groups and queues survive a restart.
  relay.start(data.path() / "relay");
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.refresh"}}));
  EXPECT_EQ(owner.state.devices.size(), 8u);
  inbox = continuity_relay_request(receiver.token(), json{{"action", "inbox"}});
  ASSERT_TRUE(inbox);
  EXPECT_EQ((*inbox)["messages"].size(), 8u);

  // The owner removing itself deletes the group.
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.revoke"}, {"device_id", owner.device_id()}}));
  EXPECT_FALSE(owner.state.vault);
  EXPECT_FALSE(members[2]->run(json{{"cmd", "continuity.refresh"}}));
}

TEST_F(RelayServiceTest, WhatOneClientCanMakeTheRelayKeepIsBounded) {
  // Anonymous bootstraps: a bounded number of new groups from one address.
  std::vector<std::unique_ptr<Direct>> groups;
  for (std::size_t i = 0; i < relay::kMaxNewGroupsPerPeer; ++i) {
    groups.push_back(std::make_unique<Direct>());
    ASSERT_TRUE(groups.back()->run(json{{"cmd", "continuity.create"}})) << i;
  }
  Direct one_more;
  auto refused = one_more.run(json{{"cmd", "continuity.create"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Too many device groups were created from this address. Retry later.");

  Direct& owner = *groups[0];
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.invite"}}));
  Direct member;
  ASSERT_TRUE(member.run(json{{"cmd", "continuity.join"}, {"invite", *invitation_text(owner.state.invitation, owner.now)}}));
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.refresh"}}));
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.approve"}, {"pending_id", owner.state.pending.back()["pending_id"]}}));
  ASSERT_TRUE(member.run(json{{"cmd", "continuity.refresh"}}));

  // Live invitations per group.
  for (std::size_t i = 0; i < relay::kMaxGroupInvites; ++i) ASSERT_TRUE(owner.run(json{{"cmd", "continuity.invite"}})) << i;
  auto invite = owner.run(json{{"cmd", "continuity.invite"}});
  ASSERT_FALSE(invite);
  EXPECT_EQ(invite.error().message, "This device group has too many open invitations. Let one expire first.");

  // A recipient's queue, and how long the relay keeps a message whatever expiry its sender wrote.
  auto keys = *continuity::device_keys_from_json(member.state.vault->identity["keys"]);
  auto seal_one = [&](uint64_t sequence) {
    return continuity::seal(keys, *member.state.vault->certificate, *owner.state.vault->certificate,
                            member.state.vault->owner_key, continuity::test::sample_payload(), member.now, sequence, {});
  };
  auto forged = seal_one(1);
  ASSERT_TRUE(forged);
  forged->header.expires_at = member.now + 10 * continuity::kMaxHandoffLifetime;
  ASSERT_TRUE(relay_send_envelope(*member.state.vault, *forged));
  // One sender's share of it: the rest stays open to the group's other devices.
  for (uint64_t i = 2; i <= relay::kMaxQueuedPerSender; ++i) {
    auto e = seal_one(i);
    ASSERT_TRUE(e && relay_send_envelope(*member.state.vault, *e)) << i;
  }
  auto e = seal_one(relay::kMaxQueuedPerSender + 1);
  ASSERT_TRUE(e);
  auto full = continuity_relay_request(member.token(), json{{"action", "send"}, {"envelope", continuity::envelope_to_json(*e)}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "The receiving device has too many handoffs waiting. Retry after it refreshes.");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data.path() / "relay" / "relay.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT max(expires_at) FROM messages", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  auto kept_until = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_LE(kept_until, wall_clock_secs() + continuity::kMaxHandoffLifetime);
  EXPECT_GE(kept_until, member.now + continuity::kMaxHandoffLifetime);
}

// Groups do not fill the relay for good: one none of whose devices called for the idle lifetime is removed
// at the relay's next sweep (its start, here), and one address holds a bounded number of groups however
// slowly it created them.
TEST_F(RelayServiceTest, IdleGroupsExpireAndAnAddressHoldsABoundedNumber) {
  Direct idle, active;
  ASSERT_TRUE(idle.run(json{{"cmd", "continuity.create"}}));
  ASSERT_TRUE(active.run(json{{"cmd", "continuity.create"}}));
  const auto file = data.path() / "relay" / "relay.sqlite3";
  auto sql = [&](const std::string& statement) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);
    char* error = nullptr;
    std::string rows;
    auto collect = [](void* out, int n, char** values, char**) {
      for (int i = 0; i < n; ++i) *static_cast<std::string*>(out) += std::string(values[i] ? values[i] : "") + "\n";
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), collect, &rows, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return rows;
  };
  const uint64_t long_ago = wall_clock_secs() - relay::kGroupIdleLifetime - 60;
  sql("UPDATE devices SET last_seen=" + std::to_string(long_ago) + " WHERE device_id='" + idle.device_id() + "'");
  relay.start(data.path() / "relay");
  EXPECT_EQ(continuity_relay_request(idle.token(), json{{"action", "device.list"}}).error().message,
            "This device is not paired with the relay.");
  ASSERT_TRUE(continuity_relay_request(active.token(), json{{"action", "device.list"}}));

  // Groups created long ago from this address still count against what it may hold.
  std::string creator = sql("SELECT created_by FROM groups");
  ASSERT_FALSE(creator.empty());
  creator.pop_back();
  for (std::size_t i = 1; i < relay::kMaxLiveGroupsPerPeer; ++i)
    sql("INSERT INTO groups(account_id, owner_key, owner_device, created_by, created_at) VALUES('old-" + std::to_string(i) +
        "', 'k', 'd', '" + creator + "', 1)");
  Direct over;
  auto refused = over.run(json{{"cmd", "continuity.create"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Too many device groups were created from this address. Retry later.");
}

TEST_F(RelayServiceTest, AnInvitationWithAnotherTokenIsRefused) {
  Direct owner;
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.create"}}));
  ASSERT_TRUE(owner.run(json{{"cmd", "continuity.invite"}}));
  json invite = *owner.state.invitation;
  Direct joiner;
  invite["invite_token"] = base::base64url_encode(*base::random_bytes(32));
  auto st = joiner.run(json{{"cmd", "continuity.join"}, {"invite", *invitation_text(invite, joiner.now)}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "This invitation is no longer valid. Create a new one on the original device.");
}

}  // namespace
}  // namespace quorvel::handoff
