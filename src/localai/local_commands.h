// The "local." chrome commands: the local chat, its cancel, the model listing and the built-in model
// download. Runs on the main thread; the work runs on detached worker threads that report through tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "localai/local_chat.h"
#include "localai/local_host.h"
#include "localai/model_file.h"

namespace quorvel::localai {

inline constexpr std::size_t kMaxChatTextBytes = 8000;
inline constexpr std::size_t kMaxChatTurns = 4;
inline constexpr std::size_t kPageExcerptChars = 1800;

// How the handler starts its workers: tests pass a runner that runs them inline or refuses.
struct LocalWorkers {
  std::function<void(ChatJob)> chat;                       // run_local_chat by default
  // Starts `body` on a new detached thread; false when no thread could be started.
  std::function<bool(std::function<void()> body)> start;
};
LocalWorkers default_local_workers();

// "req": a whole JSON number from 0 to 4,294,967,295, else none.
std::optional<uint32_t> read_request_number(const base::json& command);

void handle_local_command(LocalAiHost& host, const base::json& command, const LocalWorkers& workers = default_local_workers());

// {"type":"local.chat","error":text,"req":...} for the chrome. Main thread.
void post_local_chat_error(LocalAiHost& host, std::optional<uint32_t> req, std::string_view text);
// Any thread: a progress line of a research step.
void post_local_chat_progress(const TaskPoster& post, std::optional<uint32_t> req, std::string text);

// The listing worker: the built-in model alone when its file is there, else the server's models.
void run_local_models_listing(const TaskPoster& post, const std::string& base_url, std::optional<uint32_t> req);
// The download worker: fetches the built-in model file and reports progress and the outcome.
void download_embedded_model(const TaskPoster& post, ModelDownload job);

}  // namespace quorvel::localai
