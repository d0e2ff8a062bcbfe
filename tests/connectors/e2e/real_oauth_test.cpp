// The connect command's sign-in against a real authorization server: oidc-provider guarding an SDK MCP
// server (tests/connectors/oauth_peer.mjs), reached through a default-browser handler that follows the
// consent with curl and a cookie jar, with the credentials in the session's gnome-keyring. It locks that
// keyring for a moment, so it runs alone. Skipped when node or the npm test peers are not installed.
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/settings/e2e/keyring_support.h"
#include "base/json.h"
#include "connectors/credentials.h"
#include "connectors/consent_follower.h"
#include "platform/keychain.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
namespace qc = quorvel::connectors;
namespace keyring = quorvel::app::keyring_test;
using quorvel::base::json;

namespace {

const std::filesystem::path kSource = QUORVEL_SOURCE_DIR;
const std::filesystem::path kPeer = kSource / "tests/connectors/oauth_peer.mjs";
const std::string kLoginFirst = "error: Cannot connect; an authenticated server may require `login` first\n";
const std::string kNoAccess = "error: OAuth credential store failed: Cannot access OS credential store\n";
// Generous: a busy machine starts node slowly. Each wait ends on its event long before.
constexpr std::chrono::minutes kPatience{3};

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::ostringstream out;
  for (unsigned char b : digest) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  return out.str();
}

// One run of the peer script: the MCP address and the issuer it printed.
struct Peer {
  explicit Peer(const std::string& mcp_port) : process("/usr/bin/node", {kPeer.string()}, options(mcp_port)) {
    ready = process.wait_for_output("\n", kPatience) && process.out_so_far().starts_with("ready ");
    std::istringstream line(process.out_so_far());
    std::string word;
    line >> word >> mcp_url >> issuer;
  }
  static qt::ProcessOptions options(const std::string& mcp_port) {
    qt::ProcessOptions o;
    o.env["MCP_PORT"] = mcp_port;
    o.keep_stdin_open = true;
    o.timeout = std::chrono::minutes(20);  // it serves the whole test
    return o;
  }
  std::string port() const { return mcp_url.substr(mcp_url.rfind(':') + 1, mcp_url.rfind('/') - mcp_url.rfind(':') - 1); }
  std::string log() const { return process.out_so_far() + process.err_so_far(); }

  qt::ChildProcess process;
  bool ready = false;
  std::string mcp_url, issuer;
};

class RealAuthorizationServer : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUORVEL_IN_TEST_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session";
    if (!std::filesystem::exists("/usr/bin/node") || !std::filesystem::exists(kSource / "node_modules/oidc-provider"))
      GTEST_SKIP() << "node or the npm test peers are not installed";
    qt::install_consent_follower(dir_.path(), options_);
  }
  void TearDown() override {
    if (!url_.empty()) (void)store().clear();
  }

  std::string registry(const std::string& url) {
    url_ = url;
    std::string path = (dir_.path() / "registry.json").string();
    std::ofstream(path) << json{{"connectors", {{"oidc", {{"transport", "http"}, {"url", url}}}}}}.dump();
    return path;
  }
  qc::KeychainStore store() { return qc::KeychainStore(quorvel::platform::secret_service_keychain(), "oidc", url_); }
  std::optional<qc::ConnectorCredentials> stored() {
    auto loaded = store().load();
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return loaded ? *loaded : std::nullopt;
  }
  // The session keyring's items of this connector.
  int items() {
    // secret-tool starts each item it finds with a line "[/N]".
    std::string found = "\n" + keyring::shell("secret-tool search --all service app.quorvel.connectors.oauth account 'oidc:" +
                                              url_ + "' 2>&1");
    int n = 0;
    for (std::size_t at = found.find("\n[/"); at != std::string::npos; at = found.find("\n[/", at + 1)) ++n;
    return n;
  }
  qt::ProcessResult connect(std::vector<std::string> words) {
    std::vector<std::string> args = {"connect", "--config", reg_};
    args.insert(args.end(), words.begin(), words.end());
    return qt::run_process(QUORVEL_CONNECT, args, options_);
  }
  qt::ProcessResult login() { return connect({"--approve", "oidc:login", "login", "oidc"}); }
  qt::ProcessResult tools() { return connect({"--approve", "oidc:connect", "tools", "oidc"}); }
  qt::ProcessResult whoami() {
    return connect({"--approve", "oidc:connect", "--approve", "oidc:tool:whoami", "call", "oidc", "whoami", "{}"});
  }
  qt::TempDir dir_;
  qt::ProcessOptions options_;
  std::string url_, reg_;
};

