// The one place that calls llama.cpp. Everything above it sees models, sessions and token numbers through
// these small types, so the runtime's budgets and rules can be read without llama.cpp's API in view.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct llama_model;
struct llama_context;
struct llama_sampler;
struct ggml_threadpool;

namespace quorvel::localai::llama {

using Token = int32_t;

// Switches llama.cpp's and ggml's logging off and starts the backend, once per process. Later calls
// answer the first outcome: empty on success, else the error text.
const std::string& backend_once();

bool supports_gpu_offload();

struct ModelDeleter {
  void operator()(::llama_model* m) const;
};
using ModelPtr = std::unique_ptr<::llama_model, ModelDeleter>;

// Loads with every layer offloaded (gpu) or none with no offload devices. The error names the last line
// llama.cpp wanted to log while loading.
std::expected<ModelPtr, std::string> load_model(const std::string& path, bool gpu);

// The loading seam: tests pass a fake to check the fallback.
using ModelLoader = std::function<std::expected<ModelPtr, std::string>(const std::string& path, bool gpu)>;
// With gpu: tries a GPU load and on failure a CPU load; only the second failure is reported.
std::expected<ModelPtr, std::string> load_with_fallback(const ModelLoader& loader, const std::string& path, bool gpu);

// The system and user message in llama.cpp's built-in "chatml" template with the assistant's turn opened.
std::expected<std::string, std::string> format_chatml(const std::string& system, const std::string& user);

// Tokens of `text` with special-token parsing on and no beginning-of-text token.
std::expected<std::vector<Token>, std::string> tokenize(const ::llama_model& model, std::string_view text);

// One generation: a context of `n_ctx` tokens with `n_batch`-token batches and the thread counts, and a
// sampler chain (grammar when given, then greedy).
class Session {
 public:
  struct Options {
    uint32_t n_ctx = 1536;
    uint32_t n_batch = 64;
    int32_t n_threads = 4;
    int32_t n_threads_batch = 4;
  };
  static std::expected<std::unique_ptr<Session>, std::string> open(::llama_model& model, const Options& options,
                                                                   const std::string& grammar);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Decodes the prompt in chunks of at most n_batch tokens, logits only for the last one; `before_chunk`
  // returning an error text stops it with that text.
  std::expected<void, std::string> decode_prompt(const std::vector<Token>& tokens,
                                                 const std::function<std::string()>& before_chunk);
  Token sample();
  bool is_end_of_generation(Token t) const;
  // The token's bytes; special tokens give none.
  std::string piece(Token t) const;
  // Decodes one new token at the next position.
  std::expected<void, std::string> decode_next(Token t);

 private:
  Session() = default;
  ::llama_model* model_ = nullptr;
  ::llama_context* ctx_ = nullptr;
  ::llama_sampler* chain_ = nullptr;
  ::ggml_threadpool* threadpool_ = nullptr;
  ::ggml_threadpool* threadpool_batch_ = nullptr;  // only when the prompt uses another thread count
  int32_t n_batch_ = 0;
  int32_t position_ = 0;
  struct BatchBox;
  std::unique_ptr<BatchBox> batch_;
};

}  // namespace quorvel::localai::llama
