// The continuity state and its files: continuity.json read and set aside, the vault in the keyring, the
// sealed inbox, the snapshot rule, and the start-up upkeep.
#include <gtest/gtest.h>

#include <fstream>

#include "base/random.h"
#include "continuity/fixture_account.h"
#include "handoff/sealed_inbox.h"
#include "handoff/state.h"
#include "handoff/support/fake_host.h"
#include "handoff/support/keyring_scope.h"
#include "handoff/status.h"
#include "test_support/permissions.h"

namespace quorvel::handoff {
namespace {

using base::json;
using test::FakeHost;
using test::KeyringScope;
using test::kNow;

// A vault whose identity came from the protocol library, as creating a group makes it.
Vault make_vault() {
  // Makes new keys at each call, so two vaults from here stand for two devices; a test relies on
  // one being unable to open what the other sealed.
  auto identity = continuity_call(json{{"op", "init"}, {"role", "owner"}});
  Vault v;
  v.identity = *identity;
  // The account and the owner's key are copied out of the identity, so the vault's own members
  // agree with it.
  v.account_id = (*identity)["account_id"];
  v.owner_key = (*identity)["owner_key"];
  v.owner = true;
  return v;
}

// The caller picks only the expiry, since the tests turn on it; ids are random, so two entries
// never compare equal by accident.
Incoming make_incoming(uint64_t expires_at) {
  Incoming in;
  in.id = *base::random_uuid();
  in.sender = *base::random_uuid();
  in.platform = "macos";
  in.expires_at = expires_at;
  in.payload = continuity::test::sample_payload();
  return in;
}

// A file that can't be opened reads as an empty text, not as an error.
std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary and is closed at the end of the statement, so the text is complete
// before the next line loads it.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Holds a keyring and a host with its own folder, but no Continuity. Tests create that themselves
// once files and keyring are arranged, and create another to see what a restart would read.
struct StateTest : ::testing::Test {
  KeyringScope keyring;
  FakeHost host;
  std::filesystem::path file() { return host.dir.path() / "continuity.json"; }
  // Built from the host's folder, so a vault put there by a test is found by the Continuity made
  // on the same host.
  std::string secret_name() { return continuity_secret_name(host.dir.path()); }
  void put_vault(const Vault& v) { ASSERT_TRUE(app::write_secret(secret_name(), v.serialize())); }
};

TEST_F(StateTest, VaultTextRoundTripsAndItsReaderIsStrict) {
  Vault v = make_vault();
  v.pending_id = "p";
  // The largest 64-bit value must come back exactly; read as a double it would be rounded.
  v.received_sequences = {{"a", 3}, {"b", UINT64_MAX}};
  v.sent_sequence = 9;
  auto back = Vault::deserialize(v.serialize());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, v);
  std::string ok = v.serialize();
  // The text without its outer braces, so a case can put further members in front and close the
  // object again.
  std::string body = ok.substr(1, ok.size() - 2);
  const std::string kCertificate =
      R"({"version":1,"account_id":"a","device_id":"d","signing_key":"s","encryption_key":"e","issued_at":1,"expires_at":2,"owner_signature":"o"})";
  // The smallest vault that carries a certificate, so acceptance depends on the certificate alone.
  auto with_certificate = [](const std::string& cert) {
    return "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":false,\"approved\":false,\"certificate\":" + cert + "}";
  };
  // Unknown members at the top are ignored, but known ones may not repeat or have the wrong type.
  // The certificate is held to more: a ninth member or the array form is refused, although the
  // vault itself may be written as an array.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"extra top member", "{\"zz\":[1,{\"a\":2}]," + body + "}", true},
      {"white space around", " \n" + ok + "\t ", true},
      {"text after", ok + "x", false},
      {"owner twice", "{\"owner\":true," + body + "}", false},
      {"sequence key repeated keeps the last", [&] {
         Vault w = v;
         std::string t = w.serialize();
         auto at = t.find("\"received_sequences\":{");
         // The search text is 22 characters long, so the new pair lands just behind the brace and
         // gives "a":1 followed by "a":3. A repeated key is accepted inside this map, unlike a
         // repeated "owner".
         t.insert(at + 22, "\"a\":1,");
         return t;
       }(), true},
      {"only the required", "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":false,\"approved\":false}", true},
      {"without approved", "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":false}", false},
      {"owner as a text", "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":\"true\",\"approved\":false}", false},
      {"received_sequences null",
       "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":false,\"approved\":false,\"received_sequences\":null}", false},
      {"sent_sequence -1",
       "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":false,\"approved\":false,\"sent_sequence\":-1}", false},
      {"sent_sequence 1.5",
       "{\"identity\":{},\"account_id\":\"a\",\"owner_key\":\"k\",\"owner\":false,\"approved\":false,\"sent_sequence\":1.5}", false},
      {"a certificate", with_certificate(kCertificate), true},
      {"a certificate with a ninth member", with_certificate(kCertificate.substr(0, kCertificate.size() - 1) + ",\"x\":1}"), false},
      {"a certificate without owner_signature", with_certificate(kCertificate.substr(0, kCertificate.find(",\"owner_signature\"")) + "}"), false},
      {"a certificate as an array", with_certificate("[1,\"a\",\"d\",\"s\",\"e\",1,2,\"o\"]"), false},
      {"array of seven", "[{},\"a\",\"k\",true,null,null,false]", true},
      {"array of eleven", "[{},\"a\",\"k\",true,null,null,false,null,{},0,1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Vault::deserialize(c.text).has_value(), c.ok) << c.name;
}

TEST_F(StateTest, SecretNamesDifferPerFolderText) {
  std::string name = secret_name();
  // The prefix "continuity:" takes 11 characters, which leaves 64 for the hash: 11 + 64 = 75.
  EXPECT_EQ(name.size(), 75u);
  EXPECT_TRUE(name.starts_with("continuity:"));
  // Adding "." names the same folder by another text and gives another secret. The path must
  // therefore be spelled alike at each start, or the vault isn't found.
  EXPECT_NE(continuity_secret_name(host.dir.path() / "."), name) << "the path's bytes are hashed as they are";
}

// The file and the vault are separate: a damaged document costs the metadata, but the pairing in
// the keyring survives and loading succeeds.
TEST_F(StateTest, ADocumentThatCannotBeReadIsSetAsideWhileTheVaultLoads) {
  Vault v = make_vault();
  put_vault(v);
  struct Case {
    const char* name;
    std::string text;
    bool set_aside;
  } cases[] = {
      {"16 MiB of valid document", [] {
         // Blanks after the value are valid JSON, so this is a good document of exactly the
         // permitted size.
         std::string t = R"({"profiles":{},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"receipts":{},"outbox":[],"revoked":[]})";
         return t + std::string(kMaxMetadataBytes - t.size(), ' ');
       }(), false},
      {"one byte more", [] {
         // The same document with one more blank; nothing but its length can be the reason for
         // setting it aside.
         std::string t = R"({"profiles":{},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"receipts":{},"outbox":[],"revoked":[]})";
         return t + std::string(kMaxMetadataBytes + 1 - t.size(), ' ');
       }(), true},
      {"no receipts", R"({"profiles":{},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"outbox":[],"revoked":[]})", true},
      {"a repeated member", R"({"profiles":{},"profiles":{},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"receipts":{},"outbox":[],"revoked":[]})", true},
      {"nested too deep", R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", true},
      {"an unknown member", R"({"x":[1],"profiles":{"7":"i"},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"receipts":{},"outbox":[],"revoked":["r"]})", false},
  };
  for (const auto& c : cases) {
    // An empty folder for each case, since a .bad file left by an earlier one would spoil the
    // check that none was made.
    std::filesystem::remove_all(host.dir.path());
    std::filesystem::create_directories(host.dir.path());
    put_vault(v);
    write(file(), c.text);
    Continuity continuity(host);
    auto s = continuity.ensure_state();
    ASSERT_TRUE(s) << c.name << ": " << s.error().to_string();
    EXPECT_TRUE((*s)->vault) << c.name;
    EXPECT_EQ(std::filesystem::exists(host.dir.path() / "continuity.json.bad"), c.set_aside) << c.name;
    if (c.set_aside) {
      // The copy holds the original text unchanged, so nothing of a document that could not be
      // read is lost.
      EXPECT_EQ(read(host.dir.path() / "continuity.json.bad"), c.text) << c.name;
    }
    // A document set aside is said once, in the next status.
    post_continuity_status(continuity, "");
    // The caller passes no message of its own; the notice is added by the status and is used up by
    // it, so the second status is empty again.
    EXPECT_EQ(host.last_status()["message"], c.set_aside ? std::string(kContinuityFileSetAside) : std::string()) << c.name;
    post_continuity_status(continuity, "");
    EXPECT_EQ(host.last_status()["message"], "") << c.name;
  }
  // The unknown member is gone after a save; what it held beside is kept.
  Continuity continuity(host);
  // Works on the file left by the last case, the one with the unknown member "x", so that case has
  // to stay last.
  ASSERT_TRUE(continuity.ensure_state());
  ASSERT_TRUE(continuity.save_state(**continuity.ensure_state()));
  // The whole text is compared, which also fixes the order of the members. The "inbox" the old
  // file lacked is written empty, and with no entry there is no "sealed_inbox".
  EXPECT_EQ(read(file()), R"({"profiles":{"7":"i"},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"inbox":[],"receipts":{},"outbox":[],"revoked":["r"]})");
}

TEST_F(StateTest, InboxIsSealedAnewAtEverySaveAndOpensAlike) {
  put_vault(make_vault());
  Continuity continuity(host);
  // The state has not been loaded yet; the change loads it first, as the sealed inbox below could
  // not be made without the vault.
  ASSERT_TRUE(continuity.change_state([&](ContinuityState& s) -> base::Status {
    // Two sides of the expiry: kNow + 100 is later than the clock and stays, kNow equals it and
    // counts as expired.
    s.metadata.inbox = {make_incoming(kNow + 100), make_incoming(kNow)};
    return {};
  }));
  json first = json::parse(read(file()));
  ASSERT_TRUE((*continuity.ensure_state())->vault);
  // Nothing has changed since the last save, yet the inbox is sealed afresh.
  ASSERT_TRUE(continuity.save_state(**continuity.ensure_state()));
  json second = json::parse(read(file()));
  // The plain list is written empty, so the entries are on disk in sealed form alone.
  EXPECT_EQ(first["inbox"], json::array());
  ASSERT_TRUE(first["sealed_inbox"].is_string());
  EXPECT_NE(first["sealed_inbox"], second["sealed_inbox"]) << "a new nonce at every save";
  const Vault& v = *(*continuity.ensure_state())->vault;
  auto a = open_sealed_inbox(v, first["sealed_inbox"].get<std::string>());
  auto b = open_sealed_inbox(v, second["sealed_inbox"].get<std::string>());
  ASSERT_TRUE(a && b);
  // The two texts differ but hold the same entries, so they can be compared only after opening.
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->size(), 1u) << "the entry that expires at the current second is not sealed";

  // Restored by a fresh load; sealed under another device's key it opens empty and the next save drops it.
  Continuity again(host);
  EXPECT_EQ((*again.ensure_state())->metadata.inbox, *a);
  // Replaces the keyring's vault and leaves the file alone, so the sealed text now belongs to a
  // key this device doesn't have.
  put_vault(make_vault());
  Continuity other(host);
  auto s = other.ensure_state();
  ASSERT_TRUE(s);
  // An inbox that can't be opened is no reason to refuse the load; it just starts empty.
  EXPECT_TRUE((*s)->metadata.inbox.empty());
  ASSERT_TRUE(other.save_state(**s));
  EXPECT_FALSE(json::parse(read(file())).contains("sealed_inbox"));
}

TEST_F(StateTest, TheInboxComesFromTheSealedTextElseFromThePlainOne) {
  Vault v = make_vault();
  // Different expiry times and ids, so the restored entry shows which of the two sources it came
  // from.
  Incoming sealed_entry = make_incoming(kNow + 50), plain_entry = make_incoming(kNow + 60);
  // Two layers to unwrap: sealing may fail, and it may succeed without a text, as it does when
  // there is no vault.
  std::string sealed = **seal_inbox(&v, {sealed_entry}, kNow);
  // The document is put together by hand because a save never leaves an entry in the plain list,
  // and reading such a file still has to work.
  auto doc = [](const Incoming* plain, const std::string* sealed_text) {
    std::string inbox = "[";
    if (plain) append_incoming(inbox, *plain);
    inbox += "]";
    std::string t = R"({"profiles":{},"bindings":{},"tab_ids":{},"aliases":{},"sequence":0,"inbox":)" + inbox;
    if (sealed_text) t += ",\"sealed_inbox\":" + json(*sealed_text).dump();
    return t + R"(,"receipts":{},"outbox":[],"revoked":[]})";
  };
  struct Case {
    const char* name;
    bool vault;
    std::string text;
    std::vector<Incoming> restored;
    bool sealed_after_save;
  } cases[] = {
      {"sealed and plain", true, doc(&plain_entry, &sealed), {sealed_entry}, true},
      {"plain only", true, doc(&plain_entry, nullptr), {plain_entry}, true},
      {"sealed without a vault", false, doc(&plain_entry, &sealed), {}, false},
  };
  for (const auto& c : cases) {
    // A new keychain per case, given to the fixture and to the process alike; otherwise the third
    // case would find the vault stored for the first two.
    keyring.keyring = std::make_shared<quorvel::test::FakeKeychain>();
    app::set_process_keychain(keyring.keyring);
    if (c.vault) put_vault(v);
    write(file(), c.text);
    Continuity continuity(host);
    auto s = continuity.ensure_state();
    ASSERT_TRUE(s) << c.name;
    // Sealed text wins over the plain list, even when it can't be opened: without a vault the
    // result is empty and the plain entry isn't used instead.
    EXPECT_EQ((*s)->metadata.inbox, c.restored) << c.name;
    ASSERT_TRUE(continuity.save_state(**s)) << c.name;
    json saved = json::parse(read(file()));
    EXPECT_EQ(saved["inbox"], json::array()) << c.name;
    // An entry that came from the plain list is sealed by the first save, so the old form
    // disappears from the disk.
    EXPECT_EQ(saved.contains("sealed_inbox"), c.sealed_after_save) << c.name;
  }
}

TEST_F(StateTest, SealedTextsThatCannotBeOpened) {
  Vault v = make_vault();
  auto sealed = seal_inbox(&v, {make_incoming(kNow + 5)}, kNow);
  ASSERT_TRUE(sealed && *sealed);
  std::string good = **sealed;
  // Four kinds of damage: padding at the end, a line break inside, well-formed text that was never
  // sealed, and a text cut by 4 characters, which is 3 bytes. The decoder has to be strict about
  // the first two.
  for (const std::string& bad : {good + "=", good.substr(0, 10) + "\n" + good.substr(10),
                                 base::base64url_encode(std::string(24, 'x')), good.substr(0, good.size() - 4)})
    EXPECT_FALSE(open_sealed_inbox(v, bad));
  Vault keyless = v;
  keyless.identity["keys"]["encryption_secret"] = "";
  EXPECT_FALSE(open_sealed_inbox(keyless, good));
  EXPECT_EQ(seal_inbox(&keyless, {make_incoming(kNow + 5)}, kNow).error().message, kNoContinuityKey);
  // Sealing without a vault is not an error, unlike sealing with a vault that has no usable key:
  // it succeeds and yields no text.
  EXPECT_FALSE(*seal_inbox(nullptr, {make_incoming(kNow + 5)}, kNow)) << "no vault: nothing of the inbox is written";
}

// A save replaces continuity.json first and writes the keyring second. When the second step fails,
// file and memory disagree until a later save.
TEST_F(StateTest, AKeyringFailureAfterTheRenameIsReportedAndRolledBack) {
  put_vault(make_vault());
  Continuity continuity(host);
  // Loading reads the keyring, so it has to be done before the failure is switched on.
  ASSERT_TRUE(continuity.ensure_state());
  std::string before = read(file().string() + "");  // no file yet
  // With 0 no keyring operation succeeds until heal().
  keyring.keyring->fail_from(0);
  auto st = continuity.change_state([](ContinuityState& s) -> base::Status {
    s.metadata.sequence = 5;
    s.vault->sent_sequence = 5;
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(json::parse(read(file()))["sequence"], 5) << "continuity.json already holds the new document";
  // The change is undone in memory although the file has it, so the caller sees either the whole
  // change or none of it.
  EXPECT_EQ((*continuity.ensure_state())->metadata.sequence, 0u) << "memory holds what it held before";
  keyring.keyring->heal();
  // The vault was never replaced, so its counter is still 0 while the file says 5.
  EXPECT_EQ(Vault::deserialize(**app::read_secret(secret_name()))->sent_sequence, 0u);
}

// A write cut off after its staged copy leaves that copy, which a read prefers; the next save of the vault
// as memory holds it must write it again, though it equals what was last written.
TEST_F(StateTest, AVaultWriteCutOffPartWayIsWrittenAgainByTheNextSave) {
  put_vault(make_vault());
  // The number of operations in a vault write isn't known here, so the test tries one cut after
  // another until the write fails and the keyring nevertheless reads the new vault.
  std::size_t cut = 1;
  for (;; ++cut) {
    ASSERT_LT(cut, 64u) << "no cut leaves the staged copy";
    // A new object in each round, so memory starts from what the keyring holds now and not from
    // what an earlier round left.
    Continuity continuity(host);
    ASSERT_TRUE(continuity.ensure_state());
    keyring.keyring->fail_from(cut);
    auto st = continuity.change_state([](ContinuityState& s) -> base::Status {
      s.vault->sent_sequence = 5;
      return {};
    });
    keyring.keyring->heal();
    // Once the cut lies behind the last operation the change succeeds, and the search ends here as
    // a failure.
    ASSERT_FALSE(st);
    // The old vault is still read, so this cut came too early for the staged copy to count; the
    // next round allows one more operation.
    if (Vault::deserialize(**app::read_secret(secret_name()))->sent_sequence != 5) continue;
    // The keyring reads the new vault, memory the old one: an unrelated change saves the old one back.
    ASSERT_TRUE(continuity.change_state([](ContinuityState& s) -> base::Status {
      s.metadata.aliases["d"] = "Laptop";
      return {};
    }));
    // Memory was rolled back to 0, and that value has replaced the 5 which the cut-off write had
    // left readable.
    EXPECT_EQ(Vault::deserialize(**app::read_secret(secret_name()))->sent_sequence, 0u);
    return;
  }
}

TEST_F(StateTest, SavesThatLeaveTheVaultAsItWasCostNoKeyringWrite) {
  put_vault(make_vault());
  Continuity continuity(host);
  ASSERT_TRUE(continuity.ensure_state());
  // Counted after loading, since that step uses the keyring as well.
  std::size_t ops = keyring.keyring->operations();
  ASSERT_TRUE(continuity.change_state([](ContinuityState& s) -> base::Status {
    s.metadata.aliases["d"] = "Laptop";
    s.metadata.outbox.clear();
    return {};
  }));
  // Equal, so the save doesn't even read the keyring. A change to names or the queue therefore
  // works without touching it.
  EXPECT_EQ(keyring.keyring->operations(), ops);
  ASSERT_TRUE(continuity.change_state([](ContinuityState& s) -> base::Status {
    s.vault->sent_sequence = 1;
    return {};
  }));
  EXPECT_GT(keyring.keyring->operations(), ops);
}

// Without a continuity.json there is nothing to restore, so start-up doesn't bother the keyring;
// loading is left to the first call that needs the state.
TEST_F(StateTest, StartUpWithoutTheFileNeverReadsTheKeyringAndKeepsItsTimer) {
  Continuity continuity(host);
  continuity.load_continuity_state();
  EXPECT_EQ(keyring.keyring->operations(), 0u);
  EXPECT_FALSE(continuity.loaded());
  ASSERT_EQ(host.timers.size(), 1u);
  EXPECT_EQ(host.timers[0], std::chrono::seconds(900));
  // Runs the stored action by hand. It arms the next timer even though the state isn't loaded,
  // otherwise upkeep would stop after the first round.
  host.timer_actions[0]();
  EXPECT_EQ(host.timers.size(), 2u) << "the upkeep re-arms itself";
}

TEST_F(StateTest, UpkeepDropsWhatExpiresAtTheCurrentSecond) {
  put_vault(make_vault());
  {
    // Lives only inside this block, so the second Continuity takes everything from the files.
    Continuity continuity(host);
    ASSERT_TRUE(continuity.change_state([&](ContinuityState& s) -> base::Status {
      s.metadata.inbox = {make_incoming(kNow + 10), make_incoming(kNow + 20)};
      // With the clock at kNow + 10, m1 expires exactly then and is dropped, while m2 has one
      // second left and stays. The same line divides the two inbox entries above.
      s.metadata.receipts = {{"m1", kNow + 10}, {"m2", kNow + 11}};
      return {};
    }));
  }
  // Moved after the save, which at kNow would still have kept all four entries.
  host.clock = kNow + 10;
  Continuity continuity(host);
  // The file exists this time, so the state is loaded and cleaned at once instead of after the
  // first 900 seconds.
  continuity.load_continuity_state();
  auto s = continuity.ensure_state();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->metadata.inbox.size(), 1u);
  EXPECT_EQ((*s)->metadata.receipts, (std::map<std::string, uint64_t>{{"m2", kNow + 11}}));
  EXPECT_FALSE(json::parse(read(file()))["receipts"].contains("m1")) << "and saves";
}

// A file that can't be opened differs from one that can't be understood: its content may be good,
// so loading fails and the file stays where it is.
TEST_F(StateTest, ADocumentThatCannotBeOpenedIsLeftAsItIsAndSaid) {
  put_vault(make_vault());
  write(file(), "{}");
  std::filesystem::permissions(file(), std::filesystem::perms::none);
  Continuity continuity(host);
  {
    // Permission bits don't stop a process that runs as root, so the test means something only
    // where they are obeyed.
    quorvel::test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies());
    auto s = continuity.ensure_state();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), "The continuity file could not be opened: Permission denied");
    // The status tries to load the state itself and, as that fails, carries the reason as its
    // message.
    post_continuity_status(continuity, "");
    EXPECT_EQ(host.last_status()["message"], "The continuity file could not be opened: Permission denied");
  }
  // Makes the file readable again, since its content is compared below.
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(host.dir.path() / "continuity.json.bad")) << "nothing is set aside";
  EXPECT_EQ(read(file()), "{}");
}

