// Tiny models made at test time from the llama.cpp source's Qwen vocabulary: every token embeds the same,
// attention and feed-forward weights are zero and one output row is set, so greedy decoding picks the
// chosen token wherever the grammar lets it (and the lowest allowed token otherwise).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "localai/expected_model.h"
#include "localai/runtime.h"

namespace quorvel::test {

struct ModelShape {
  uint32_t n_embd = 64;
  uint32_t n_ff = 64;
  uint32_t n_layer = 1;
  uint32_t n_head = 4;
  bool with_spec = true;  // hash the written file for the returned spec
  // "llama", or "qwen35": the built-in model's own hybrid layout (attention every second layer, the others
  // gated delta-net layers), with the metadata keys it needs.
  std::string arch = "llama";
  // When set, the model says `token_text` once and then this token ("<|im_end|>" ends the answer there).
  std::string then_token;
};

// Writes a steered model to `path` that always prefers `token_text` (a single vocabulary entry) and
// returns the size and digest the runtime should check it against. Benchmarks pass a larger shape.
localai::ModelFileSpec make_steered_model(const std::filesystem::path& path, const std::string& token_text,
                                          const ModelShape& shape = {});
// A runtime's options for a tiny model checked against `spec`: no GPU, a clock that stands still (a busy
// machine must not turn a token budget into the 60 s run budget) and one thread. A model this small does
// a few thousand sums per token, so more threads only wait on each other at every step of the graph, and
// on a loaded machine that spinning wait was most of a run.
localai::EmbeddedRuntime::Options tiny_runtime_options(const localai::ModelFileSpec& spec);
// The vocabulary id of a text that is one token.
int32_t vocab_token(const std::string& token_text);

}  // namespace quorvel::test
