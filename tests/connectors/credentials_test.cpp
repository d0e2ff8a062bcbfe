// The credential record as the keyring holds it, and the store's messages, on a keyring fake; one round
// trip through the test session's Secret Service.
#include <map>

#include <gtest/gtest.h>

#include "connectors/credentials.h"

namespace qc = quorvel::connectors;
namespace qb = quorvel::base;
namespace qp = quorvel::platform;

namespace {

// An in-memory keyring that the store under test shares with the test, so a test can plant items,
// arm failures and look at what was written.
class FakeKeychain : public qp::KeychainAccess {
 public:
  // Keyed by service and then account, as the Secret Service items are addressed here; one pair
  // holds at most one value.
  std::map<std::pair<std::string, std::string>, std::string> items;
  // An error set here is returned by every later call of that operation, before items is touched,
  // so a failed call leaves the map as it was.
  std::optional<qb::Error> fail_get, fail_set, fail_remove;

  qb::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    if (fail_get) return std::unexpected(*fail_get);
    auto it = items.find({std::string(service), std::string(account)});
    // A missing item is a success holding an empty optional, not an error. The store's "nothing
    // stored" answer rests on that difference.
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  qb::Status set(std::string_view service, std::string_view account, std::string_view value) override {
    if (fail_set) return std::unexpected(*fail_set);
    items[{std::string(service), std::string(account)}] = std::string(value);
    return {};
  }
  qb::Status remove(std::string_view service, std::string_view account) override {
    if (fail_remove) return std::unexpected(*fail_remove);
    // Erasing an absent key does nothing and still succeeds, which lets clearing an empty store
    // pass.
    items.erase({std::string(service), std::string(account)});
    return {};
  }
};

// Drops the loaded value and keeps only the error, so that load fits the same act signature as
// save and clear in the failure table.
qb::Status load_status(const qc::KeychainStore& s) {
  auto r = s.load();
  if (!r) return std::unexpected(r.error());
  return {};
}

// The store tells this text from other keyring errors: it becomes "Cannot access" for load, save
// and clear alike, while any other text becomes the message of the operation that failed.
const qb::Error kUnavailable(std::string(qp::kKeyringUnavailable), {"the keyring is locked"});

}  // namespace

