/*
 * Ends a tree of sessions: each one has its tabs and instances cleaned up, leftovers reported on
 * stderr and its browser told to disconnect, before its chats go through the same steps. Failures
 * do not stop the walk.
 */
#include "mcp/disconnect.h"

#include <cstdio>

#include "app/http_client.h"
#include "mcp/cleanup.h"
#include "mcp/control_client.h"

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::chrono::seconds kDisconnectLimit{1};

void release(McpSession& session, ExitMemory& exit) {
  json result = cleanup_task_everywhere(session, {}, kReleaseCleanupLimit, std::nullopt, &exit);
  if (!result["failed"].empty()) {
    const std::string line = "Quorvel session cleanup incomplete: " + base::dump_compact(result) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (session.endpoint && !exit.timed_out.contains(session.endpoint->url)) {
    BrowserEndpoint quick = *session.endpoint;
    quick.client = app::outbound_http_agent(app::Purpose::LocalControl, kDisconnectLimit);
    auto answer = call_control_api(quick, "session.disconnect", json{{"connection", session.identity.connection}});
    if (!answer && answer.error().timed_out) exit.timed_out.insert(quick.url);
  }
  // The cleanup above already covered these chats. Releasing each one tries again what is still
  // registered and sends that chat's own disconnect.
  auto chats = std::move(session.chat_targets);
  session.chat_targets.clear();
  for (auto& [text, chat] : chats) release(*chat, exit);
}

}  // namespace

void disconnect_sessions(std::unique_ptr<McpSession> root) {
  if (!root) return;
  ExitMemory exit;
  release(*root, exit);
}

}  // namespace quorvel::mcp
