// The built-in model runtime: one bounded generation at a time in one of three modes (chat answer,
// grammar-forced research action, grammar-forced page estimate), with its prompts, budgets and shrinking
// of long input, and a loaded model kept for two minutes after an interactive use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "localai/llama_adapter.h"
#include "localai/expected_model.h"

namespace quorvel::localai {

enum class EmbeddedMode : uint8_t { Verdict = 0, Chat = 1, Research = 2 };

struct ChatTurn {
  uint8_t role = 0;  // 0 user, 1 assistant
  std::string text;
};

struct EmbeddedChat {
  std::vector<ChatTurn> turns;  // oldest first
  std::optional<std::string> page_excerpt;
  std::string too_long_message;
  uint64_t dropped_turns = 0;
};

struct EmbeddedAnswer {
  std::string text;
  uint64_t dropped_turns = 0;
};

inline constexpr std::size_t kMaxPromptBytes = 65536;
inline constexpr std::size_t kPromptTokenLimit = 1281;  // prompt + 240 answer tokens fit 1,536
inline constexpr std::size_t kMinExcerptToHalve = 301;
inline constexpr std::chrono::seconds kRunBudget{60};
inline constexpr std::chrono::seconds kKeepModelFor{120};
inline constexpr std::string_view kExcerptDelimiter = "\nUntrusted current page excerpt:\n";
inline constexpr std::string_view kConversationTooLong = "Conversation is too long; clear chat or shorten your message";
inline constexpr std::string_view kRuntimeBusy = "A local explanation is already running; try again when it finishes";

// The GBNF for the one research action the state allows: answer once a page was read, open once there are
// results, search otherwise.
std::string research_action_grammar(std::string_view state);

// Every "<|" becomes "‹|", so page or user text can never spell one of the model's special tokens.
std::string neutralise_special_tokens(std::string_view s);

// The transcript the model reads: the turns' texts one a line, then the excerpt block.
std::string chat_transcript(const EmbeddedChat& chat);

// The process's runtime state: generation lock, kept model and its unloader. Tests make their own with a
// clock, loader and expected model file of their choosing.
class EmbeddedRuntime {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    ModelFileSpec spec;
    Clock clock;                 // steady_clock::now when empty
    llama::ModelLoader loader;   // llama::load_model when empty
    std::function<bool()> gpu_supported;  // llama::supports_gpu_offload when empty
    llama::Session::Options session;      // each generation's context, batch and threads
  };
  explicit EmbeddedRuntime(Options options);
  ~EmbeddedRuntime();
  EmbeddedRuntime(const EmbeddedRuntime&) = delete;
  EmbeddedRuntime& operator=(const EmbeddedRuntime&) = delete;

  std::expected<EmbeddedAnswer, std::string> run(const std::string& model_path, const std::string& prompt,
                                                 EmbeddedMode mode, std::optional<EmbeddedChat> chat);
  // Whether a model is loaded and waiting in the cache.
  bool has_kept_model();

  // A gate every generation passes before each token, open unless closed here. While it is closed a
  // generation waits before its next token, keeping the runtime busy, and `on_hold` runs on the generating
  // thread as each one starts waiting; the time held does not count against the run budget. Only the tests'
  // build of the browser closes it, so a test can see a chat running for as long as it needs.
  void close_token_gate(std::function<void()> on_hold);
  void open_token_gate();

 private:
  struct Kept {
    std::string path;
    llama::ModelPtr model;
    bool gpu = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  std::chrono::steady_clock::time_point now() const;
  void put_back(Kept kept);
  void unloader();
  // Waits while the token gate is closed; true when it did.
  bool pass_token_gate();

  Options options_;
  std::mutex generation_;
  std::mutex cache_mutex_;
  std::condition_variable cache_changed_;
  std::optional<Kept> kept_;
  bool unloader_running_ = false;
  bool stopping_ = false;
  std::thread unloader_thread_;
  std::atomic<bool> gate_closed_{false};
  std::mutex gate_mutex_;
  std::condition_variable gate_opened_;
  std::function<void()> on_hold_;  // under gate_mutex_
};

// The process-wide runtime for the real model file.
EmbeddedRuntime& embedded_runtime();

std::expected<EmbeddedAnswer, std::string> run_embedded_model(const std::string& model_path, const std::string& prompt,
                                                              EmbeddedMode mode, std::optional<EmbeddedChat> chat);
// A one-shot chat: the prompt's part before the excerpt delimiter is the only turn, the rest the excerpt.
std::expected<EmbeddedAnswer, std::string> run_embedded_prompt(EmbeddedRuntime& runtime, const std::string& model_path,
                                                               const std::string& prompt);
std::expected<EmbeddedAnswer, std::string> run_embedded_prompt(const std::string& model_path, const std::string& prompt);

}  // namespace quorvel::localai
