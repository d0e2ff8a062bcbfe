// The "openai." and "claude." commands: model names, the environment lock, the key form, and a key test
// that never reaches the network.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/net_policy.h"
#include "app/secrets.h"
#include "base/channel.h"
#include "platform/keychain.h"
#include "shell/assistants/claude_commands.h"
#include "shell/assistants/openai_commands.h"
#include "shell/assistants/provider_commands.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/routing.h"
#include "test_support/http_server.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

std::vector<base::json> take_messages(BrowserContext& ctx) {
  auto lists = ctx.chrome_queue.borrow();
  std::vector<base::json> out;
  for (auto& text : lists->main) out.push_back(base::json::parse(text));
  lists->main.clear();
  return out;
}

std::string run(BrowserContext& ctx, const std::string& body) {
  testing::internal::CaptureStderr();
  dispatch_ui_message(ctx, body);
  return testing::internal::GetCapturedStderr();
}

struct EnvGuard {
  explicit EnvGuard(const char* value) {
    unsetenv("TOLVINA_OPENAI_MODEL");
    unsetenv("PLONIX_OPENAI_MODEL");
    if (value) setenv("QUORVEL_OPENAI_MODEL", value, 1);
    else unsetenv("QUORVEL_OPENAI_MODEL");
  }
  ~EnvGuard() { unsetenv("QUORVEL_OPENAI_MODEL"); }
};

TEST(OpenAiCommands, SlugRule) {
  struct Case {
    std::string slug;
    bool valid;
  } cases[] = {
      {"gpt-4.1-mini", true},  {"a:b_c", true},        {std::string(128, 'x'), true}, {std::string(129, 'x'), false},
      {"", false},             {"has space", false},   {"a/b", false},                {"mod\xC3\xA8le", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_model_slug(c.slug), c.valid) << c.slug;
}

TEST(OpenAiCommands, EnvironmentLockTable) {
  struct Case {
    const char* env;
    std::optional<std::string> setting;
    base::json selected;
    bool locked;
  } cases[] = {
      {"  env-model  ", "stored", "env-model", true},
      {"org/model", "stored", "stored", false},
      {nullptr, std::string(129, 'y'), nullptr, false},  // an invalid stored value counts as absent
      {"\xFF", std::nullopt, nullptr, false},
      {nullptr, " stored", nullptr, false},  // the stored value is not trimmed
  };
  for (const auto& c : cases) {
    EnvGuard env(c.env);
    BrowserContext ctx;
    ctx.inst->app_state.settings.openai_model = c.setting;
    install_provider_commands(ctx);
    EXPECT_EQ(run(ctx, R"({"cmd":"openai.models","req":7})"), "");
    auto msgs = take_messages(ctx);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], (base::json{{"type", "openai.models"}, {"models", base::json::array()}, {"selected", c.selected},
                                   {"default", nullptr}, {"locked", c.locked}, {"error", "no_key"}, {"req", 7}}))
        << (c.env ? c.env : "(unset)");
  }
  EnvGuard legacy(nullptr);
  setenv("TOLVINA_OPENAI_MODEL", "legacy-model", 1);
  BrowserContext ctx;
  install_provider_commands(ctx);
  run(ctx, R"({"cmd":"openai.models"})");
  auto msgs = take_messages(ctx);
  unsetenv("TOLVINA_OPENAI_MODEL");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["selected"], "legacy-model");
  EXPECT_EQ(msgs[0]["req"], nullptr);
}

TEST(OpenAiCommands, SetModelAndRefusals) {
  EnvGuard env(nullptr);
  BrowserContext ctx;
  install_provider_commands(ctx);
  EXPECT_EQ(run(ctx, R"({"cmd":"openai.set_model","slug":"  model-a  "})"), "");
  EXPECT_EQ(ctx.inst->app_state.settings.openai_model, "model-a");
  auto msgs = take_messages(ctx);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["type"], "settings");

  std::string max(128, 'm');
  run(ctx, R"({"cmd":"openai.set_model","slug":")" + max + "\"}");
  EXPECT_EQ(ctx.inst->app_state.settings.openai_model, max);
  take_messages(ctx);
  EXPECT_EQ(run(ctx, R"({"cmd":"openai.set_model","slug":")" + max + "m\"}"), "ignored openai.set_model: invalid slug\n");
  EXPECT_EQ(ctx.inst->app_state.settings.openai_model, max);
  EXPECT_TRUE(take_messages(ctx).empty());

  EXPECT_EQ(run(ctx, R"({"cmd":"openai.set_model","slug":"   "})"), "");
  EXPECT_FALSE(ctx.inst->app_state.settings.openai_model);
  EXPECT_EQ(take_messages(ctx).size(), 1u) << "clearing still posts the settings";

  for (const char* bad : {R"({"cmd":"openai.models","req":"7"})", R"({"cmd":"openai.models","req":-1})",
                          R"({"cmd":"openai.models","req":4294967296})", R"({"cmd":"openai.set_model"})",
                          R"({"cmd":"openai.set_model","slug":5})", R"({"cmd":"openai.list"})"}) {
    EXPECT_EQ(run(ctx, bad), "ignored openai command: invalid\n") << bad;
  }
  EXPECT_TRUE(take_messages(ctx).empty());
}

