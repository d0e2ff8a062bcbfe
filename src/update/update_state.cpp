#include "update/update_state.h"

namespace quorvel::update {

std::string_view state_name(const UpdateState& state) {
  struct Names {
    std::string_view operator()(const Idle&) const { return "idle"; }
    std::string_view operator()(const Checking&) const { return "checking"; }
    std::string_view operator()(const UpToDate&) const { return "up_to_date"; }
    std::string_view operator()(const Ready&) const { return "ready"; }
    std::string_view operator()(const Installing&) const { return "installing"; }
    std::string_view operator()(const Failed&) const { return "failed"; }
  };
  return std::visit(Names{}, state);
}

base::json status_message(const UpdateState& state, const StatusFacts& facts) {
  base::json m = base::json::object();
  m["type"] = "update.status";
  m["supported"] = facts.supported;
  m["version"] = std::string(facts.version);
  m["auto"] = facts.auto_update;
  m["local_only"] = facts.local_only;
  m["state"] = std::string(state_name(state));
  const auto* ready = std::get_if<Ready>(&state);
  m["available"] = ready ? base::json(ready->version) : base::json(nullptr);
  const auto* failed = std::get_if<Failed>(&state);
  m["message"] = failed ? base::json(failed->message) : base::json(nullptr);
  m["checked_ms"] = facts.checked_ms;
  return m;
}

}  // namespace quorvel::update
