#include "shell/assistants/claude_commands.h"

#include <chrono>
#include <cstdio>

#include "app/http_client.h"
#include "app/net_policy.h"
#include "app/secrets.h"
#include "base/strings.h"
#include "base/thread.h"
#include "chrome/helpers.h"
#include "shell/core/chrome_queue.h"

namespace quorvel::shell {
namespace {

constexpr std::size_t kMinKeyBytes = 8;
constexpr std::size_t kMaxKeyBytes = 512;
constexpr auto kKeyTestTimeout = std::chrono::seconds(15);

void invalid() { std::fprintf(stderr, "ignored claude command: invalid\n"); }

struct ConnectCommand {
  std::string key;
  bool has_req = false;
  uint32_t req = 0;
};

std::optional<ConnectCommand> decode_connect(const base::json& command) {
  auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string() || *cmd != "claude.connect") return std::nullopt;
  auto key = command.find("key");
  if (key == command.end() || !key->is_string()) return std::nullopt;
  ConnectCommand out{key->get<std::string>()};
  auto req = command.find("req");
  if (req != command.end() && !req->is_null()) {
    if (!req->is_number_integer() || (req->is_number_unsigned() ? req->get<uint64_t>() > UINT32_MAX
                                                                 : req->get<int64_t>() < 0))
      return std::nullopt;
    out.has_req = true;
    out.req = static_cast<uint32_t>(req->get<uint64_t>());
  }
  return out;
}

}  // namespace

bool claude_key_form_ok(std::string_view key) {
  if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes || !key.starts_with(kClaudeKeyPrefix)) return false;
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

base::json provider_kind_names() {
  return {{"vararero", nullptr}, {"openrouter", nullptr}, {"anthropic", nullptr}, {"openai", nullptr}};
}

base::json claude_connect_reply(std::string_view status, bool saved, const std::string* error, bool has_request,
                                uint32_t request) {
  base::json msg = {{"type", "claude.connect"}, {"status", status}, {"saved", saved}, {"keys", provider_kind_names()}};
  if (error) msg["error"] = *error;
  return chrome::with_request_id(has_request, request, std::move(msg));
}

std::string_view claude_status_for_http(long status) {
  if ((status >= 200 && status <= 299) || status == 429) return "ok";
  if (status == 401 || status == 403) return "rejected";
  return "unreachable";
}

std::string check_claude_api_key(const std::string& key, std::string_view models_address) {
  app::HttpClient client(app::Purpose::Claude, kKeyTestTimeout);
  auto request = client.checked_request("GET", models_address);
  if (!request) return request.error().local_only ? "local_only" : "unreachable";
  request->header("x-api-key", key).header("anthropic-version", "2023-06-01").max_response_bytes(1 << 20);
  auto response = request->send();
  if (!response) return "unreachable";
  return std::string(claude_status_for_http(response->status));
}

void finish_claude_connect(BrowserContext& ctx, const std::string& key, std::string_view status, bool has_request,
                           uint32_t request) {
  if (status == "rejected") return post_to_chrome(ctx, claude_connect_reply(status, false, nullptr, has_request, request));
  auto keychain = app::process_keychain();
  base::Status saved = keychain ? app::set_provider_key(*keychain, app::ProviderKind::Anthropic, key)
                                : base::fail("no secret store");
  if (!saved) {
    std::string error = "Could not save the key: " + app::redact_key_like_tokens(saved.error().to_string());
    return post_to_chrome(ctx, claude_connect_reply(status, false, &error, has_request, request));
  }
  post_to_chrome(ctx, base::json{{"type", "keys"}, {"keys", provider_kind_names()}, {"saved", "anthropic"}});
  post_to_chrome(ctx, claude_connect_reply(status, true, nullptr, has_request, request));
}

void handle_claude_command(BrowserContext& ctx, const base::json& command, std::string_view models_address) {
  auto decoded = decode_connect(command);
  if (!decoded) return invalid();
  std::string key(base::trim_ascii_isspace(decoded->key));
  if (!claude_key_form_ok(key))
    return post_to_chrome(ctx, claude_connect_reply("malformed", false, nullptr, decoded->has_req, decoded->req));
  if (app::local_only()) return finish_claude_connect(ctx, key, "local_only", decoded->has_req, decoded->req);
  EventProxy proxy = ctx.inst->event_proxy;
  bool has_req = decoded->has_req;
  uint32_t req = decoded->req;
  std::string address(models_address);
  base::spawn_named_thread("quorvel-claude-key", [proxy, key = std::move(key), has_req, req, address]() mutable {
    std::string status = check_claude_api_key(key, address);
    post_task_to_main(proxy, [key = std::move(key), status, has_req, req](store::ContextRef c) {
      finish_claude_connect(c.get(), key, status, has_req, req);
    });
  }).detach();
}

}  // namespace quorvel::shell
