// The result of an AI site check and the state of one verdict engine for a page.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"

namespace quorvel::analysis {

struct AiContentPart {
  double probability = 0;
  std::vector<std::string> evidence;
};

// What a cloud or local AI site check answered about a page.
struct ClaudeResult {
  double probability = 0;  // that the site is AI-made, 0..1
  std::string verdict;
  std::string builder;
  std::string summary;
  std::vector<std::string> evidence;
  std::string model;
  std::optional<AiContentPart> ai_content;
};

struct EngineOff {};
struct EnginePending {};
struct EngineNoKey {};
struct EngineReady {
  ClaudeResult result;
};
struct EngineError {
  std::string message;
};
struct EngineSkipped {
  std::string reason;
};

using EngineState = std::variant<EngineOff, EnginePending, EngineNoKey, EngineReady, EngineError, EngineSkipped>;

// {"state": ...} with at most one more key ("reason", "result" or "message").
base::json local_check_json(const EngineState& state);

}  // namespace quorvel::analysis
