// Page verdicts from a local model: the chat request to a local model server (or the built-in model for
// its tag) and reading the answer into the result record the verdict report uses.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "analysis/fusion/engine_state.h"
#include "base/json.h"

namespace quorvel::localai {

inline constexpr std::string_view kLocalBusy = "Local inference is busy; retry when the current check finishes.";
inline constexpr std::chrono::seconds kAutomaticChatTimeout{35};
inline constexpr std::chrono::seconds kAskedChatTimeout{180};
inline constexpr int kAutomaticPredict = 512;
inline constexpr int kAskedPredict = 1024;

base::json local_verdict_schema();
// The /api/chat body for a page digest (compact JSON text).
base::json local_verdict_request(const std::string& tag, const std::string& digest, bool automatic);

std::expected<analysis::ClaudeResult, std::string> parse_local_verdict(const base::json& reply, const std::string& tag);

// Asks the model named by `tag` about the page digest (the compact JSON of the analysis contract).
std::expected<analysis::ClaudeResult, std::string> query_local_model_verdict(const std::string& base_url,
                                                                              const std::string& tag,
                                                                              const std::string& digest, bool automatic);

}  // namespace quorvel::localai
