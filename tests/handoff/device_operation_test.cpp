// The device operation against a relay on 127.0.0.1: delivering the queue (at most 8, expired ones dropped
// unsent, a refused send ending the round), and the inbox reply: sorting, the limits, who is acknowledged,
// the whole-or-nothing rule; and the frozen hand-off vector opened to its exact payload.
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "continuity/validate.h"
#include "handoff/commands.h"
#include "handoff/device_operation.h"
#include "handoff/relay_client.h"
#include "handoff/removed_device.h"
#include "handoff/send_queue.h"
#include "handoff/status.h"
#include "handoff/support/paired.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::kNow;

// Runs whole device operations between a paired device and a fake relay. A test queues envelopes
// in the outbox or sets the relay's inbox reply, calls operate(), and then checks the message
// shown, the state left behind and what the relay received. This device is the group's owner and
// the other side is paired.member, so incoming envelopes are sealed with the member's keys and
// outgoing ones with own_keys(). Acknowledgements are sent after the operation has ended, so they
// have to be waited for.
struct DeviceOperationTest : ::testing::Test {
  test::FakeRelay relay;
  test::Paired paired;

  continuity::DeviceKeys own_keys() { return *continuity::device_keys_from_json(paired.group.owner.identity["keys"]); }
  // Builds the smallest useful hand-off, one unpinned tab without group or scroll position. The
  // ids are fresh on each call, so two payloads never share a page.
  continuity::Handoff payload(std::string title = "Example") {
    continuity::Handoff h;
    h.instance_id = *base::random_uuid();
    h.instance_name = "Work";
    h.tabs.push_back({*base::random_uuid(), "https://example.com/", std::move(title), false, std::nullopt, std::nullopt});
    return h;
  }
  // An envelope the member sealed for this device.
  continuity::Envelope from_member(uint64_t sequence, uint64_t now = kNow, std::string title = "Example") {
    // The test picks the sequence and the sealing time, which lets it offer envelopes out of
    // order, twice with the same sequence, or dated in the future.
    auto e = continuity::seal(paired.member.keys, paired.member.certificate, *paired.group.owner.certificate,
                              paired.group.owner.owner_key, payload(std::move(title)), now, sequence, {});
    EXPECT_TRUE(e) << e.error().to_string();
    return *e;
  }
  // An envelope this device sealed for the member, to queue; `expires_at` and `recipient` replace the sealed
  // ones when given (the worker reads the header alone before it sends).
  continuity::Envelope queued(std::optional<uint64_t> expires_at = std::nullopt, std::string recipient = "") {
    // Each queued envelope takes the next sequence number, so a series of calls gives distinct
    // envelopes in rising order.
    auto e = continuity::seal(own_keys(), *paired.group.owner.certificate, paired.member.certificate,
                              paired.group.owner.owner_key, payload(), kNow, ++sequence_, {});
    EXPECT_TRUE(e) << e.error().to_string();
    if (expires_at) e->header.expires_at = *expires_at;
    if (!recipient.empty()) e->header.recipient_device = recipient;
    return *e;
  }
  void reply(std::vector<json> messages) {
    // The reply is shared with the running relay, so it is replaced under the relay's mutex.
    std::lock_guard lock(relay.mu);
    relay.inbox_reply = json{{"messages", messages}};
  }
  // Runs one operation to its end on the main thread.
  std::string operate() {
    // The flag is set by hand because the command handler, which isn't used here, would otherwise
    // own it. The outcome comes back as a task on the host; running that task applies it to the
    // state, posts the message and must clear the flag again.
    paired.continuity.busy = true;
    start_device_operation(paired.continuity);
    EXPECT_TRUE(paired.host.run_next_task());
    EXPECT_FALSE(paired.continuity.busy);
    return paired.host.last_message();
  }
  // The acknowledgement worker runs detached; the relay sees its requests in order.
  std::vector<std::string> acks_after() { return relay.wait_for_acks(expected_acks); }
  // Has to be set before acks_after(), which waits for this many acknowledgements; left at 0 it
  // waits for none.
  std::size_t expected_acks = 0;
  uint64_t sequence_ = 0;
};

