#include "localai/local_verdict.h"

#include <cmath>

#include <fmt/format.h>

#include "analysis/report/analysis_contract.h"
#include "localai/inference_slot.h"
#include "localai/model_file.h"
#include "localai/ollama_client.h"
#include "localai/page_estimate.h"
#include "localai/runtime.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {

namespace {

constexpr std::string_view kNotAVerdict = "The local model's answer was not a verdict. A larger model may do better.";

std::string_view label_of(double p) {
  if (p >= 0.7) return "likely_ai";
  if (p >= 0.4) return "possibly_ai";
  return "unlikely_ai";
}

bool in_unit(double p) { return std::isfinite(p) && p >= 0 && p <= 1; }

bool text_list(const base::json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v)
    if (!item.is_string()) return false;
  return true;
}

std::string cut(const std::string& s, std::size_t n) { return std::string(text::first_chars(s, n)); }

}  // namespace

base::json local_verdict_schema() {
  base::json text_items = {{"type", "string"}, {"maxLength", 120}};
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"probability", "verdict", "builder", "summary", "evidence", "ai_content"}},
          {"properties",
           {{"probability", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}},
            {"verdict", {{"type", "string"}, {"enum", {"likely_ai", "possibly_ai", "unlikely_ai"}}}},
            {"builder", {{"type", "string"}, {"maxLength", 80}}},
            {"summary", {{"type", "string"}, {"maxLength", 320}}},
            {"evidence", {{"type", "array"}, {"items", text_items}, {"maxItems", 4}}},
            {"ai_content",
             {{"type", "object"},
              {"properties",
               {{"probability", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}},
                {"evidence", {{"type", "array"}, {"maxItems", 4}, {"items", text_items}}}}},
              {"required", {"probability", "evidence"}},
              {"additionalProperties", false}}}}}};
}

base::json local_verdict_request(const std::string& tag, const std::string& digest, bool automatic) {
  return {{"model", tag},
          {"stream", false},
          {"think", false},
          {"keep_alive", "5m"},
          {"options", {{"temperature", 0}, {"num_predict", automatic ? kAutomaticPredict : kAskedPredict}, {"num_ctx", 8192}}},
          {"format", local_verdict_schema()},
          {"messages",
           {{{"role", "system"}, {"content", analysis::site_check_instruction()}},
            {{"role", "user"}, {"content", analysis::site_check_user_message(digest)}}}}};
}

std::expected<analysis::ClaudeResult, std::string> parse_local_verdict(const base::json& reply, const std::string& tag) {
  const base::json* content = nullptr;
  if (reply.is_object()) {
    auto ptr = base::json::json_pointer("/message/content");
    if (reply.contains(ptr) && reply.at(ptr).is_string()) content = &reply.at(ptr);
  }
  if (content == nullptr) return std::unexpected(std::string("The local model sent no answer."));
  const auto& text = content->get_ref<const std::string&>();
  auto first = text.find('{');
  auto last = text.rfind('}');
  if (first == std::string::npos || last == std::string::npos || last < first)
    return std::unexpected(std::string(kNotAVerdict));
  auto parsed = base::parse_json(std::string_view(text).substr(first, last - first + 1), {.refuse_duplicate_keys = true});
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kNotAVerdict));
  const base::json& a = *parsed;
  auto has = [&](const char* key, auto check) {
    auto it = a.find(key);
    return it != a.end() && check(*it);
  };
  auto is_text = [](const base::json& v) { return v.is_string(); };
  auto is_number = [](const base::json& v) { return v.is_number(); };
  if (!has("probability", is_number) || !has("verdict", is_text) || !has("builder", is_text) ||
      !has("summary", is_text) || !has("evidence", text_list))
    return std::unexpected(std::string(kNotAVerdict));
  if (auto m = a.find("model"); m != a.end() && !m->is_string() && !m->is_null())
    return std::unexpected(std::string(kNotAVerdict));
  const base::json* ai = nullptr;
  if (auto it = a.find("ai_content"); it != a.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(std::string(kNotAVerdict));
    auto p = it->find("probability");
    auto e = it->find("evidence");
    if (p == it->end() || !p->is_number() || e == it->end() || !text_list(*e))
      return std::unexpected(std::string(kNotAVerdict));
    ai = &*it;
  }
  analysis::ClaudeResult r;
  r.probability = a["probability"].get<double>();
  if (!in_unit(r.probability)) return std::unexpected(std::string("Invalid construction probability"));
  r.verdict = label_of(r.probability);
  for (const auto& e : a["evidence"]) {
    if (r.evidence.size() == 4) break;
    r.evidence.push_back(cut(e.get<std::string>(), 300));
  }
  r.summary = cut(a["summary"].get<std::string>(), 1200);
  r.builder = cut(a["builder"].get<std::string>(), 80);
  if (ai != nullptr) {
    analysis::AiContentPart part;
    part.probability = (*ai)["probability"].get<double>();
    if (!in_unit(part.probability)) return std::unexpected(std::string("Invalid AI-content probability"));
    for (const auto& e : (*ai)["evidence"]) {
      std::string t = cut(std::string(text::trim_white_space(e.get_ref<const std::string&>())), 300);
      if (t.empty()) continue;
      part.evidence.push_back(std::move(t));
      if (part.evidence.size() == 4) break;
    }
    r.ai_content = std::move(part);
  }
  r.model = tag;
  return r;
}

std::expected<analysis::ClaudeResult, std::string> query_local_model_verdict(const std::string& base_url,
                                                                              const std::string& tag,
                                                                              const std::string& digest,
                                                                              bool automatic) {
  if (tag == kEmbeddedModelTag) {
    auto slot = try_acquire_local_inference();
    if (!slot) return std::unexpected(std::string(kLocalBusy));
    auto answer = run_embedded_model(embedded_model_path(), digest, EmbeddedMode::Verdict, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    return parse_local_verdict(base::json{{"message", {{"content", answer->text}}}}, tag);
  }
  if (is_cloud_model_tag(tag))
    return std::unexpected(fmt::format("\u201c{}\u201d runs on {}, not on this computer. Pick a model you pulled.", tag,
                                       kPublicModelService));
  std::optional<InferenceGuard> slot = automatic ? try_acquire_local_inference() : acquire_local_inference(true);
  if (!slot) return std::unexpected(std::string(kLocalBusy));
  if (auto ok = check_local_model(base_url, tag, false); !ok) return std::unexpected(ok.error());

  app::HttpClient client(app::Purpose::LocalModel, automatic ? kAutomaticChatTimeout : kAskedChatTimeout);
  auto request = app::send_checked_request(client, base_url + "/api/chat");
  if (!request) return std::unexpected(request.error().message());
  with_json_content_type(*request).max_response_bytes(kMaxLocalReplyBytes);
  auto response = request->send(base::dump_compact(local_verdict_request(tag, digest, automatic)));
  if (!response) return std::unexpected(local_transport_failure(response.error(), base_url));
  auto body = base::parse_json(response->body, {.max_bytes = kMaxLocalReplyBytes});
  base::json reply = body ? std::move(*body) : base::json();
  if (response->status == 404)
    return std::unexpected(fmt::format("\u201c{0}\u201d is not installed. Run: ollama pull {0}", tag));
  if (response->status >= 400) {
    std::string detail = "request failed";
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
      detail = cut(reply["error"].get<std::string>(), 200);
    return std::unexpected(fmt::format("Local model: HTTP {}: {}", response->status, detail));
  }
  return parse_local_verdict(reply, tag);
}

}  // namespace quorvel::localai
