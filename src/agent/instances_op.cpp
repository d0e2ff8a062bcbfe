/*
 * Keeps the process-wide handler in a function-local static, built on first use; while it is
 * empty, a run answers nullopt.
 */
#include "agent/instances_op.h"

namespace quorvel::agent {
namespace {
InstancesOp& slot() {
  static InstancesOp op;
  return op;
}
}  // namespace

void set_instances_op(InstancesOp op) { slot() = std::move(op); }

std::optional<std::expected<base::json, std::string>> run_instances_op(const base::json& request) {
  if (!slot()) return std::nullopt;
  return slot()(request);
}

}  // namespace quorvel::agent