TEST_F(DeviceOperationTest, DeliversEightOfTenAndDropsExpiredOnesUnsent) {
  auto expired = queued(kNow);
  auto expired_unknown = queued(kNow, *base::random_uuid());
  auto unknown = queued(std::nullopt, *base::random_uuid());
  // The queue holds 13 envelopes: 0 and 1 are expired, 2 goes to a device that isn't listed, and 3
  // to 12 can be sent. The first two are dropped, even the one whose recipient is unknown.
  // Envelope 2 is passed over and kept, 3 to 10 make up the eight sends, and 11 and 12 wait for
  // the next operation. Neither dropped nor skipped envelopes use up any of the eight.
  std::vector<continuity::Envelope> all{expired, expired_unknown, unknown};
  for (int i = 0; i < 10; ++i) all.push_back(queued());
  paired.state().metadata.outbox = all;
  ASSERT_EQ(operate(), kDeviceInformationUpdated) << "nothing came in";
  EXPECT_EQ(relay.send_count(), 8u);
  EXPECT_EQ(paired.state().metadata.outbox,
            (std::vector<continuity::Envelope>{unknown, all[11], all[12]}))
      << "an unknown recipient's envelope and the two past the eighth stay";
  // Reaching the limit isn't a failure, so the inbox is still asked for.
  EXPECT_TRUE(relay.inbox_asked);
}

TEST_F(DeviceOperationTest, ARefusedSendEndsTheRound) {
  for (int i = 0; i < 4; ++i) paired.state().metadata.outbox.push_back(queued());
  // Copied, because the two envelopes before it are removed from the outbox and the positions
  // shift.
  auto third = paired.state().metadata.outbox[2];
  // The first two sends succeed and leave the queue. The third is refused and stays at the front
  // with the fourth behind it, so order is kept for the retry, and the inbox isn't asked for.
  relay.fail_send = 2;
  EXPECT_EQ(operate(), "The relay is resting. Queued sends are kept for retry.");
  ASSERT_EQ(paired.state().metadata.outbox.size(), 2u);
  EXPECT_EQ(paired.state().metadata.outbox[0], third);
  EXPECT_FALSE(relay.inbox_asked);
}

TEST_F(DeviceOperationTest, InboxReplies) {
  struct Case {
    const char* name;
    // The nine entries are empty objects, yet the answer is about the size of the batch: the count
    // is checked before any entry is looked at. No row may leave anything in the inbox or cause an
    // acknowledgement.
    json reply;
    std::string message;
  } cases[] = {
      {"no messages", json{{"messages", json::array()}}, std::string(kDeviceInformationUpdated)},
      {"no array", json{{"messages", 3}}, "Invalid inbox reply. Queued sends are kept for retry."},
      {"not an object", json::array(), "Invalid inbox reply. Queued sends are kept for retry."},
      {"nine", json{{"messages", std::vector<json>(9, json::object())}},
       "The inbox batch is too large. Queued sends are kept for retry."},
  };
  for (const auto& c : cases) {
    {
      // The lock sits in a block of its own so that it is released before operate(), during which
      // the relay has to answer.
      std::lock_guard lock(relay.mu);
      relay.inbox_reply = c.reply;
    }
    EXPECT_EQ(operate(), c.message) << c.name;
    EXPECT_TRUE(paired.state().metadata.inbox.empty()) << c.name;
  }
  EXPECT_TRUE(relay.acked().empty());
}

