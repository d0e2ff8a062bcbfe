#include "connectors/approvals.h"

namespace quorvel::connectors {

base::Status require_approval(std::span<const std::string> approvals, std::string_view connector, std::string_view action) {
  std::string wanted = std::string(connector) + ":" + std::string(action);
  for (const std::string& a : approvals)
    if (a == wanted) return {};
  return base::fail("Approval required: --approve " + wanted);
}

}  // namespace quorvel::connectors
