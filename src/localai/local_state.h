// The process-wide flags of the local AI, shared by every browser instance.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel::localai {

struct LocalAiFlags {
  std::atomic<bool> chat_running{false};    // a local chat or a local-model page check runs
  std::atomic<bool> stop{false};            // the running chat or research was asked to stop
  std::atomic<uint32_t> current_chat{0};    // "req" of the chat last started, 0 without one
  std::atomic<bool> download_running{false};
};

LocalAiFlags& local_ai_flags();

// Takes the chat-running flag (false when it was already set).
bool begin_local_job();
void end_local_job();

}  // namespace quorvel::localai