// The relay refusing the token of a member device means the owner removed it: the pairing ends here, by a
// refresh, a device operation or a send alike. The owner device keeps its group and reports the refusal.
TEST_F(DeviceOperationTest, AMemberTheRelayNoLongerKnowsIsUnpaired) {
  const struct {
    const char* name;
    bool owner;
    // Each row reaches the refusal by a different route. The refresh and send rows make the
    // request on the test's own thread and hand its result to the finishing function, just as a
    // worker's outcome would arrive.
    std::function<void(DeviceOperationTest&)> run;
    std::string message;
  } cases[] = {
      {"device operation", false, [](DeviceOperationTest& t) { t.operate(); }, std::string(kNoLongerPaired)},
      {"refresh", false,
       [](DeviceOperationTest& t) {
         t.paired.continuity.busy = true;
         finish_pairing_action(t.paired.continuity,
                               continuity_relay_request(std::string("token"), json{{"action", "device.list"}}),
                               json{{"cmd", "continuity.refresh"}}, *t.paired.state().vault, continuity_generation().load());
       },
       std::string(kNoLongerPaired)},
      {"send", false,
       [](DeviceOperationTest& t) {
         t.paired.continuity.busy = true;
         finish_handoff_send(t.paired.continuity, "id", continuity_generation().load(),
                             relay_send_envelope(*t.paired.state().vault, t.queued()), 1, 0);
       },
       std::string(kNoLongerPaired)},
      {"owner", true, [](DeviceOperationTest& t) { t.operate(); },
       "This device is not paired with the relay. Queued sends are kept for retry."},
  };
  for (const auto& c : cases) {
    // A member row ends with the pairing erased, so each round puts back the vault and one queued
    // envelope before it starts.
    paired.state().vault = paired.group.owner;
    paired.state().vault->owner = c.owner;
    paired.state().metadata.outbox = {queued()};
    // Saved as well as set in memory; otherwise the check of the keyring below could pass merely
    // because no vault had been stored.
    ASSERT_TRUE(paired.continuity.save_state(paired.state()));
    relay.refuse_token = true;
    c.run(*this);
    relay.refuse_token = false;
    EXPECT_FALSE(paired.continuity.busy) << c.name;
    EXPECT_EQ(paired.host.last_message(), c.message) << c.name;
    EXPECT_EQ(paired.state().vault.has_value(), c.owner) << c.name;
    EXPECT_EQ(paired.state().metadata.outbox.size(), c.owner ? 1u : 0u) << c.name;
    EXPECT_EQ(paired.state().devices.empty(), !c.owner) << c.name;
    // A second Continuity on the same host loads what was stored, so this shows that the unpairing
    // reached the keyring and not just the state in memory.
    Continuity reread(paired.host);
    EXPECT_EQ((*reread.ensure_state())->vault.has_value(), c.owner) << c.name << ": the keyring keeps no vault";
    // Unpairing also empties the device list, which the next round needs again.
    const json listed = paired.group.group_reply();
    paired.state().devices.assign(listed["devices"].begin(), listed["devices"].end());
  }
}

