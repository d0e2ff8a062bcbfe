#include "localai/local_commands.h"

#include <cmath>
#include <thread>

#include "analysis/fusion/host_classes.h"
#include "app/net_policy.h"
#include "chrome/helpers.h"
#include "chrome/sensitive.h"
#include "localai/local_state.h"
#include "localai/ollama_client.h"
#include "localai/page_estimate.h"
#include "localai/qwen_plugin.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {

namespace {

base::json with_req(std::optional<uint32_t> req, base::json value) {
  return chrome::with_request_id(req.has_value(), req.value_or(0), std::move(value));
}

std::vector<ChatTurn> read_turns(const base::json& command) {
  auto it = command.find("turns");
  if (it == command.end() || !it->is_array() || it->empty() || it->size() > kMaxChatTurns) return {};
  std::vector<ChatTurn> turns;
  std::size_t bytes = 0;
  for (const auto& entry : *it) {
    if (!entry.is_object()) return {};
    auto role = entry.find("role");
    auto text = entry.find("text");
    if (role == entry.end() || !role->is_string() || text == entry.end() || !text->is_string()) return {};
    const auto& r = role->get_ref<const std::string&>();
    if (r != "User" && r != "Assistant") return {};
    turns.push_back({static_cast<uint8_t>(r == "User" ? 0 : 1), text->get<std::string>()});
    bytes += turns.back().text.size();
  }
  if (bytes > kMaxChatTextBytes || turns.back().role == 1) return {};
  return turns;
}

void handle_chat(LocalAiHost& host, const base::json& command, const LocalWorkers& workers) {
  auto req = read_request_number(command);
  if (!qwen_chat_plugin_ready(host.settings()))
    return post_local_chat_error(host, req, "Install and enable the Qwen chat plugin in Settings first.");
  auto text_it = command.find("text");
  if (text_it == command.end() || !text_it->is_string() || text_it->get_ref<const std::string&>().size() > kMaxChatTextBytes ||
      text::trim_white_space(text_it->get_ref<const std::string&>()).empty())
    return post_local_chat_error(host, req, "Enter a shorter message.");
  std::string message = text_it->get<std::string>();
  if (auto page = command.find("page"); page != command.end() && page->is_boolean() && page->get<bool>()) {
    auto current = host.current_page();
    if (!current || current->private_tab || current->sign_in || chrome::is_sensitive_url(current->url) ||
        analysis::is_private_url(current->url) || analysis::signed_in_page_note(current->url))
      return post_local_chat_error(host, req, "Page context is unavailable for private, sign-in or unanalyzed pages.");
    message += kExcerptDelimiter;
    message += text::first_chars(current->digest, kPageExcerptChars);
  }
  std::vector<ChatTurn> turns = read_turns(command);
  if (!begin_local_job()) return post_local_chat_error(host, req, "Local inference is busy; try again shortly.");
  bool browse = false;
  if (auto b = command.find("browse"); b != command.end() && b->is_boolean()) browse = b->get<bool>();
  if (browse && app::local_only()) {
    end_local_job();
    return post_local_chat_error(host, req, "Turn off Local only to allow chat web research");
  }
  std::string question;
  if (auto q = command.find("question"); q != command.end() && q->is_string()) question = q->get<std::string>();
  else question = text_it->get<std::string>();
  local_ai_flags().stop.store(false, std::memory_order_relaxed);
  local_ai_flags().current_chat.store(req.value_or(0), std::memory_order_relaxed);
  ChatJob job{host.current_task_poster(), std::move(question), std::move(turns), std::move(message), req, browse};
  job.research = host.research_tabs() != nullptr;
  auto run = workers.chat;
  if (!workers.start([run, job = std::move(job)]() mutable { run(std::move(job)); })) {
    end_local_job();
    post_local_chat_error(host, req, "The local chat could not start. Try again.");
  }
}

}  // namespace

LocalWorkers default_local_workers() {
  return {[](ChatJob job) { run_local_chat(std::move(job)); },
          [](std::function<void()> body) {
            try {
              std::thread(std::move(body)).detach();
              return true;
            } catch (const std::system_error&) {
              return false;
            }
          }};
}

