#include "shell/localai/local_ai_tasks.h"

#include "base/utf8.h"
#include "chrome/helpers.h"
#include "chrome/script_namespace.h"

namespace quorvel::shell {

namespace {

base::json with_req(std::optional<uint32_t> request, base::json value) {
  return chrome::with_request_id(request.has_value(), request.value_or(0), std::move(value));
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < max_chars) {
    auto c = static_cast<unsigned char>(text[at]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    at = std::min(text.size(), at + len);
    ++count;
  }
  return std::string(text.substr(0, at));
}

std::string apply_vision_script(uint64_t nav, uint64_t check, const std::vector<VisionVerdict>& verdicts,
                                const std::optional<std::string>& error) {
  base::json list = base::json::array();
  for (const auto& v : verdicts) list.push_back({{"id", v.id}, {"probability", v.probability}, {"reason", v.reason}});
  base::json err = error ? base::json(*error) : base::json(nullptr);
  return "window.__quorvelContentFilter && window.__quorvelContentFilter.applyVision(" + std::to_string(nav) + ", " +
         std::to_string(check) + ", " + list.dump(-1, ' ', false, base::json::error_handler_t::replace) + ", " +
         err.dump(-1, ' ', false, base::json::error_handler_t::replace) + ")";
}

void on_vision_verdicts(LocalAiTaskHost& host, VisionVerdictsRecord record) {
  auto state = host.image_check(record.tab);
  if (!state || state->nav != record.nav || state->check != record.check) return;  // stale: the newer check keeps its mark
  host.clear_image_check_running(record.tab);
  host.configure_content_filter(record.tab);
  auto model = host.local_vision_model();
  if (!model || *model != record.model) return;  // the user has switched models since
  std::vector<VisionVerdict> verdicts;
  std::optional<std::string> error;
  if (record.outcome) verdicts = std::move(*record.outcome);
  else error = first_chars(record.outcome.error().to_string(), kMaxVisionErrorChars);
  (void)host.evaluate_in_tab(record.tab, chrome::with_script_namespace(apply_vision_script(record.nav, record.check, verdicts, error)));
  if (error && host.shown_and_active(record.tab))
    host.post_to_chrome({{"type", "local.vision"}, {"tab", record.tab}, {"error", *error}});
}

void on_local_chat_reply(LocalAiTaskHost& host, std::optional<uint32_t> request, base::json reply) {
  if (!host.chat_reply_stands())
    return host.post_to_chrome(with_req(request, {{"type", "local.chat"}, {"error", "Research stopped"}}));
  if (reply.is_object()) {
    auto sources = reply.find("sources");
    if (sources != reply.end() && sources->is_array()) {
      std::size_t opened = 0;
      for (const auto& source : *sources) {
        if (opened == kMaxSourceTabs) break;  // the rest stay as links in the reply
        if (!source.is_object()) continue;
        auto url = source.find("url");
        if (url == source.end() || !url->is_string()) continue;
        host.open_private_link(url->get<std::string>());
        ++opened;
      }
    }
  }
  host.post_to_chrome(with_req(request, std::move(reply)));
}

void extract_search_results(LocalAiTaskHost& host, TabId research_tab, const std::string& script,
                            std::move_only_function<void(std::string)> reply) {
  (void)host.evaluate_in_tab_with_reply(research_tab, chrome::with_script_namespace(script), std::move(reply));
}

void post_model_download_progress(LocalAiTaskHost& host, uint64_t complete) {
  host.post_to_chrome({{"type", "local.qwen"}, {"state", "downloading"}, {"complete", complete}, {"total", kBuiltInModelBytes}});
}

void post_local_models(LocalAiTaskHost& host, const std::string& url, std::optional<uint32_t> request) {
  host.post_to_chrome(with_req(request, {{"type", "local.models"},
                                         {"models", base::json::array({kBuiltInModelName})},
                                         {"url", url},
                                         {"embedded_supported", true}}));
}

}  // namespace quorvel::shell