TEST_F(DeviceOperationTest, AcceptsInSequenceOrderAndAcknowledgesWhatCanNeverBeTaken) {
  // They arrive as 7, 5, 7, 6. Taken in that order, 7 would raise the last accepted sequence and
  // shut out 5 and 6. Sorted first, 5, 6 and 7 are all accepted, and the second 7 fails because it
  // isn't above the last.
  auto seven = from_member(7), five = from_member(5), six = from_member(6);
  auto stale = from_member(7);  // the same sequence again, after seven: not above the last accepted
  // Nothing but a message id can be read from this entry, and that is enough to acknowledge it so
  // that the relay stops offering it.
  json unreadable{{"header", {{"message_id", "c9a646d3-9c61-4e1b-9b9f-9c0f2c2f0a11"}}}, {"junk", true}};
  // A revoked device's envelope: it left the device list, and can never be opened.
  auto gone = paired.group.add_member();
  auto revoked = continuity::seal(gone.keys, gone.certificate, *paired.group.owner.certificate,
                                  paired.group.owner.owner_key, payload(), kNow, 1, {});
  // Being on the revoked list is what sets this sender apart from one that is merely unknown: its
  // envelope is acknowledged, while an unknown sender's is left waiting.
  paired.state().metadata.revoked.push_back(gone.keys.device_id);
  reply({continuity::envelope_to_json(seven), continuity::envelope_to_json(five), continuity::envelope_to_json(stale),
         continuity::envelope_to_json(six), unreadable, continuity::envelope_to_json(*revoked)});
  ASSERT_EQ(operate(), kPagesReady);
  const auto& inbox = paired.state().metadata.inbox;
  ASSERT_EQ(inbox.size(), 3u);
  EXPECT_EQ(inbox[0].id, five.header.message_id);
  EXPECT_EQ(inbox[1].id, six.header.message_id);
  EXPECT_EQ(inbox[2].id, seven.header.message_id);
  EXPECT_EQ(inbox[0].platform, "macos");
  EXPECT_EQ(paired.state().vault->received_sequences.at(paired.member.keys.device_id), 7u);
  // Three accepted, one repeated sequence, one unreadable and one from a revoked device: six
  // acknowledgements for three kept hand-offs. They are compared as a set, so their order is left
  // open here.
  expected_acks = 6;
  auto acks = acks_after();
  std::set<std::string> got(acks.begin(), acks.end());
  EXPECT_EQ(got, (std::set<std::string>{five.header.message_id, six.header.message_id, seven.header.message_id,
                                        stale.header.message_id, "c9a646d3-9c61-4e1b-9b9f-9c0f2c2f0a11",
                                        revoked->header.message_id}));

  // Offered again: acknowledged from the receipts, not kept twice.
  relay.clear_acks();
  reply({continuity::envelope_to_json(five)});
  ASSERT_EQ(operate(), kDeviceInformationUpdated) << "nothing new came in";
  EXPECT_EQ(paired.state().metadata.inbox.size(), 3u);
  expected_acks = 1;
  EXPECT_EQ(acks_after(), std::vector<std::string>{five.header.message_id});
}

TEST_F(DeviceOperationTest, UnknownSendersMismatchedCertificatesAndFutureDatesWaitOnTheRelay) {
  // Seals for this device from any member of the group, unlike from_member(), which is tied to the
  // paired one.
  auto seal_from = [&](const test::Member& m, uint64_t sequence, uint64_t now = kNow) {
    return *continuity::seal(m.keys, m.certificate, *paired.group.owner.certificate, paired.group.owner.owner_key,
                             payload(), now, sequence, {});
  };
  auto stranger = paired.group.add_member();  // certified, but not in this device's list
  auto renewed = paired.group.add_member();   // listed with a newer certificate than it sealed with
  auto newer = *continuity::issue_certificate(paired.group.owner_secret(), paired.group.owner.account_id, renewed.keys,
                                              kNow - 5, kNow + 86400);
  // The list carries the newer certificate while the envelope carries the older one. Both come
  // from the owner, so it is the mismatch that holds the envelope back.
  paired.state().devices.push_back(test::Group::entry(renewed.keys.device_id, "linux", newer));
  auto unknown = seal_from(stranger, 1);
  auto mismatch = seal_from(renewed, 1);
  // Dated 121 seconds ahead of this device's clock, which is further than is accepted.
  auto ahead = from_member(1, kNow + 121);
  auto fine = from_member(2);
  // The envelope that can be taken is offered first and the three others after it. They are
  // neither kept nor acknowledged, so the relay still has them for a later try, and they must not
  // stop the good one.
  reply({continuity::envelope_to_json(fine), continuity::envelope_to_json(unknown),
         continuity::envelope_to_json(mismatch), continuity::envelope_to_json(ahead)});
  ASSERT_EQ(operate(), kPagesReady);
  ASSERT_EQ(paired.state().metadata.inbox.size(), 1u);
  EXPECT_EQ(paired.state().metadata.inbox[0].id, fine.header.message_id);
  // The accepted one has the highest sequence, so it is acknowledged last.
  expected_acks = 1;
  EXPECT_EQ(acks_after(), std::vector<std::string>{fine.header.message_id});
}

