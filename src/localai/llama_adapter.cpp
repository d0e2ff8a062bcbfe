#include "localai/llama_adapter.h"

#include <ggml-cpu.h>
#include <llama.h>

#include <mutex>

namespace quorvel::localai::llama {

namespace {

// The last error line llama.cpp or ggml tried to log, so a failed load can say why.
std::mutex log_mutex;
std::string last_error_line;
std::string pending_line;

void quiet_log(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  std::lock_guard lock(log_mutex);
  if (level == GGML_LOG_LEVEL_CONT) {
    if (!pending_line.empty()) pending_line += text;
  } else if (level == GGML_LOG_LEVEL_ERROR) {
    pending_line = text;
  } else {
    pending_line.clear();
    return;
  }
  std::string line = pending_line;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (!line.empty()) last_error_line = line;
}

void drop_log(ggml_log_level, const char*, void*) {}

std::string take_last_error() {
  std::lock_guard lock(log_mutex);
  std::string e = std::move(last_error_line);
  last_error_line.clear();
  pending_line.clear();
  return e;
}

std::string with_cause(std::string text) {
  std::string cause = take_last_error();
  if (!cause.empty()) text += ": " + cause;
  return text;
}

}  // namespace

const std::string& backend_once() {
  static const std::string outcome = [] {
    // Nothing may reach standard error, not even during start-up.
    llama_log_set(&drop_log, nullptr);
    ggml_log_set(&drop_log, nullptr);
    llama_backend_init();
    llama_log_set(&quiet_log, nullptr);
    ggml_log_set(&quiet_log, nullptr);
    return std::string();
  }();
  return outcome;
}

bool supports_gpu_offload() { return llama_supports_gpu_offload(); }

void ModelDeleter::operator()(::llama_model* m) const { llama_model_free(m); }

std::expected<ModelPtr, std::string> load_model(const std::string& path, bool gpu) {
  llama_model_params params = llama_model_default_params();
  // An empty device list (only the terminating null) keeps every layer on the CPU.
  static ggml_backend_dev_t no_devices[1] = {nullptr};
  if (gpu) {
    params.n_gpu_layers = 99;
  } else {
    params.n_gpu_layers = 0;
    params.devices = no_devices;
  }
  take_last_error();
  ::llama_model* m = llama_model_load_from_file(path.c_str(), params);
  if (m == nullptr) return std::unexpected(with_cause("The local model could not be loaded"));
  return ModelPtr(m);
}

std::expected<ModelPtr, std::string> load_with_fallback(const ModelLoader& loader, const std::string& path, bool gpu) {
  if (gpu) {
    if (auto m = loader(path, true)) return m;
  }
  return loader(path, false);
}

std::expected<std::string, std::string> format_chatml(const std::string& system, const std::string& user) {
  llama_chat_message messages[2] = {{"system", system.c_str()}, {"user", user.c_str()}};
  std::string out(system.size() + user.size() + 128, '\0');
  int32_t n = llama_chat_apply_template("chatml", messages, 2, true, out.data(), static_cast<int32_t>(out.size()));
  if (n > static_cast<int32_t>(out.size())) {
    out.resize(static_cast<std::size_t>(n));
    n = llama_chat_apply_template("chatml", messages, 2, true, out.data(), n);
  }
  if (n < 0) return std::unexpected(std::string("The chat template could not be applied"));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::expected<std::vector<Token>, std::string> tokenize(const ::llama_model& model, std::string_view text) {
  const llama_vocab* vocab = llama_model_get_vocab(&model);
  std::vector<Token> tokens(text.size() + 8);
  int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), false, true);
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), false, true);
  }
  if (n < 0) return std::unexpected(std::string("The prompt could not be tokenised"));
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

struct Session::BatchBox {
  llama_batch batch;
  explicit BatchBox(int32_t n) : batch(llama_batch_init(n, 0, 1)) {}
  ~BatchBox() { llama_batch_free(batch); }
  void clear() { batch.n_tokens = 0; }
  void add(Token t, int32_t pos, bool logits) {
    int32_t i = batch.n_tokens++;
    batch.token[i] = t;
    batch.pos[i] = pos;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = logits ? 1 : 0;
  }
};

