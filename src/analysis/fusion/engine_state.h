// The result of an AI site check and the state of one verdict engine for a page.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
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

// The browser's own small models: their answers are shown but never gate, judge content, are remembered or
// move a fused verdict.
inline constexpr std::array<std::string_view, 2> kBuiltInModelTags = {"quorvel-qwen:0.8b", "quorvel-lfm:350m"};
bool is_builtin_model_tag(std::string_view model);

// {"state": ...} with at most one more key ("reason", "result" or "message").
base::json local_check_json(const EngineState& state);

}  // namespace quorvel::analysis