TEST_F(RealAuthorizationServer, SignInUseRefreshIssuerChangesDisconnectAndALockedKeyring) {
  auto peer = std::make_unique<Peer>("0");
  ASSERT_TRUE(peer->ready) << peer->log();
  reg_ = registry(peer->mcp_url);
  const std::string port = peer->port();

  auto before = tools();
  EXPECT_TRUE(before.exited(1));
  EXPECT_EQ(before.out, "");
  EXPECT_EQ(before.err, kLoginFirst);

  auto signed_in = login();
  ASSERT_TRUE(signed_in.exited(0)) << signed_in.err << peer->log();
  EXPECT_EQ(signed_in.out, "");
  EXPECT_EQ(signed_in.err, "");
  EXPECT_EQ(qt::followed_page(dir_.path()), "Connected to Quorvel. You can close this tab.");
  EXPECT_EQ(items(), 1);
  auto first = stored();
  ASSERT_TRUE(first && first->token_response && first->token_response->refresh_token);
  EXPECT_EQ(first->issuer, peer->issuer);
  EXPECT_NE(peer->log().find("registered " + first->client_id + "\n"), std::string::npos) << peer->log();
  EXPECT_NE(peer->log().find("token authorization_code " + sha256_hex(*first->token_response->refresh_token)),
            std::string::npos);
  EXPECT_EQ(first->granted_scopes, (std::vector<std::string>{"mcp"}));

  // 5-second tokens are inside the refresh margin at once: every use refreshes, and each refresh
  // rotates the refresh token, which the item must hold (the provider refuses a spent one).
  for (int use = 0; use < 2; ++use) {
    SCOPED_TRACE(use);
    auto listed = tools();
    ASSERT_TRUE(listed.exited(0)) << listed.err << peer->log();
    EXPECT_EQ(json::parse(listed.out)[0]["name"], "whoami");
    auto now = stored();
    ASSERT_TRUE(now && now->token_response && now->token_response->refresh_token);
    std::string held = sha256_hex(*now->token_response->refresh_token);
    ASSERT_TRUE(peer->process.wait_for_output("token refresh_token " + held + "\n", kPatience)) << peer->log();
    // The item holds the last one the provider gave out.
    std::string log = peer->process.out_so_far();
    EXPECT_EQ(log.rfind("\ntoken "), log.rfind("\ntoken refresh_token " + held));
    EXPECT_EQ(now->client_id, first->client_id);
    EXPECT_EQ(items(), 1);
  }
  auto called = whoami();
  ASSERT_TRUE(called.exited(0)) << called.err << peer->log();
  EXPECT_EQ(json::parse(called.out)["content"][0]["text"], first->client_id);  // checked at the introspection endpoint
  EXPECT_NE(peer->log().find("introspected"), std::string::npos);

  // A locked keyring: the stored sign-in cannot be reached, and nothing else is tried.
  std::string lock = keyring::shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" 2>&1");
  auto locked_tools = tools();
  auto locked_disconnect = connect({"disconnect", "oidc"});
  ASSERT_TRUE(keyring::unlock_login_keyring(std::getenv("QUORVEL_TEST_KEYRING_PASSWORD")));
  ASSERT_NE(lock.find("collection/login"), std::string::npos) << lock;
  for (const auto* r : {&locked_tools, &locked_disconnect}) {
    EXPECT_TRUE(r->exited(1));
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, kNoAccess);
  }
  EXPECT_EQ(items(), 1);

  // The provider comes back under another issuer: a client id valid anywhere (https) is kept without
  // tokens; a registered one goes with its tokens.
  auto with_https_id = *stored();
  with_https_id.client_id = "https://client.example/quorvel";
  ASSERT_TRUE(store().save(with_https_id));
  std::string old_issuer = peer->issuer;
  peer.reset();
  peer = std::make_unique<Peer>(port);
  ASSERT_TRUE(peer->ready) << peer->log();
  ASSERT_NE(peer->issuer, old_issuer);
  EXPECT_EQ(tools().err, kLoginFirst);
  EXPECT_EQ(qc::serialize_credentials(*stored()),
            R"({"client_id":"https://client.example/quorvel","token_response":null,"granted_scopes":[],"token_received_at":null,"issuer":")" +
                peer->issuer + R"("})");

  ASSERT_TRUE(login().exited(0)) << peer->log();
  auto registered = stored();
  ASSERT_TRUE(registered && registered->token_response);
  EXPECT_NE(registered->client_id, with_https_id.client_id);  // a fresh registration with the new server
  EXPECT_EQ(registered->issuer, peer->issuer);
  EXPECT_TRUE(whoami().exited(0));
  peer.reset();
  peer = std::make_unique<Peer>(port);
  ASSERT_TRUE(peer->ready) << peer->log();
  EXPECT_EQ(tools().err, kLoginFirst);
  EXPECT_FALSE(stored());
  EXPECT_EQ(items(), 0);

  // Signed in again, then forgotten.
  ASSERT_TRUE(login().exited(0)) << peer->log();
  EXPECT_EQ(items(), 1);
  auto gone = connect({"disconnect", "oidc"});
  EXPECT_TRUE(gone.exited(0)) << gone.err;
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(tools().err, kLoginFirst);
}

}  // namespace
