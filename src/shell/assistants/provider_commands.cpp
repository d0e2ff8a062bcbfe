/*
 * Registers one handler for each of the two provider namespaces; both pass the context and the
 * command on unchanged, so installing again only replaces them.
 */
#include "shell/assistants/provider_commands.h"

#include "shell/assistants/claude_commands.h"
#include "shell/assistants/openai_commands.h"

namespace quorvel::shell {

void install_provider_commands(BrowserContext& ctx) {
  ctx.handlers.namespaces["openai"] = [](BrowserContext& c, base::json& command) { handle_openai_command(c, command); };
  ctx.handlers.namespaces["claude"] = [](BrowserContext& c, base::json& command) { handle_claude_command(c, command); };
}

}  // namespace quorvel::shell
