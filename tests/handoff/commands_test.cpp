// The chrome's continuity commands on a fake host: the guards and their order, the status message, the
// commands carried out in place, and outcomes that arrive after the work was cancelled.
#include <gtest/gtest.h>

#include "continuity/fixture_account.h"
#include "continuity/identity.h"
#include "handoff/commands.h"
#include "handoff/invitation.h"
#include "handoff/pending.h"
#include "handoff/status.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/group.h"
#include "handoff/support/keyring_scope.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::FakeHost;
using test::Group;
using test::kNow;

// Drives continuity commands through handle_continuity_command and checks what they post on the
// fake host and leave in the state. Each test gets a fresh fixture, and continuity holds on to the
// host, so the host is declared before it and destroyed after it. Tests set the host's agent,
// local and clipboard switches and the busy flag, send a command with run(), then read
// host.posted, where statuses pile up in the order they were sent. The tests of late outcomes skip
// the command and call the finishing functions directly, with the generation a worker would have
// carried.
struct CommandsTest : ::testing::Test {
  test::KeyringScope keyring;
  FakeHost host;
  Continuity continuity{host};
  void run(json command) { handle_continuity_command(continuity, command); }
  // Hands out the live state by reference, loading it first if need be. Writing through it changes
  // memory only; tests that need the keyring item as well go through change_state. A failed load
  // isn't checked here, so a test must not call this while loading can fail.
  ContinuityState& state() { return **continuity.ensure_state(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // Other posts, such as continuity.result, are left out. A status without a message counts as
    // "", so an expected list of {""} still means exactly one status was posted.
    for (const auto& m : host.posted)
      if (m.value("type", "") == "continuity") out.push_back(m.value("message", ""));
    return out;
  }
};

// Rows that set two conditions at once fix which guard wins: agent mode answers before busy, and
// busy answers before Local only. Status passes both agent mode and busy. With Local only on, the
// alias, cancel and dismiss commands still reach their own answers, while send and create are
// refused.
TEST_F(CommandsTest, GuardsRunInTheirOrder) {
  struct Case {
    const char* name;
    bool agent, busy, local;
    json command;
    // A list and not a single text, since one command can post several statuses: the unknown
    // command first says it is connecting and then reports the missing vault.
    std::vector<std::string> messages;
  } cases[] = {
      {"status while busy in agent mode", true, true, false, {{"cmd", "continuity.status"}}, {""}},
      {"alias in agent mode while busy", true, true, false, {{"cmd", "continuity.alias"}}, {std::string(kAgentModeRefusal)}},
      {"join with Local only while busy", false, true, true, {{"cmd", "continuity.join"}}, {std::string(kBusyRefusal)}},
      {"alias with Local only", false, false, true, {{"cmd", "continuity.alias"}, {"device_id", "d"}, {"name", "x"}},
       {std::string(kAliasNotSaved)}},
      {"cancel_queue with Local only", false, false, true, {{"cmd", "continuity.cancel_queue"}}, {std::string(kQueueStopped)}},
      {"cancel_pair with Local only", false, false, true, {{"cmd", "continuity.cancel_pair"}}, {std::string(kSetupCancelled)}},
      {"dismiss with Local only", false, false, true, {{"cmd", "continuity.dismiss"}}, {std::string(kOpeningNotAvailable)}},
      {"send with Local only", false, false, true, {{"cmd", "continuity.send"}}, {std::string(kLocalOnlyRefusal)}},
      {"create with Local only", false, false, true, {{"cmd", "continuity.create"}}, {std::string(kLocalOnlyRefusal)}},
      {"send", false, false, false, {{"cmd", "continuity.send"}}, {std::string(kSendingNotAvailable)}},
      {"an unknown command without a vault", false, false, false, {{"cmd", "continuity.bogus"}},
       {std::string(kConnecting), "Connect or pair this device first."}},
  };
  for (const auto& c : cases) {
    // Posts accumulate on the host, so without this the next row would also see the messages of
    // the rows before it.
    host.posted.clear();
    host.agent = c.agent;
    host.local = c.local;
    continuity.busy = c.busy;
    run(c.command);
    EXPECT_EQ(messages(), c.messages) << c.name;
    // Holds for rows that start busy and for rows that start idle: a command refused during other
    // work must not release that work's flag, and one that ran must not leave it set.
    EXPECT_EQ(continuity.busy, c.busy) << c.name << ": the flag is as it was";
  }
}

TEST_F(CommandsTest, OpenAndDismissAnswerWithAResultAndTheStatus) {
  run(json{{"cmd", "continuity.open"}});
  // Exactly two posts: the result for the action comes first, then the status carrying the same
  // text. The command names no message, so the result's message_id is null rather than left out.
  ASSERT_EQ(host.posted.size(), 2u);
  EXPECT_EQ(host.posted[0], (json{{"type", "continuity.result"}, {"action", "open"}, {"ok", false}, {"message_id", nullptr},
                                  {"error", kOpeningNotAvailable}}));
  EXPECT_EQ(host.last_message(), kOpeningNotAvailable);
}

TEST_F(CommandsTest, StatusDescribesTheState) {
  Group group;
  auto& m = group.add_member();
  Vault joining = group.member_vault(m);
  // An unapproved vault is what makes the status say joining and not connected, and the code
  // further down is expected in this state.
  joining.approved = false;
  auto sender = *continuity::generate_identity();
  ASSERT_TRUE(continuity.change_state([&](ContinuityState& s) -> base::Status {
    s.vault = joining;
    // The third entry has no device_id and a number for its platform. It must still be listed: the
    // id becomes null, the platform is passed on as 5, and the label falls back to "Device" with
    // nothing after the dot.
    s.devices = {group.owner_entry(), Group::entry(m.keys.device_id, "macos", m.certificate), json{{"platform", 5}}};
    s.metadata.aliases[group.owner_id()] = "Desk";
    Incoming in;
    in.id = "msg";
    in.sender = sender.device_id;
    in.platform = "ios";
    in.expires_at = kNow + 1;
    in.payload = continuity::test::sample_payload(2);
    // A selected tab that matches no page must not leave the title empty; the expected title is
    // that of the first page, "Page 0".
    in.payload.selected_tab = "no such tab";
    Incoming lapsed = in;
    lapsed.id = "lapsed";
    // Expiry is exclusive: a hand-off that expires at the current second is already left out of
    // the status, while the one at kNow + 1 is still listed.
    lapsed.expires_at = kNow;
    s.metadata.inbox = {in, lapsed};
    s.invitation = json{{"version", 1}, {"account_id", "a"}, {"expires_at", kNow + 5}};
    return {};
  }));
  continuity.busy = true;
  // Local only is what the status reports as paused.
  host.local = true;
  post_continuity_status(continuity, "Hello");
  // The code is computed here from the owner key and the joining device's two public keys, so the
  // status must use the same three inputs in the same order.
  auto code = continuity::fingerprint(joining.owner_key, m.keys.signing_key, m.keys.encryption_key);
  ASSERT_TRUE(code);
  json expected{
      {"type", "continuity"},
      {"connected", false},
      {"owner", false},
      {"joining", true},
      {"setup_pending", false},
      {"busy", true},
      {"paused", true},
      {"devices",
       {{{"id", group.owner_id()}, {"platform", "linux"}, {"self", false}, {"label", "Desk"}},
        {{"id", m.keys.device_id}, {"platform", "macos"}, {"self", true}, {"label", "macos \u00b7 " + m.keys.device_id.substr(0, 8)}},
        {{"id", nullptr}, {"platform", 5}, {"self", false}, {"label", "Device \u00b7 "}}}},
      {"inbox",
       {{{"id", "msg"}, {"instance", "Personal"}, {"sender", "ios \u00b7 " + sender.device_id.substr(0, 8)}, {"tab_count", 2},
         {"title", "Page 0"}, {"expires_at", kNow + 1}}}},
      {"pending", json::array()},
      {"code", *code},
      {"queued", 0},
      {"message", "Hello"},
      // The prefix and the unpadded base64url of {"account_id":"a","expires_at":1800000005,"version":1}.
      {"invite", "quorvel-continuation:v1:eyJhY2NvdW50X2lkIjoiYSIsImV4cGlyZXNfYXQiOjE4MDAwMDAwMDUsInZlcnNpb24iOjF9"},
  };
  // The whole object is compared, so an added, missing or renamed field fails as surely as a wrong
  // value. The order of the keys doesn't matter.
  EXPECT_EQ(host.last_status(), expected);
}

TEST_F(CommandsTest, PreviewListsTheReceivedPagesOrAnswersNothing) {
  Incoming in;
  in.id = "msg";
  in.expires_at = kNow;  // lapsed since the last upkeep, still listed
  in.payload = continuity::test::sample_payload(2);
  // Each page loses a different optional field, so both the value and the null form of group and
  // scroll_fraction appear in the one expected reply.
  in.payload.tabs[0].group.reset();
  in.payload.tabs[1].scroll_fraction.reset();
  state().metadata.inbox = {in};
  // Agent mode and busy are both on for the whole test: a preview only reads, and neither guard
  // may stop it.
  host.agent = true;
  continuity.busy = true;
  // A number, an id that isn't in the inbox, and null. Each gets silence, without even a status
  // post.
  for (const json& id : {json(5), json("other"), json()}) {
    host.posted.clear();
    run(json{{"cmd", "continuity.preview"}, {"message_id", id}});
    EXPECT_TRUE(host.posted.empty()) << id;
  }
  run(json{{"cmd", "continuity.preview"}, {"message_id", "msg"}});
  const auto& p = in.payload.tabs;
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0],
            (json{{"type", "continuity.preview"}, {"id", "msg"}, {"instance", "Personal"},
                  {"tabs",
                   {{{"tab_id", p[0].tab_id}, {"url", p[0].url}, {"title", "Page 0"}, {"pinned", true}, {"group", nullptr},
                     {"scroll_fraction", 0.5}},
                    {{"tab_id", p[1].tab_id}, {"url", p[1].url}, {"title", "Page 1"}, {"pinned", false}, {"group", "Reading"},
                     {"scroll_fraction", nullptr}}}}}));
}

