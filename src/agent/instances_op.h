// The operation "instances" belongs to the browser's instances table, which lives in the shell: the shell
// installs its handler here once, and the executor asks it first.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace quorvel::agent {

using InstancesOp = std::function<std::expected<base::json, std::string>(const base::json& request)>;

// Main thread, before the service starts.
void set_instances_op(InstancesOp op);
// The installed handler's answer on the main thread; none when no handler is installed.
std::optional<std::expected<base::json, std::string>> run_instances_op(const base::json& request);

}  // namespace quorvel::agent
