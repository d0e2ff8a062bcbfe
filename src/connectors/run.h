// The "connect" sub-command: reads its command line, loads the registry and runs one operation on one
// connector (list, tools, login, disconnect, call), printing at most one pretty JSON value.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "connectors/registry.h"

namespace quorvel::connectors {

inline constexpr std::string_view kUsage =
    "Use list, tools <name>, login <name>, disconnect <name>, or call <name> <tool> <json>";

// The arguments after "connect".
base::Status run(std::span<const std::string> args);

// One operation on a registered connector; `words` are the positional words after its name.
base::Status run_connector_operation(const std::string& operation, const std::string& name, const Connector& connector,
                                     std::span<const std::string> words, std::span<const std::string> approvals);

}  // namespace quorvel::connectors