TEST_F(CommandsTest, AliasNames) {
  ASSERT_TRUE(continuity.change_state([](ContinuityState& s) -> base::Status {
    // An alias is accepted only for a device in this list, so "dev" has to be there before any
    // name can be saved.
    s.devices = {json{{"device_id", "dev"}}};
    return {};
  }));
  std::string emoji60;
  // Sixty emoji take 240 bytes in UTF-8 but count as 60 characters. That this name is saved and
  // the one with an added "x" is not shows the limit counts characters, not bytes.
  for (int i = 0; i < 60; ++i) emoji60 += "\U0001F600";
  struct Case {
    json name;
    std::optional<std::string> saved;
  } cases[] = {
      {"  Laptop  ", "Laptop"},
      {emoji60, emoji60},
      {emoji60 + "x", std::nullopt},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::nullopt},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
      {"my\tlaptop", std::nullopt},
      {"my\nlaptop", std::nullopt},
      {"my laptop", "my laptop"},
      {5, std::nullopt},
  };
  for (const auto& c : cases) {
    // Removes the alias the row before may have saved; otherwise the check that a refused name
    // leaves the map empty would fail.
    state().metadata.aliases.clear();
    run(json{{"cmd", "continuity.alias"}, {"device_id", "dev"}, {"name", c.name}});
    auto& aliases = state().metadata.aliases;
    if (c.saved) {
      EXPECT_EQ(host.last_message(), kAliasSaved) << c.name;
      EXPECT_EQ(aliases["dev"], *c.saved);
    } else {
      EXPECT_EQ(host.last_message(), kAliasNotSaved) << c.name;
      EXPECT_TRUE(aliases.empty()) << c.name;
    }
  }
  run(json{{"cmd", "continuity.alias"}, {"device_id", "other"}, {"name", "x"}});
  EXPECT_EQ(host.last_message(), kAliasNotSaved) << "a device the relay has not listed";
}

