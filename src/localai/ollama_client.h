// The client of a local model server speaking the Ollama HTTP API on this computer: where it is, which
// tags are acceptable, listing installed models and checking one before use. Blocking; worker threads only
// (the base URL and tag tests do no input or output).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/http_client.h"
#include "base/json.h"

namespace quorvel::localai {

inline constexpr std::string_view kDefaultLocalModelUrl = "http://127.0.0.1:11434";
inline constexpr std::size_t kMaxModelTagBytes = 128;
inline constexpr std::size_t kMaxLocalReplyBytes = 1048576;
inline constexpr std::chrono::seconds kLocalModelShortTimeout{5};
// The public model service whose "cloud" tags a local server only forwards.
inline constexpr std::string_view kPublicModelService = "ollama.com";
inline constexpr std::string_view kLocalModelTookTooLong = "The local model took too long. A smaller model answers faster.";

std::string local_model_base_url();
bool is_valid_model_tag(std::string_view tag);
bool is_cloud_model_tag(std::string_view tag);
// "No model server answers at {base}. Install Ollama and start it."
std::string no_model_server_text(std::string_view base_url);

std::expected<std::vector<std::string>, std::string> list_local_models(const std::string& base_url);
std::expected<base::json, std::string> check_local_model(const std::string& base_url, const std::string& tag,
                                                         bool needs_vision);
std::expected<void, std::string> check_model_capabilities(const base::json& show, bool needs_vision);
app::HttpRequest& with_json_content_type(app::HttpRequest& request);
// A failed request's text: the time-out text, the client's own text for an oversized reply, else the
// no-server text.
std::string local_transport_failure(const base::Error& error, std::string_view base_url);
// The reply body as JSON, at most 1 MiB.
std::expected<base::json, std::string> read_local_reply(const app::HttpResponse& response);

}  // namespace quorvel::localai
