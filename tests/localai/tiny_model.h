// Tiny models made at test time from the llama.cpp source's Qwen vocabulary: every token embeds the same,
// attention and feed-forward weights are zero and one output row is set, so greedy decoding picks the
// chosen token wherever the grammar lets it (and the lowest allowed token otherwise).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "localai/model_spec.h"

namespace quorvel::test {

// Writes a steered model to `path` that always prefers `token_text` (a single vocabulary entry) and
// returns the spec the runtime should check it against.
localai::ModelFileSpec make_steered_model(const std::filesystem::path& path, const std::string& token_text);
// The vocabulary id of a text that is one token.
int32_t vocab_token(const std::string& token_text);

}  // namespace quorvel::test