TEST_F(CommandsTest, CopyInviteNeedsALiveInvitationAndAClipboard) {
  run(json{{"cmd", "continuity.copy_invite"}});
  EXPECT_EQ(host.last_message(), kInvitationNotCopied);
  // An invitation is live only while its expiry lies after the current second, so this one has
  // just lapsed. Below, kNow + 1 is the smallest value that still counts.
  json invite{{"version", 1}, {"expires_at", kNow}};
  state().invitation = invite;
  run(json{{"cmd", "continuity.copy_invite"}});
  EXPECT_EQ(host.last_message(), kInvitationNotCopied) << "expires at the current second";
  EXPECT_FALSE(host.clipboard);
  invite["expires_at"] = kNow + 1;
  state().invitation = invite;
  // With a live invitation the clipboard itself is now the only thing that can fail, and the user
  // gets the same message as for a missing invitation.
  host.clipboard_fails = true;
  run(json{{"cmd", "continuity.copy_invite"}});
  EXPECT_EQ(host.last_message(), kInvitationNotCopied);
  host.clipboard_fails = false;
  run(json{{"cmd", "continuity.copy_invite"}});
  EXPECT_EQ(host.last_message(), kInvitationCopied);
  // The copied text must be the very string the status shows as the invite, prefix included.
  EXPECT_EQ(host.clipboard, host.last_status()["invite"]);
}

