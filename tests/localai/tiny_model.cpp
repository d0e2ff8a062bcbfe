#include "localai/tiny_model.h"

#include <gguf.h>
#include <llama.h>

#include <cstring>
#include <fstream>
#include <sodium.h>
#include <stdexcept>
#include <vector>

namespace quorvel::test {

namespace {

std::string& last_log_line() {
  static std::string line;
  return line;
}

struct Fill {
  int32_t token = 0;
  int32_t then = -1;  // the token that follows `token`, or -1
};

void fill_tensor(ggml_tensor* t, void* user) {
  const auto* fill = static_cast<const Fill*>(user);
  std::vector<float> data(static_cast<std::size_t>(ggml_nelements(t)), 0.0f);
  std::string name = ggml_get_name(t);
  auto n_embd = static_cast<std::size_t>(t->ne[0]);
  if (name == "token_embd.weight" && fill->then >= 0) {
    // Every token embeds as the first axis and `token` as the second, so the next token depends on the
    // current one alone: `token` after any other, `then` after `token`.
    for (std::size_t row = 0; row < static_cast<std::size_t>(t->ne[1]); ++row)
      data[row * n_embd + (row == static_cast<std::size_t>(fill->token) ? 1 : 0)] = 1.0f;
  } else if (name == "output.weight" && fill->then >= 0) {
    data[static_cast<std::size_t>(fill->token) * n_embd] = 1.0f;
    data[static_cast<std::size_t>(fill->then) * n_embd + 1] = 1.0f;
  } else if (name == "token_embd.weight" || name == "rope_freqs.weight" || name.find("norm") != std::string::npos) {
    std::fill(data.begin(), data.end(), 1.0f);
  } else if (name == "output.weight") {
    // ne[0] = n_embd, ne[1] = n_vocab: row `token` is the chosen token's output row.
    auto row = static_cast<std::size_t>(fill->token) * static_cast<std::size_t>(t->ne[0]);
    for (std::size_t i = 0; i < static_cast<std::size_t>(t->ne[0]); ++i) data[row + i] = 1.0f;
  }
  if (t->type != GGML_TYPE_F32) throw std::runtime_error("unexpected tensor type");
  ggml_backend_tensor_set(t, data.data(), 0, ggml_nbytes(t));
}

gguf_context* vocab_metadata() {
  gguf_init_params params{true, nullptr};
  gguf_context* src = gguf_init_from_file(QUORVEL_LLAMA_VOCAB, params);
  if (src == nullptr) throw std::runtime_error("cannot read the vocabulary file");
  return src;
}

}  // namespace

localai::EmbeddedRuntime::Options tiny_runtime_options(const localai::ModelFileSpec& spec) {
  localai::EmbeddedRuntime::Options o;
  o.spec = spec;
  o.clock = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1000)); };
  o.gpu_supported = [] { return false; };
  o.session.n_threads = 1;
  o.session.n_threads_batch = 1;
  return o;
}

int32_t vocab_token(const std::string& token_text) {
  gguf_context* src = vocab_metadata();
  int64_t key = gguf_find_key(src, "tokenizer.ggml.tokens");
  size_t n = gguf_get_arr_n(src, key);
  int32_t found = -1;
  for (size_t i = 0; i < n && found < 0; ++i)
    if (token_text == gguf_get_arr_str(src, key, i)) found = static_cast<int32_t>(i);
  gguf_free(src);
  if (found < 0) throw std::runtime_error("not one token: " + token_text);
  return found;
}