std::optional<uint32_t> read_request_number(const base::json& command) {
  if (!command.is_object()) return std::nullopt;
  auto it = command.find("req");
  if (it == command.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= UINT32_MAX) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= 0 && v <= static_cast<int64_t>(UINT32_MAX)) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (std::isfinite(d) && d >= 0 && d <= 4294967295.0 && std::floor(d) == d) return static_cast<uint32_t>(d);
  }
  return std::nullopt;
}

void post_local_chat_error(LocalAiHost& host, std::optional<uint32_t> req, std::string_view text) {
  host.post_to_chrome(with_req(req, {{"type", "local.chat"}, {"error", std::string(text)}}));
}

void post_local_chat_progress(const TaskPoster& post, std::optional<uint32_t> req, std::string text) {
  if (!post) return;
  post([req, text = std::move(text)](LocalAiHost& host) {
    host.post_to_chrome(with_req(req, {{"type", "local.chat"}, {"progress", text}}));
  });
}

void run_local_models_listing(const TaskPoster& post, const std::string& base_url, std::optional<uint32_t> req) {
  base::json message = {{"type", "local.models"}, {"url", base_url}, {"embedded_supported", true}};
  std::error_code ec;
  std::string path = embedded_model_path();
  if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
    message["models"] = {kEmbeddedModelTag};
  } else if (auto tags = list_local_models(base_url)) {
    message["models"] = *tags;
  } else {
    message["models"] = base::json::array();
    message["error"] = tags.error();
  }
  if (post) post([message = std::move(message), req](LocalAiHost& host) { host.post_to_chrome(with_req(req, message)); });
}

void download_embedded_model(const TaskPoster& post, ModelDownload job) {
  auto send = [&post](MainTask task) {
    if (post) post(std::move(task));
  };
  const uint64_t total = job.spec.size;
  job.progress = [&send, total](uint64_t completed) {
    send([completed, total](LocalAiHost& host) {
      host.post_to_chrome({{"type", "local.qwen"}, {"state", "downloading"}, {"completed", completed}, {"total", total}});
    });
  };
  auto outcome = fetch_embedded_model(job);
  local_ai_flags().download_running.store(false, std::memory_order_release);
  if (outcome) {
    send([](LocalAiHost& host) {
      host.select_local_model(std::string(kEmbeddedModelTag));
      host.post_to_chrome({{"type", "local.qwen"}, {"state", "ready"}, {"model", kEmbeddedModelTag}});
    });
  } else {
    send([error = outcome.error()](LocalAiHost& host) {
      host.post_to_chrome({{"type", "local.qwen"}, {"state", "error"}, {"error", error}});
    });
  }
}

void handle_local_command(LocalAiHost& host, const base::json& command, const LocalWorkers& workers) {
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string())
    return host.log_ignored_ui_command(command, "not a local command");
  const auto& cmd = command["cmd"].get_ref<const std::string&>();
  if (cmd == "local.chat") return handle_chat(host, command, workers);
  if (cmd == "local.chat.cancel") {
    auto req = read_request_number(command);
    if (req && *req == local_ai_flags().current_chat.load(std::memory_order_relaxed))
      local_ai_flags().stop.store(true, std::memory_order_relaxed);
    return;
  }
  if (cmd == "local.models") {
    auto req = read_request_number(command);
    auto post = host.current_task_poster();
    std::string base_url = local_model_base_url();
    if (!workers.start([post, base_url, req] { run_local_models_listing(post, base_url, req); }))
      host.post_to_chrome(with_req(req, {{"type", "local.models"}, {"models", base::json::array()}, {"url", base_url},
                                         {"embedded_supported", true}, {"error", "The model listing could not start."}}));
    return;
  }
  if (cmd == "local.qwen.install") {
    if (local_ai_flags().download_running.exchange(true, std::memory_order_acq_rel)) return;
    host.post_to_chrome({{"type", "local.qwen"}, {"state", "downloading"}, {"completed", 0}, {"total", kEmbeddedModelSize}});
    auto post = host.current_task_poster();
    ModelDownload job{embedded_model_address(), embedded_model_path(), embedded_model_spec(), {}};
    if (!workers.start([post, job] { download_embedded_model(post, job); })) {
      local_ai_flags().download_running.store(false, std::memory_order_release);
      host.post_to_chrome({{"type", "local.qwen"}, {"state", "error"}, {"error", "The download could not start."}});
    }
    return;
  }
  host.log_ignored_ui_command(command, "unknown local command");
}

}  // namespace quorvel::localai