TEST_F(CommandsTest, CancelPairKeepsAnApprovedVaultAndDropsLateOutcomes) {
  Group group;
  ASSERT_TRUE(continuity.change_state([&](ContinuityState& s) -> base::Status {
    s.vault = group.owner;
    return {};
  }));
  // Taken before the cancel, so that the same keyring item can be looked up once the vault is
  // gone.
  std::string name = state().secret_name;
  run(json{{"cmd", "continuity.cancel_pair"}});
  EXPECT_EQ(host.last_message(), kSetupNotCancelled);
  EXPECT_TRUE(state().vault);
  EXPECT_TRUE(*app::read_secret(name));

  // An unapproved setup is abandoned; an outcome that arrives after it changes nothing and posts nothing.
  Vault unapproved = group.owner;
  unapproved.approved = false;
  state().vault = unapproved;
  // Read before the cancel, as a worker already under way would have done. The cancel raises the
  // counter by one, and that difference is how the late outcome is recognised as stale.
  uint64_t generation = continuity_generation().load();
  continuity.busy = false;
  run(json{{"cmd", "continuity.cancel_pair"}});
  EXPECT_EQ(host.last_message(), kSetupCancelled);
  EXPECT_FALSE(state().vault);
  EXPECT_FALSE(*app::read_secret(name)) << "the keyring item is gone";
  EXPECT_EQ(continuity_generation().load(), generation + 1);
  ContinuityState before = state();
  std::size_t posted = host.posted.size();
  continuity.busy = true;
  // This reply is a good one and would be applied if the generation still matched, so only the
  // stale generation can explain that nothing changes.
  finish_pairing_action(continuity, base::Result<json>(group.group_reply()), json{{"cmd", "continuity.create"}}, unapproved,
                        generation);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(host.posted.size(), posted);
  EXPECT_TRUE(continuity.busy) << "erasing or cancelling clears the flag itself";
}

TEST_F(CommandsTest, AFailedApplyLeavesTheStateAsItWas) {
  Group group;
  Vault unapproved = group.owner;
  unapproved.approved = false;
  ASSERT_TRUE(continuity.change_state([&](ContinuityState& s) -> base::Status {
    s.vault = unapproved;
    s.devices = {json{{"device_id", "old"}}};
    return {};
  }));
  // A copy, not a reference: the comparison after the failed apply needs the state as it was.
  ContinuityState before = state();
  // The reply differs from the one accepted below only in this pending entry, so the entry alone
  // causes the refusal.
  json reply = group.group_reply(json::array({Group::pending_entry(*continuity::generate_identity(), kNow + 9999)}));
  continuity.busy = true;
  finish_pairing_action(continuity, base::Result<json>(reply), json{{"cmd", "continuity.refresh"}}, unapproved,
                        continuity_generation().load());
  EXPECT_EQ(host.last_message(), kInvalidPendingDevice) << "the vault and lists were written before the pending check";
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(continuity.busy);

  // The same call without the pending entry goes through and approves the vault, which shows that
  // the failure before it left nothing behind that blocks a retry.
  finish_pairing_action(continuity, base::Result<json>(group.group_reply()), json{{"cmd", "continuity.refresh"}}, unapproved,
                        continuity_generation().load());
  EXPECT_EQ(host.last_message(), kDeviceInformationUpdated);
  EXPECT_TRUE(state().vault->approved);
}

// Each page check has a number, and a deadline acts only if it carries the current one. Number 3
// finds check 4 running and does nothing, not even a post. Number 4 matches: it clears the flag,
// reports the timeout and moves the counter to 5, so number 4 is no longer current.
TEST_F(CommandsTest, ThePageCheckDeadlineEndsOnlyTheRunningCheck) {
  continuity.page_check = 4;
  continuity.busy = true;
  send_check_deadline(continuity, 3);
  EXPECT_TRUE(continuity.busy);
  EXPECT_TRUE(host.posted.empty());
  send_check_deadline(continuity, 4);
  EXPECT_FALSE(continuity.busy);
  EXPECT_EQ(continuity.page_check, 5u);
  EXPECT_EQ(host.last_message(), kPageCheckTimedOut);
}

}  // namespace
}  // namespace quorvel::handoff
