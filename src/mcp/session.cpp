/*
 * Creates the root session and keeps its record of the client up to date. The identity starts from
 * the environment or from random bytes; the client's name, once known, refines the provider and
 * the controller record. A session id, when present, fixes the provider against such later names.
 * The file also computes how much of a request's deadline is left.
 */
#include "mcp/session.h"

#include <cstdio>
#include <cstdlib>

#include "base/env.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::mcp {
namespace {

constexpr std::size_t kMaxThreadIdBytes = 160;
constexpr std::size_t kMaxClientChars = 120;
constexpr std::string_view kCodexThreadLinkPrefix = "codex://threads/";

// An unset, empty, overlong or badly encoded value counts as no thread, and the session then
// starts as a plain MCP client. The length limit is in bytes.
std::optional<std::string> codex_thread_id() {
  auto id = base::env_var_with_legacy_prefixes("CODEX_THREAD_ID");
  if (!id || id->empty() || id->size() > kMaxThreadIdBytes || !base::is_valid_utf8(*id)) return std::nullopt;
  return id;
}

// The client's name as the controller stores it: trimmed of white space, at most 120 characters.
std::string client_name_form(std::string_view name) {
  return std::string(text::first_chars(text::trim_white_space(name), kMaxClientChars));
}

}  // namespace

std::optional<std::string> codex_thread_link(std::string_view session_id) {
  std::string link = std::string(kCodexThreadLinkPrefix) + std::string(session_id);
  if (!agent::is_https_session_link(link)) return std::nullopt;
  return link;
}

// A deadline of 180000 ms with 2500 ms spent leaves 177500; once the time is used up the result is
// 0.
std::chrono::milliseconds RequestContext::time_left() const {
  const auto now = Clock::now();
  const auto spent = now > arrival ? std::chrono::duration_cast<std::chrono::milliseconds>(now - arrival)
                                   : std::chrono::milliseconds(0);
  return spent >= deadline ? std::chrono::milliseconds(0) : deadline - spent;
}

std::unique_ptr<McpSession> new_session_identity(const std::vector<std::string>& launch_options) {
  auto bytes = base::random_bytes(12);
  if (!bytes) {
    std::fputs("error: no system randomness for the session identity randomness\n", stderr);
    std::abort();
  }
  auto session = std::make_unique<McpSession>();
  session->launch_options = launch_options;
  agent::Identity& id = session->identity;
  // The 12 random bytes become 24 hexadecimal digits.
  id.connection = base::hex_encode(*bytes);
  if (auto thread = codex_thread_id()) {
    id.provider = "Codex";
    id.session_id = *thread;
    id.title = "Session " + std::string(text::first_chars(*thread, 8));
    id.url = codex_thread_link(*thread);
  } else {
    id.provider = "MCP client";
    id.title = "Connection " + id.connection.substr(0, 8);
  }
  session->task_connection = id.connection;
  session->controller = base::json{{"client", "MCP client"}, {"transport", "MCP"}};
  return session;
}

// An empty name changes nothing. The test for "codex" comes first, so a name holding both words
// gives Codex; a name with neither becomes the provider itself, cut at a character boundary.
void detect_client_kind(McpSession& session, std::string_view name) {
  std::string client = client_name_form(name);
  if (client.empty()) return;
  if (!session.controller.is_object()) session.controller = base::json::object();
  session.controller["client"] = client;
  if (session.identity.session_id) return;
  const std::string lower = base::ascii_lower(client);
  if (lower.find("codex") != std::string::npos) {
    session.identity.provider = "Codex";
  } else if (lower.find("claude") != std::string::npos) {
    session.identity.provider = "Claude";
  } else {
    session.identity.provider = client.substr(0, text::floor_char_boundary(client, agent::kMaxProviderBytes));
  }
}

void record_client_usage(McpSession& session, std::string_view name) {
  if (!session.controller_client_fixed) {
    const std::string form = client_name_form(name);
    auto client = session.controller.find("client");
    // Compares the trimmed and shortened form, so a name that differs only in outer white space
    // keeps its usage.
    const bool same = client != session.controller.end() && client->is_string() && client->get<std::string>() == form;
    if (!same) {
      if (session.controller.is_object()) session.controller.erase("usage");
      detect_client_kind(session, name);
    }
  }
  // Runs even when this session's client is fixed, because each chat target has its own flag.
  for (auto& [target, chat] : session.chat_targets) record_client_usage(*chat, name);
}

}  // namespace quorvel::mcp
