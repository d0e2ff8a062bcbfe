// The approvals of one connect command line: "{connector}:{action}" texts, matched whole and byte for byte.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::connectors {

// Succeeds when `approvals` holds "{connector}:{action}"; otherwise
// "Approval required: --approve {connector}:{action}".
base::Status require_approval(std::span<const std::string> approvals, std::string_view connector, std::string_view action);

}  // namespace quorvel::connectors