TEST_F(StateTest, ALockedKeyringLeavesTheStateUnloadedAndTheStatusSaysSo) {
  // A document without its required members would be set aside if it were read, so the missing
  // .bad file below shows that loading stopped at the keyring.
  write(file(), "{}");
  keyring.keyring->fail_from(0);
  Continuity continuity(host);
  // Set by hand to show that the status reports busy as false while the state can't be loaded.
  continuity.busy = true;
  EXPECT_FALSE(continuity.ensure_state());
  post_continuity_status(continuity, "ignored");
  // The whole object is compared: three members and nothing about the pairing, and the caller's
  // message has given way to the keyring's.
  EXPECT_EQ(host.last_status(), (json{{"type", "continuity"}, {"busy", false}, {"message", kCredentialStoreUnavailable}}));
  EXPECT_FALSE(std::filesystem::exists(host.dir.path() / "continuity.json.bad")) << "nothing is set aside";
  keyring.keyring->heal();
  // The failure isn't remembered, so unlocking the keyring is enough and no restart is needed.
  EXPECT_TRUE(continuity.ensure_state()) << "a later entry point reads the keyring again";
}

TEST_F(StateTest, TooLargeADocumentLeavesTheFileAsItWas) {
  Continuity continuity(host);
  ASSERT_TRUE(continuity.change_state([](ContinuityState& s) -> base::Status {
    // A small change first, so there is a file whose content can be compared afterwards.
    s.metadata.aliases["a"] = "b";
    return {};
  }));
  std::string before = read(file());
  auto st = continuity.change_state([](ContinuityState& s) -> base::Status {
    // The value alone is as long as the limit, so with the rest of the document around it the text
    // is too large.
    s.metadata.aliases["big"] = std::string(kMaxMetadataBytes, 'x');
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kStorageFull);
  // The size is checked before anything is written, so a refused save costs nothing that was
  // stored.
  EXPECT_EQ(read(file()), before);
}

TEST_F(StateTest, ErasingEndsTheWorkAndEmptiesInboxAndQueue) {
  put_vault(make_vault());
  Continuity continuity(host);
  ASSERT_TRUE(continuity.change_state([&](ContinuityState& s) -> base::Status {
    s.metadata.inbox = {make_incoming(kNow + 10)};
    s.metadata.aliases["d"] = "kept";
    return {};
  }));
  // Pretends that a send is under way, so the erase has something to end.
  continuity.busy = true;
  uint64_t generation = continuity_generation().load();
  uint64_t check = continuity.page_check;
  ASSERT_TRUE(continuity.erase_continuity_work());
  // Results that still carry the old number no longer match; finish_handoff_send drops such a
  // result. The page check's counter goes up in the same way.
  EXPECT_EQ(continuity_generation().load(), generation + 1);
  EXPECT_EQ(continuity.page_check, check + 1);
  EXPECT_FALSE(continuity.busy);
  json doc = json::parse(read(file()));
  EXPECT_FALSE(doc.contains("sealed_inbox"));
  EXPECT_EQ(doc["outbox"], json::array());
  // Erasing empties inbox and queue but keeps the rest of the document, here a device's name.
  EXPECT_EQ(doc["aliases"]["d"], "kept");
}

TEST_F(StateTest, ErasingAProfileThatNeverUsedContinuityAsksAndWritesNothing) {
  // Any use of the keyring would now fail, so the success below shows that the erase did without
  // it.
  keyring.keyring->fail_from(0);
  Continuity continuity(host);
  uint64_t generation = continuity_generation().load();
  ASSERT_TRUE(continuity.erase_continuity_work());
  // The generation moves on even when there is nothing to erase, so work that is still running is
  // ended in this case too.
  EXPECT_EQ(continuity_generation().load(), generation + 1);
  EXPECT_EQ(keyring.keyring->operations(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(continuity.loaded());
  // With a continuity.json the keyring is needed, and its failure is the erase's.
  write(file(), "{}");
  // Once the file exists, erasing has to load the state first. It fails at the keyring and leaves
  // the file as it was, instead of writing one made without the vault.
  EXPECT_FALSE(continuity.erase_continuity_work());
  EXPECT_EQ(read(file()), "{}");
}

}  // namespace
}  // namespace quorvel::handoff
