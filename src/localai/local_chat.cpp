#include "localai/local_chat.h"

#include "chrome/helpers.h"
#include "localai/local_state.h"
#include "localai/model_file.h"
#include "localai/qwen_plugin.h"
#include "localai/research_tabs.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {

ChatModel default_chat_model() {
  return {[](const std::string& path, const std::string& prompt) { return run_embedded_prompt(path, prompt); },
          [](const std::string& path, EmbeddedChat chat) {
            return run_embedded_model(path, "", EmbeddedMode::Chat, std::move(chat));
          },
          [](const ChatJob& job, const std::string& path) {
            return run_web_research(job.question, default_research_deps(path, job.post, job.req));
          }};
}

base::json local_chat_message(const ChatJob& job, const ChatModel& model, const std::string& model_path) {
  auto error = [](std::string text) { return base::json{{"type", "local.chat"}, {"error", std::move(text)}}; };
  if (job.browse) {
    if (text::trim_white_space(job.question).empty() || text::char_count(job.question) > kMaxResearchQuestionChars)
      return error("Enter a shorter research question");
    if (!job.research || !model.research) return error("Chat web research is not available yet.");
    auto outcome = model.research(job, model_path);
    if (!outcome) return error(outcome.error());
    if (outcome->answer.empty()) return error("Qwen returned an empty answer. Try again.");
    base::json sources = base::json::array();
    for (const auto& page : outcome->pages)
      sources.push_back({{"title", page.title}, {"url", page.url}, {"excerpt", page.text}});
    return {{"type", "local.chat"}, {"answer", outcome->answer}, {"sources", std::move(sources)}, {"steps", outcome->steps}};
  }
  std::expected<EmbeddedAnswer, std::string> answer;
  bool with_history = !job.turns.empty();
  if (!with_history) {
    answer = model.one_shot(model_path, job.text);
  } else {
    EmbeddedChat chat;
    if (auto at = job.text.find(kExcerptDelimiter); at != std::string::npos)
      chat.page_excerpt = job.text.substr(at + kExcerptDelimiter.size());
    for (const auto& t : job.turns) chat.turns.push_back({t.role, (t.role == 0 ? "User: " : "Assistant: ") + t.text});
    chat.too_long_message = kHistoryTooLong;
    answer = model.history(model_path, std::move(chat));
  }
  if (!answer) return error(answer.error());
  if (answer->text.empty()) return error("Qwen returned an empty answer. Try again.");
  base::json message = {{"type", "local.chat"}, {"answer", answer->text}};
  if (with_history) message["dropped"] = answer->dropped_turns;
  return message;
}

void run_local_chat(ChatJob job, const ChatModel& model) {
  base::json message;
  try {
    message = local_chat_message(job, model, embedded_model_path());
  } catch (const std::exception& e) {
    message = {{"type", "local.chat"}, {"error", std::string("The local chat failed: ") + e.what()}};
  }
  auto req = job.req;
  if (job.post) job.post([message = std::move(message), req](LocalAiHost& host) { deliver_local_chat(host, message, req); });
  end_local_job();
}

void deliver_local_chat(LocalAiHost& host, base::json message, std::optional<uint32_t> req) {
  if (local_ai_flags().stop.load() || !qwen_chat_plugin_ready(host.settings())) {
    message = {{"type", "local.chat"}, {"error", "Research stopped"}};
  } else if (auto sources = message.find("sources"); sources != message.end() && sources->is_array()) {
    if (ResearchTabs* tabs = host.research_tabs())
      for (const auto& s : *sources)
        if (s.contains("url") && s["url"].is_string()) tabs->open_tab(s["url"].get<std::string>());
  }
  host.post_to_chrome(chrome::with_request_id(req.has_value(), req.value_or(0), std::move(message)));
}

}  // namespace quorvel::localai