TEST(ClaudeCommands, KeyFormTable) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"sk-ant-", false},                              // the prefix alone, 7 bytes
      {"sk-ant-x", true},                              // 8 bytes
      {"sk-ant-" + std::string(505, 'a'), true},       // 512 bytes
      {"sk-ant-" + std::string(506, 'a'), false},      // 513 bytes
      {"sk-ant-ab cd", false},
      {"sk-ant-ab\xC3\xA9", false},
      {"sk-ant-ab\x7F", false},
      {"sk-xyz-abcdef", false},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_key_form_ok(c.key), c.ok) << c.key.size();
  EXPECT_EQ(claude_status_for_http(200), "ok");
  EXPECT_EQ(claude_status_for_http(299), "ok");
  EXPECT_EQ(claude_status_for_http(429), "ok");
  EXPECT_EQ(claude_status_for_http(401), "rejected");
  EXPECT_EQ(claude_status_for_http(403), "rejected");
  EXPECT_EQ(claude_status_for_http(300), "unreachable");
  EXPECT_EQ(claude_status_for_http(500), "unreachable");
}

// A context whose proxy feeds a channel the test drains, as the main loop would.
struct LoopFixture {
  BrowserContext ctx;
  base::Receiver<BrowserEvent> events;
  LoopFixture() {
    auto [tx, rx] = base::make_channel<BrowserEvent>();
    events = std::move(rx);
    ctx.inst->event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  }
  bool run_one(std::chrono::milliseconds timeout = 10s) {
    auto e = events.recv_for(timeout);
    if (!e) return false;
    route_user_event(ctx, std::move(*e));
    return true;
  }
};

TEST(ClaudeCommands, AnswersWithoutAnyRequestLeaving) {
  test::HttpServer server;
  server.set_fallback([](const test::HttpRequest&) { return test::HttpResponse::json("{}"); });
  const std::string key = "sk-ant-secret-value-123";
  for (bool local_only : {true, false}) {
    app::set_local_only(local_only);
    LoopFixture f;
    testing::internal::CaptureStderr();
    handle_claude_command(f.ctx, {{"cmd", "claude.connect"}, {"key", "  " + key + "\n"}, {"req", 3}},
                          server.url("/v1/models"));
    if (!local_only) {
      ASSERT_TRUE(f.run_one());  // the worker's outcome
    }
    std::string err = testing::internal::GetCapturedStderr();
    auto msgs = take_messages(f.ctx);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["type"], "claude.connect");
    EXPECT_EQ(msgs[0]["status"], local_only ? "local_only" : "unreachable");
    EXPECT_EQ(msgs[0]["saved"], false);
    EXPECT_EQ(msgs[0]["req"], 3);
    EXPECT_EQ(msgs[0]["keys"], provider_kind_names());
    ASSERT_TRUE(msgs[0].contains("error"));
    EXPECT_TRUE(msgs[0]["error"].get<std::string>().starts_with("Could not save the key: "));
    EXPECT_EQ(msgs[0].dump().find("secret-value"), std::string::npos);
    EXPECT_EQ(err.find("secret-value"), std::string::npos);
  }
  app::set_local_only(false);
  EXPECT_EQ(server.request_count(), 0u);
}

// The key-save step as the keyring meets it: a rejected key is never offered to it; a key it takes (the
// empty one, which removes the stored keys) is announced in "keys" before the answer.
TEST(ClaudeCommands, KeySaveStep) {
  struct CountingKeyring : platform::KeychainAccess {
    int removed = 0, other = 0;
    base::Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
      return ++other, std::nullopt;
    }
    base::Status set(std::string_view, std::string_view, std::string_view) override { return ++other, base::Status{}; }
    base::Status remove(std::string_view, std::string_view) override { return ++removed, base::Status{}; }
  };
  auto keyring = std::make_shared<CountingKeyring>();
  app::set_process_keychain(keyring);
  BrowserContext ctx;
  finish_claude_connect(ctx, "sk-ant-refused-key", "rejected", true, 5);
  auto rejected = take_messages(ctx);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0], (base::json{{"type", "claude.connect"}, {"status", "rejected"}, {"saved", false},
                                     {"keys", provider_kind_names()}, {"req", 5}}));
  EXPECT_EQ(keyring->removed + keyring->other, 0);

  finish_claude_connect(ctx, "", "ok", false, 0);
  auto saved = take_messages(ctx);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], (base::json{{"type", "keys"}, {"keys", provider_kind_names()}, {"saved", "anthropic"}}));
  EXPECT_EQ(saved[1], (base::json{{"type", "claude.connect"}, {"status", "ok"}, {"saved", true},
                                  {"keys", provider_kind_names()}, {"req", nullptr}}));
  EXPECT_GT(keyring->removed, 0);
  app::set_process_keychain(nullptr);
}

TEST(ClaudeCommands, MalformedAndInvalid) {
  BrowserContext ctx;
  install_provider_commands(ctx);
  EXPECT_EQ(run(ctx, R"({"cmd":"claude.connect","key":"sk-ant-"})"), "");
  auto msgs = take_messages(ctx);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], (base::json{{"type", "claude.connect"}, {"status", "malformed"}, {"saved", false},
                                 {"keys", provider_kind_names()}, {"req", nullptr}}));
  for (const char* bad : {R"({"cmd":"claude.disconnect"})", R"({"cmd":"claude.connect"})",
                          R"({"cmd":"claude.connect","key":7})", R"({"cmd":"claude.connect","key":"x","req":"1"})"}) {
    EXPECT_EQ(run(ctx, bad), "ignored claude command: invalid\n") << bad;
  }
  EXPECT_TRUE(take_messages(ctx).empty());
}

}  // namespace
}  // namespace quorvel::shell
