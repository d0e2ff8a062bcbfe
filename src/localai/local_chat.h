// The local chat worker: answers one "local.chat" request with the built-in model (one-shot, or with a
// short history) and hands one message to the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localai/local_host.h"
#include "localai/research_loop.h"
#include "localai/runtime.h"

namespace quorvel::localai {

inline constexpr std::size_t kMaxResearchQuestionChars = 1500;
inline constexpr std::string_view kHistoryTooLong = "This message is too long for the local model. Shorten it and send again.";

struct ChatJob {
  TaskPoster post;
  std::string question;
  std::vector<ChatTurn> turns;  // 0 to 4, the last one the user's new message
  std::string text;             // the message, with the page excerpt block when shared
  std::optional<uint32_t> req;
  bool browse = false;
  bool research = false;  // the host has research tabs
};

// The model call, so tests can run the worker against a runtime of their own.
struct ChatModel {
  std::function<std::expected<EmbeddedAnswer, std::string>(const std::string& path, const std::string& prompt)> one_shot;
  std::function<std::expected<EmbeddedAnswer, std::string>(const std::string& path, EmbeddedChat chat)> history;
  std::function<std::expected<ResearchOutcome, std::string>(const ChatJob& job, const std::string& path)> research;
};
ChatModel default_chat_model();

// The result message for the chrome, before delivery adds "req".
base::json local_chat_message(const ChatJob& job, const ChatModel& model, const std::string& model_path);

// The worker body: posts the message, then clears the chat-running flag.
void run_local_chat(ChatJob job, const ChatModel& model = default_chat_model());

// On the main thread: the message goes to the chrome with "req" while the chat was not stopped and the chat
// plugin is still ready, and the research sources open in new tabs; otherwise "Research stopped" goes.
void deliver_local_chat(LocalAiHost& host, base::json message, std::optional<uint32_t> req);

}  // namespace quorvel::localai