// client_id is the one member a record cannot do without. Unknown members are skipped but still
// have to parse, so the 100,000 nested arrays under "extra" must end in an ordinary error and not
// exhaust the stack.
TEST(CredentialRecord, ReadsAndRefusesStoredTexts) {
  struct Case {
    const char* label;
    std::string text;
    bool valid;
  } cases[] = {
      {"EmptyObject", "{}", false},
      {"OnlyClientId", R"({"client_id":"c"})", true},
      {"SurroundingWhiteSpace", " \n{\"client_id\":\"c\"}\t ", true},
      {"SecondValue", R"({"client_id":"c"} {})", false},
      {"TrailingText", R"({"client_id":"c"}x)", false},
      {"RepeatedMember", R"({"client_id":"c","client_id":"d"})", false},
      {"TokenWithoutAccessToken", R"({"client_id":"c","token_response":{"token_type":"bearer"}})", false},
      {"TokenWithoutType", R"({"client_id":"c","token_response":{"access_token":"a"}})", false},
      {"WrongScopesType", R"({"client_id":"c","granted_scopes":"a b"})", false},
      {"NegativeTime", R"({"client_id":"c","token_received_at":-1})", false},
      {"UnknownMembersSkipped", R"({"client_id":"c","extra":[1],"issuer":"https://as.example"})", true},
      {"NestedDeep", R"({"client_id":"c","extra":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
  };
  for (const Case& c : cases) {
    auto r = qc::parse_credentials(c.text);
    EXPECT_EQ(r.has_value(), c.valid) << c.label;
    if (!c.valid) {
      // The message is the same for every defect, so only the label tells which row failed.
      EXPECT_EQ(r.error().to_string(), "OAuth credential store failed: Invalid stored OAuth credentials") << c.label;
    }
  }
  // Absent members read as empty values and are not errors.
  auto only_id = qc::parse_credentials(R"({"client_id":"c"})");
  EXPECT_FALSE(only_id->token_response);
  EXPECT_TRUE(only_id->granted_scopes.empty());
  EXPECT_FALSE(only_id->token_received_at);
  EXPECT_FALSE(only_id->issuer);
}

TEST(CredentialRecord, WritesMembersInTheirOrder) {
  qc::ConnectorCredentials without_token{.client_id = "c"};
  // Top-level members are written even when empty, as null or [], unlike the optional members
  // inside the token.
  EXPECT_EQ(qc::serialize_credentials(without_token),
            R"({"client_id":"c","token_response":null,"granted_scopes":[],"token_received_at":null,"issuer":null})");

  // The members come in a different order from the one written, and the type is "Bearer". The text
  // expected below has access_token first and the type in lower case.
  auto token = qc::token_response_from(qb::json::parse(
      R"({"token_type":"Bearer","access_token":"a","id_token":"i","expires_in":5,"refresh_token":"r","scope":"x y"})"));
  ASSERT_TRUE(token);
  qc::ConnectorCredentials full{.client_id = "c", .token_response = *token, .granted_scopes = {"x", "y"},
                                .token_received_at = 1700000000, .issuer = "https://as.example"};
  EXPECT_EQ(qc::serialize_credentials(full),
            R"({"client_id":"c","token_response":{"access_token":"a","token_type":"bearer","expires_in":5,"refresh_token":"r","scope":"x y","id_token":"i"},)"
            R"("granted_scopes":["x","y"],"token_received_at":1700000000,"issuer":"https://as.example"})");
  // Absent optional token members are left out, never written as null.
  auto bare = qc::token_response_from(qb::json::parse(R"({"token_type":"mac","access_token":"a"})"));
  qc::ConnectorCredentials minimal{.client_id = "c", .token_response = *bare};
  // The closing brace right after "mac" is what proves that no optional member follows.
  EXPECT_NE(qc::serialize_credentials(minimal).find(R"("token_response":{"access_token":"a","token_type":"mac"})"),
            std::string::npos);
  // What is written reads back the same.
  auto again = qc::parse_credentials(qc::serialize_credentials(full));
  ASSERT_TRUE(again);
  // Comparing the texts covers all written members at once. A member the writer left out would go
  // unseen here, but the exact text above catches that.
  EXPECT_EQ(qc::serialize_credentials(*again), qc::serialize_credentials(full));
}

TEST(KeychainStore, AddressesOneItemPerNameAndUrlText) {
  auto keychain = std::make_shared<FakeKeychain>();
  qc::KeychainStore a(keychain, "a", "https://x.example/mcp");
  // Differs from a by the final slash only. The URL is used as text and not normalised, so this is
  // another item.
  qc::KeychainStore a_slash(keychain, "a", "https://x.example/mcp/");
  qc::KeychainStore b(keychain, "b", "https://x.example/mcp");
  EXPECT_EQ(a.account(), "a:https://x.example/mcp");
  // The star unwraps the result, leaving the optional: false means that nothing is stored, not
  // that loading failed.
  EXPECT_FALSE(*a.load());
  EXPECT_TRUE(a.clear());  // nothing stored is cleared
  ASSERT_TRUE(a.save({.client_id = "one"}));
  EXPECT_EQ(keychain->items.size(), 1u);
  EXPECT_EQ(keychain->items.begin()->first.first, "app.quorvel.connectors.oauth");
  EXPECT_EQ((*a.load())->client_id, "one");
  // Saving under a must be invisible both to the other URL text and to the other name.
  EXPECT_FALSE(*a_slash.load());
  EXPECT_FALSE(*b.load());
  ASSERT_TRUE(a.clear());
  EXPECT_TRUE(keychain->items.empty());
}

// Each row arms one failure or plants one bad item, runs one store operation, and expects the
// common prefix followed by its own message.
TEST(KeychainStore, FailuresCarryTheirMessages) {
  struct Case {
    const char* label;
    std::function<void(FakeKeychain&)> arrange;
    std::function<qb::Status(const qc::KeychainStore&)> act;
    std::string message;
  } cases[] = {
      {"LockedOnLoad", [](FakeKeychain& k) { k.fail_get = kUnavailable; },
       load_status, "Cannot access OS credential store"},
      {"LockedOnSave", [](FakeKeychain& k) { k.fail_set = kUnavailable; },
       [](const qc::KeychainStore& s) { return s.save({.client_id = "c"}); }, "Cannot access OS credential store"},
      {"LockedOnClear", [](FakeKeychain& k) { k.fail_remove = kUnavailable; },
       [](const qc::KeychainStore& s) { return s.clear(); }, "Cannot access OS credential store"},
      {"ReadFails", [](FakeKeychain& k) { k.fail_get = qb::Error("D-Bus said no"); },
       load_status, "Cannot read OS credential store"},
      {"NotUtf8", [](FakeKeychain& k) { k.items[{"app.quorvel.connectors.oauth", "n:u"}] = "{\"client_id\":\"\xff\"}"; },
       load_status, "Cannot read OS credential store"},
      {"Invalid", [](FakeKeychain& k) { k.items[{"app.quorvel.connectors.oauth", "n:u"}] = "{}"; },
       load_status, "Invalid stored OAuth credentials"},
      {"WriteFails", [](FakeKeychain& k) { k.fail_set = qb::Error("refused"); },
       [](const qc::KeychainStore& s) { return s.save({.client_id = "c"}); }, "Cannot save OS credentials"},
      {"DeleteFails", [](FakeKeychain& k) { k.fail_remove = qb::Error("refused"); },
       [](const qc::KeychainStore& s) { return s.clear(); }, "Cannot clear OS credentials"},
  };
  for (const Case& c : cases) {
    auto keychain = std::make_shared<FakeKeychain>();
    c.arrange(*keychain);
    // The name "n" and URL "u" make the account "n:u", the key under which the NotUtf8 and Invalid
    // rows plant their items.
    qc::KeychainStore store(keychain, "n", "u");
    // Taken after arrange, so the planted item is part of what must survive the call.
    auto before = keychain->items;
    auto r = c.act(store);
    // Stops here if the call succeeded, since reading the error of a successful result is
    // undefined.
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().to_string(), "OAuth credential store failed: " + c.message) << c.label;
    EXPECT_EQ(keychain->items, before) << c.label;  // an invalid item is reported, never repaired
  }
}

// Needs a Secret Service running in the test session; the other store tests use the fake.
TEST(KeychainStore, RoundTripThroughTheSecretService) {
  qc::KeychainStore store(qp::secret_service_keychain(), "roundtrip", "https://x.example/mcp");
  qc::ConnectorCredentials c{.client_id = "https://client.example/id", .granted_scopes = {"a"}, .issuer = "https://as.example"};
  ASSERT_TRUE(store.save(c)) << store.save(c).error().to_string();
  auto loaded = store.load();
  // Two layers are checked, that loading worked and that an item was found, because the next line
  // dereferences both.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(qc::serialize_credentials(**loaded), qc::serialize_credentials(c));
  // Also removes the item from the session's keyring, so a passing run leaves nothing behind.
  ASSERT_TRUE(store.clear());
  EXPECT_FALSE(*store.load());
}