TEST_F(DeviceOperationTest, TheKeptAndReceiptLimitsStopTheBatch) {
  auto first = from_member(1), second = from_member(2);
  auto& inbox = paired.state().metadata.inbox;
  // Thirty-two kept hand-offs fill the inbox, so no new one can be taken until some are opened or
  // dismissed.
  for (int i = 0; i < 32; ++i)
    inbox.push_back(Incoming{*base::random_uuid(), paired.recipient(), "macos", kNow + 1000, payload()});
  // The first envelope is already known by its receipt. Sorting puts it ahead of the second, so it
  // is acknowledged before the full inbox ends the batch; the second is neither kept nor
  // acknowledged.
  paired.state().metadata.receipts[first.header.message_id] = kNow + 1000;
  reply({continuity::envelope_to_json(second), continuity::envelope_to_json(first)});
  ASSERT_EQ(operate(), kDeviceInformationUpdated);
  EXPECT_EQ(paired.state().metadata.inbox.size(), 32u);
  expected_acks = 1;
  EXPECT_EQ(acks_after(), std::vector<std::string>{first.header.message_id}) << "the receipt before the stop";

  inbox.clear();
  relay.clear_acks();
  // The inbox is empty again, so only the number of receipts can now stop the batch. None has
  // expired at kNow, so clearing out old ones makes no room.
  for (int i = 0; i < 4096; ++i) paired.state().metadata.receipts[*base::random_uuid()] = kNow + 1000;
  reply({continuity::envelope_to_json(second)});
  ASSERT_EQ(operate(), kDeviceInformationUpdated);
  EXPECT_TRUE(paired.state().metadata.inbox.empty());
}

TEST_F(DeviceOperationTest, AFailedSaveTakesBackTheWholeReply) {
  auto one = from_member(1);
  // An alias this long pushes the metadata over its size limit, so the save at the end of the
  // reply fails although the envelope itself is good.
  paired.state().metadata.aliases["x"] = std::string(kMaxMetadataBytes, 'a');
  ContinuityState before = paired.state();
  // Called directly rather than through operate(), so that the error itself can be checked and no
  // other step of the operation touches the state being compared.
  auto r = process_inbox_reply(paired.continuity, json{{"messages", json::array({continuity::envelope_to_json(one)})}},
                               *paired.state().vault);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kStorageFull);
  EXPECT_EQ(paired.state(), before) << "no hand-off, receipt or sequence kept";
}

TEST_F(DeviceOperationTest, TheFrozenVectorOpensToItsExactPayload) {
  auto text = base::read_file_limited(std::filesystem::path(QUORVEL_FIXTURES) / "continuity/handoff-v1/handoff_v1_vector.json",
                                      1 << 20);
  ASSERT_TRUE(text);
  json v = json::parse(*text);
  json envelope = v["expected_envelope"];
  ContinuityState& s = paired.state();
  // Turns this device into the recipient of the recorded envelope: its keys, account and owner key
  // come from the vector, and the device list names only the recorded sender with the certificate
  // found in the envelope.
  s.vault->identity["keys"] = v["open"]["request"]["keys"];
  s.vault->account_id = v["inputs"]["account_id"].get<std::string>();
  s.vault->owner_key = v["inputs"]["owner"]["owner_key"].get<std::string>();
  std::string sender = envelope["header"]["sender_device"];
  s.devices = {json{{"device_id", sender}, {"platform", "macos"}, {"certificate", envelope["sender_certificate"]}}};
  // The clock is set to the vector's own opening time, since the envelope's dates are checked
  // against it.
  paired.host.clock = v["open"]["now"].get<uint64_t>();
  reply({envelope});
  ASSERT_EQ(operate(), kPagesReady) << paired.host.last_message();
  ASSERT_EQ(paired.state().metadata.inbox.size(), 1u);
  // Compared as JSON with the recorded payload, so a change to the wire format or to the parsing
  // shows up here even if sealing and opening still agree with each other.
  EXPECT_EQ(continuity::handoff_to_json(paired.state().metadata.inbox[0].payload), v["open"]["expected_payload"]);
}

}  // namespace
}  // namespace quorvel::handoff