std::expected<std::unique_ptr<Session>, std::string> Session::open(::llama_model& model, const Options& options,
                                                                   const std::string& grammar) {
  std::unique_ptr<Session> s(new Session());
  s->model_ = &model;
  llama_context_params params = llama_context_default_params();
  params.n_ctx = options.n_ctx;
  params.n_batch = options.n_batch;
  params.n_ubatch = options.n_batch;
  params.n_threads = options.n_threads;
  params.n_threads_batch = options.n_threads_batch;
  take_last_error();
  s->ctx_ = llama_init_from_model(&model, params);
  if (s->ctx_ == nullptr) return std::unexpected(with_cause("The local model context could not be created"));
  // One pool of worker threads for the session's life; without one, every decode starts and joins threads
  // of its own, which slows generation (one token per decode) on a busy machine.
  ggml_threadpool_params pool = ggml_threadpool_params_default(static_cast<int>(options.n_threads));
  s->threadpool_ = ggml_threadpool_new(&pool);
  if (options.n_threads_batch != options.n_threads) {
    ggml_threadpool_params batch_pool = ggml_threadpool_params_default(static_cast<int>(options.n_threads_batch));
    s->threadpool_batch_ = ggml_threadpool_new(&batch_pool);
  }
  if (s->threadpool_ != nullptr)
    llama_attach_threadpool(s->ctx_, s->threadpool_, s->threadpool_batch_ ? s->threadpool_batch_ : s->threadpool_);
  s->n_batch_ = static_cast<int32_t>(options.n_batch);
  s->batch_ = std::make_unique<BatchBox>(s->n_batch_);
  s->chain_ = llama_sampler_chain_init(llama_sampler_chain_default_params());
  if (!grammar.empty()) {
    llama_sampler* g = llama_sampler_init_grammar(llama_model_get_vocab(&model), grammar.c_str(), "root");
    if (g == nullptr) return std::unexpected(with_cause("The local model grammar was rejected"));
    llama_sampler_chain_add(s->chain_, g);
  }
  llama_sampler_chain_add(s->chain_, llama_sampler_init_greedy());
  return s;
}

Session::~Session() {
  batch_.reset();
  if (chain_ != nullptr) llama_sampler_free(chain_);
  if (ctx_ != nullptr) llama_free(ctx_);
  if (threadpool_ != nullptr) ggml_threadpool_free(threadpool_);
  if (threadpool_batch_ != nullptr) ggml_threadpool_free(threadpool_batch_);
}

std::expected<void, std::string> Session::decode_prompt(const std::vector<Token>& tokens,
                                                        const std::function<std::string()>& before_chunk) {
  const auto n = static_cast<int32_t>(tokens.size());
  for (int32_t start = 0; start < n; start += n_batch_) {
    if (std::string stop = before_chunk(); !stop.empty()) return std::unexpected(stop);
    batch_->clear();
    int32_t end = std::min(n, start + n_batch_);
    for (int32_t i = start; i < end; ++i) batch_->add(tokens[static_cast<std::size_t>(i)], position_++, i == n - 1);
    if (llama_decode(ctx_, batch_->batch) != 0)
      return std::unexpected(with_cause("The local model could not read the prompt"));
  }
  return {};
}

Token Session::sample() { return llama_sampler_sample(chain_, ctx_, -1); }

bool Session::is_end_of_generation(Token t) const { return llama_vocab_is_eog(llama_model_get_vocab(model_), t); }

std::string Session::piece(Token t) const {
  const llama_vocab* vocab = llama_model_get_vocab(model_);
  char buf[256];
  int32_t n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
  if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(-n), '\0');
  n = llama_token_to_piece(vocab, t, big.data(), static_cast<int32_t>(big.size()), 0, false);
  big.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return big;
}

std::expected<void, std::string> Session::decode_next(Token t) {
  batch_->clear();
  batch_->add(t, position_++, true);
  if (llama_decode(ctx_, batch_->batch) != 0)
    return std::unexpected(with_cause("The local model could not continue its answer"));
  return {};
}

}  // namespace quorvel::localai::llama
