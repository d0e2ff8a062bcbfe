// The release of a connection's sessions at exit: a last task cleanup of the whole tree, one line on
// standard error per session whose cleanup still failed, and "session.disconnect" at every window a
// session was connected to, so that no browser keeps an agent session nobody will end.
#pragma once

#include <memory>

#include "mcp/session.h"

namespace quorvel::mcp {

// Releases `root` and its chat targets (in byte order of their targets). Every call is bounded by one
// second, and a window that did not answer in time is sent nothing more during this exit.
void disconnect_sessions(std::unique_ptr<McpSession> root);

}  // namespace quorvel::mcp
