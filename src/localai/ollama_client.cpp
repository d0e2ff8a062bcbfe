#include "localai/ollama_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/env.h"
#include "base/utf8.h"
#include "url/predicates.h"

namespace quorvel::localai {

namespace {

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string local_model_base_url() {
  auto v = base::env_var_with_legacy_prefixes("QUORVEL_LOCAL_MODEL_URL");
  if (!v || !base::is_valid_utf8(*v)) return std::string(kDefaultLocalModelUrl);
  std::string trimmed = *v;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || !url::is_loopback_url(trimmed)) return std::string(kDefaultLocalModelUrl);
  return trimmed;
}

bool is_valid_model_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxModelTagBytes) return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
  });
}

bool is_cloud_model_tag(std::string_view tag) {
  std::string t = lowered(tag);
  if (t.ends_with("-cloud") || t.ends_with(":cloud")) return true;
  auto colon = t.rfind(':');
  return colon != std::string::npos && std::string_view(t).substr(0, colon).ends_with("-cloud");
}

std::string no_model_server_text(std::string_view base_url) {
  return fmt::format("No model server answers at {}. Install Ollama and start it.", base_url);
}

std::string local_transport_failure(const base::Error& error, std::string_view base_url) {
  if (app::is_http_timeout(error)) return std::string(kLocalModelTookTooLong);
  if (error.message.starts_with("the response is larger")) return error.to_string();
  return no_model_server_text(base_url);
}

app::HttpRequest& with_json_content_type(app::HttpRequest& request) {
  return request.header("Content-Type", "application/json");
}

std::expected<base::json, std::string> read_local_reply(const app::HttpResponse& response) {
  auto parsed = base::parse_json(response.body, {.max_bytes = kMaxLocalReplyBytes});
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

std::expected<std::vector<std::string>, std::string> list_local_models(const std::string& base_url) {
  app::HttpClient client(app::Purpose::LocalModel, kLocalModelShortTimeout);
  auto request = client.checked_request("GET", base_url + "/api/tags");
  if (!request) return std::unexpected(request.error().message());
  request->max_response_bytes(kMaxLocalReplyBytes);
  auto response = request->send();
  if (!response) return std::unexpected(local_transport_failure(response.error(), base_url));
  if (response->status >= 400) return std::unexpected(fmt::format("Local model: HTTP {}", response->status));
  auto reply = read_local_reply(*response);
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> tags;
  auto models = reply->is_object() ? reply->find("models") : reply->end();
  if (!reply->is_object() || models == reply->end() || !models->is_array()) return tags;
  for (const auto& entry : *models) {
    if (!entry.is_object() || entry.contains("remote_host")) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto& tag = name->get_ref<const std::string&>();
    if (!is_valid_model_tag(tag) || is_cloud_model_tag(tag)) continue;
    tags.push_back(tag);
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

std::expected<void, std::string> check_model_capabilities(const base::json& show, bool needs_vision) {
  if (!show.is_object() || (!show.contains("model_info") && !show.contains("details")))
    return std::unexpected(std::string("Could not verify that this model is installed locally"));
  for (const char* key : {"remote_host", "remote_model"}) {
    auto it = show.find(key);
    if (it != show.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
      return std::unexpected(std::string("This Ollama model is a remote alias; choose a model installed on this computer"));
  }
  if (!needs_vision) return {};
  if (auto caps = show.find("capabilities"); caps != show.end() && caps->is_array()) {
    for (const auto& c : *caps)
      if (c.is_string() && c.get_ref<const std::string&>() == "vision") return {};
  }
  if (auto proj = show.find("projector_info"); proj != show.end() && proj->is_object() && !proj->empty()) return {};
  return std::unexpected(std::string("The selected model does not support images; choose an installed vision model"));
}

std::expected<base::json, std::string> check_local_model(const std::string& base_url, const std::string& tag,
                                                         bool needs_vision) {
  if (!is_valid_model_tag(tag) || is_cloud_model_tag(tag))
    return std::unexpected(fmt::format("Choose an installed local model; {} models are refused", kPublicModelService));
  app::HttpClient client(app::Purpose::LocalModel, kLocalModelShortTimeout);
  auto request = app::send_checked_request(client, base_url + "/api/show");
  if (!request) return std::unexpected(request.error().message());
  with_json_content_type(*request).max_response_bytes(kMaxLocalReplyBytes);
  auto response = request->send(base::dump_compact(base::json{{"model", tag}}));
  if (!response) return std::unexpected(response.error().to_string());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        fmt::format("Could not find a local model named {}. Choose a model you installed in Ollama", tag));
  auto reply = read_local_reply(*response);
  if (!reply) return std::unexpected(reply.error());
  if (auto ok = check_model_capabilities(*reply, needs_vision); !ok) return std::unexpected(ok.error());
  return std::move(*reply);
}

}  // namespace quorvel::localai
