// "quorvel scan": judges one saved HTML file and prints the text or JSON report on standard output.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fusion/engine_state.h"
#include "base/error.h"

namespace quorvel::analysis {

// At most this many bytes of the file are read; a longer file is cut there, not refused.
inline constexpr std::size_t kScanReadLimit = 6'000'000;

// The length of an incomplete UTF-8 sequence at the very end of `bytes` when everything before it is valid
// UTF-8; 0 otherwise.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Asks a local model (named by its tag) about a page digest, the compact JSON of the analysis contract.
// The executable passes it in: this library does not link the local AI.
using LocalVerdictFn = std::function<std::expected<ClaudeResult, std::string>(const std::string& tag,
                                                                              const std::string& digest)>;
// The tag --ai asks: the built-in model.
inline constexpr std::string_view kBuiltInModelTag = "quorvel-qwen:0.8b";

// The arguments after "scan"; `usage` is the program's usage text, appended to refusals of unknown options.
// Prints the report on standard output and returns success, or returns the refusal or failure. Without
// `local_check`, --ai and --local-model are refused.
base::Status scan_command(std::span<const std::string> args, std::string_view usage,
                          const LocalVerdictFn& local_check = {});

// scan_command that prints a failure as "error: ..." on standard error; returns the exit status.
int run_scan_command(std::span<const std::string> args, std::string_view usage);

}  // namespace quorvel::analysis
