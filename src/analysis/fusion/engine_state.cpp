/*
 * Writes the state of a verdict engine as JSON, with the full answer nested inside when the engine
 * is ready, and tells whether a model tag is one of the built-in ones by exact comparison.
 */
#include "analysis/fusion/engine_state.h"

#include "analysis/report/report_json.h"

namespace quorvel::analysis {

using base::json;

static json result_json(const ClaudeResult& r) {
  json o = json::object();
  o["builder"] = r.builder;
  o["evidence"] = r.evidence;
  o["model"] = r.model;
  o["probability"] = json_number(r.probability);
  o["summary"] = r.summary;
  o["verdict"] = r.verdict;
  // The key is omitted when the engine gave no content judgement, so readers must test for its
  // presence instead of expecting null.
  if (r.ai_content) {
    json a = json::object();
    a["evidence"] = r.ai_content->evidence;
    a["probability"] = json_number(r.ai_content->probability);
    o["ai_content"] = std::move(a);
  }
  return o;
}

bool is_builtin_model_tag(std::string_view model) {
  for (std::string_view tag : kBuiltInModelTags)
    if (model == tag) return true;
  return false;
}

json local_check_json(const EngineState& state) {
  json o = json::object();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, EngineOff>) {
          o["state"] = "off";
        } else if constexpr (std::is_same_v<S, EnginePending>) {
          o["state"] = "pending";
        } else if constexpr (std::is_same_v<S, EngineNoKey>) {
          o["state"] = "no_key";
        } else if constexpr (std::is_same_v<S, EngineReady>) {
          o["state"] = "ready";
          o["result"] = result_json(s.result);
        } else if constexpr (std::is_same_v<S, EngineError>) {
          o["state"] = "error";
          o["message"] = s.message;
        } else {
          // This last branch takes whatever alternative is not named above, today only
          // EngineSkipped. A new alternative without a reason member fails to compile here and
          // needs its own branch.
          o["state"] = "skipped";
          o["reason"] = s.reason;
        }
      },
      state);
  return o;
}

}  // namespace quorvel::analysis