localai::ModelFileSpec make_steered_model(const std::filesystem::path& path, const std::string& token_text,
                                          const ModelShape& shape) {
  static bool backend = [] {
    llama_backend_init();
    llama_log_set([](ggml_log_level level, const char* text, void*) {
      if (level == GGML_LOG_LEVEL_ERROR && text != nullptr) last_log_line() = text;
    }, nullptr);
    return true;
  }();
  (void)backend;
  gguf_context* meta = gguf_init_empty();
  gguf_context* src = vocab_metadata();
  gguf_set_kv(meta, src);
  {
    // Two padding slots become the reasoning markers the runtime's prompt ends with.
    int64_t key = gguf_find_key(src, "tokenizer.ggml.tokens");
    size_t n = gguf_get_arr_n(src, key);
    std::vector<std::string> tokens(n);
    std::vector<const char*> ptrs(n);
    int replaced = 0;
    for (size_t t = 0; t < n; ++t) {
      tokens[t] = gguf_get_arr_str(src, key, t);
      if (replaced < 2 && tokens[t].starts_with("[PAD")) tokens[t] = replaced++ == 0 ? "<think>" : "</think>";
      ptrs[t] = tokens[t].c_str();
    }
    gguf_set_arr_str(meta, "tokenizer.ggml.tokens", ptrs.data(), ptrs.size());
  }
  gguf_free(src);
  const std::string a = shape.arch;
  auto key = [&](const char* k) { return a + "." + k; };
  gguf_set_val_str(meta, "general.architecture", a.c_str());
  gguf_set_val_str(meta, "general.name", "steered");
  gguf_set_val_u32(meta, key("context_length").c_str(), 4096);
  gguf_set_val_u32(meta, key("embedding_length").c_str(), shape.n_embd);
  gguf_set_val_u32(meta, key("feed_forward_length").c_str(), shape.n_ff);
  gguf_set_val_u32(meta, key("block_count").c_str(), shape.n_layer);
  gguf_set_val_u32(meta, key("attention.head_count").c_str(), shape.n_head);
  gguf_set_val_u32(meta, key("attention.head_count_kv").c_str(), shape.n_head);
  gguf_set_val_f32(meta, key("attention.layer_norm_rms_epsilon").c_str(), 1e-5f);
  gguf_set_val_u32(meta, key("rope.dimension_count").c_str(), shape.n_embd / shape.n_head);
  if (a == "qwen35") {
    gguf_set_val_u32(meta, key("full_attention_interval").c_str(), 2);
    gguf_set_val_u32(meta, key("ssm.inner_size").c_str(), 256);
    gguf_set_val_u32(meta, key("ssm.conv_kernel").c_str(), 4);
    gguf_set_val_u32(meta, key("ssm.state_size").c_str(), 128);
    gguf_set_val_u32(meta, key("ssm.time_step_rank").c_str(), shape.n_head);
    gguf_set_val_u32(meta, key("ssm.group_count").c_str(), 2);
    gguf_set_val_u32(meta, key("attention.key_length").c_str(), shape.n_embd / shape.n_head);
    gguf_set_val_u32(meta, key("attention.value_length").c_str(), shape.n_embd / shape.n_head);
    int32_t sections[4] = {static_cast<int32_t>(shape.n_embd / shape.n_head / 4), static_cast<int32_t>(shape.n_embd / shape.n_head / 8),
                           static_cast<int32_t>(shape.n_embd / shape.n_head / 8), 0};
    gguf_set_arr_data(meta, key("rope.dimension_sections").c_str(), GGUF_TYPE_INT32, sections, 4);
  }

  Fill fill{vocab_token(token_text), shape.then_token.empty() ? -1 : vocab_token(shape.then_token)};
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  llama_model* model = llama_model_init_from_user(meta, &fill_tensor, &fill, params);
  gguf_free(meta);
  if (model == nullptr) throw std::runtime_error("could not make the model: " + last_log_line());
  llama_model_save_to_file(model, path.c_str());
  llama_model_free(model);

  if (!shape.with_spec) return {};
  // Hashed a block at a time: the test files build unoptimised, and a byte-wise read of the ~80 MB file
  // cost more than the model's whole run.
  std::ifstream in(path, std::ios::binary);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> block(1 << 20);
  uint64_t size = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()), n);
    size += n;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  static constexpr char d[] = "0123456789abcdef";
  for (unsigned char c : digest) {
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  return {size, hex};
}

}  // namespace quorvel::test
