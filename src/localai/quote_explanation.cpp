#include "localai/quote_explanation.h"

#include <fmt/format.h>

#include "app/http_client.h"
#include "localai/model_file.h"
#include "localai/ollama_client.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {

namespace {

std::unexpected<std::string> failed() { return std::unexpected(std::string(kExplanationFailed)); }

std::expected<std::string, std::string> explain_on_server(const std::string& model, const std::string& quotation,
                                                          const std::string& base_url) {
  if (!check_local_model(base_url, model, false)) return failed();
  auto client = app::outbound_http_agent(app::Purpose::LocalModel, kExplanationTimeout);
  auto request = app::send_checked_request(*client, base_url + "/api/chat");
  if (!request) return failed();
  with_json_content_type(*request).max_response_bytes(kMaxExplanationBodyBytes);
  auto response = request->send(base::dump_compact(quote_explanation_body(model, quotation)));
  if (!response || response->status < 200 || response->status > 299) return failed();
  auto reply = base::parse_json(response->body, {.max_bytes = kMaxExplanationBodyBytes});
  if (!reply || !reply->is_object()) return failed();
  auto message = reply->find("message");
  if (message == reply->end() || !message->is_object()) return failed();
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return failed();
  const auto& text = content->get_ref<const std::string&>();
  if (text::trim_white_space(text).empty()) return failed();
  return std::string(text::first_chars(text, kMaxExplanationChars));
}

}  // namespace

base::ordered_json quote_explanation_body(std::string_view model, std::string_view quotation) {
  return {{"model", model},
          {"stream", false},
          {"options", {{"num_predict", 512}}},
          {"messages",
           base::ordered_json::array({{{"role", "system"}, {"content", kQuoteInstruction}},
                                      {{"role", "user"}, {"content", quotation}}})}};
}

std::expected<std::string, std::string> explain_quotation(const std::string& model, const std::string& quotation,
                                                          const std::string& base_url, EmbeddedRuntime& runtime,
                                                          const std::string& model_path) {
  if (model != kBuiltInModelTag) return explain_on_server(model, quotation, base_url);
  if (model_path.empty()) return failed();
  std::string prompt = fmt::format("{}\n\nSelected quotation:\n{}", kQuoteInstruction, quotation);
  auto answer = run_embedded_prompt(runtime, model_path, prompt);
  if (!answer || text::trim_white_space(answer->text).empty()) return failed();
  return std::move(answer->text);
}

std::expected<std::string, std::string> explain_quotation(const std::string& model, const std::string& quotation) {
  return explain_quotation(model, quotation, local_model_base_url(), embedded_runtime(), embedded_model_path());
}

}  // namespace quorvel::localai
