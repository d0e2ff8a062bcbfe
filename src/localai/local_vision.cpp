#include "localai/local_vision.h"

#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/http_client.h"
#include "base/json.h"
#include "base/base64.h"
#include "image/png.h"
#include "localai/inference_slot.h"
#include "localai/ollama_client.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {
namespace {

struct CacheEntry {
  std::string png;
  std::string reason;
  double probability = 0;
};

struct VisionCache {
  std::mutex mutex;
  std::string key;
  std::deque<CacheEntry> entries;

  // Under the mutex: takes `k` as the current key, emptying the entries when it differs.
  void use_key(const std::string& k) {
    if (k != key) {
      entries.clear();
      key = k;
    }
  }
};

VisionCache& cache() {
  static VisionCache c;
  return c;
}

using Outcome = std::expected<VisionAnswer, std::string>;

// One model request for one image (the slot is held by the caller).
Outcome ask_model(const std::string& base_url, const std::string& model, const ImageCandidate& image) {
  app::HttpClient client(app::Purpose::LocalModel, kVisionTimeout);
  auto request = app::send_checked_request(client, base_url + "/api/chat");
  if (!request) return std::unexpected(request.error().message());
  with_json_content_type(*request).max_response_bytes(kMaxVisionReplyBytes);
  auto response = request->send(vision_request_body(model, image.png));
  if (!response) return std::unexpected(response.error().to_string());
  if (response->status < 200 || response->status > 299) {
    auto phrase = app::http_reason_phrase(response->status);
    return std::unexpected(fmt::format("Local vision model could not answer (HTTP {}{}{})", response->status,
                                       phrase.empty() ? "" : " ", phrase));
  }
  auto reply = base::parse_json(response->body, {.max_bytes = kMaxVisionReplyBytes});
  if (!reply) return std::unexpected(reply.error().to_string());
  const base::json* content = nullptr;
  if (reply->is_object())
    if (auto m = reply->find("message"); m != reply->end() && m->is_object())
      if (auto c = m->find("content"); c != m->end() && c->is_string()) content = &*c;
  if (!content) return std::unexpected(std::string(kVisionNoAnswer));
  std::string_view object = first_json_object(content->get_ref<const std::string&>());
  if (object.empty()) return std::unexpected(std::string(kVisionNoVerdict));
  auto verdict = base::parse_json(object, {.max_bytes = kMaxVisionReplyBytes});
  if (!verdict) return std::unexpected(verdict.error().to_string());
  if (!verdict->is_object()) return std::unexpected(std::string(kVisionBadProbability));
  auto p = verdict->find("probability");
  if (p == verdict->end() || !p->is_number()) return std::unexpected(std::string(kVisionBadProbability));
  double probability = p->get<double>();
  if (!std::isfinite(probability) || probability < 0 || probability > 1)
    return std::unexpected(std::string(kVisionBadProbability));
  std::string reason;
  if (auto r = verdict->find("reason"); r != verdict->end() && r->is_string())
    reason = std::string(text::first_chars(text::trim_white_space(r->get_ref<const std::string&>()), kMaxVisionReasonChars));
  if (reason.empty()) return std::unexpected(std::string(kVisionNoEvidence));
  return VisionAnswer{image.id, probability, std::move(reason)};
}

}  // namespace

bool is_valid_vision_image(const ImageCandidate& image) {
  if (image.id == 0 || image.png.size() > kMaxVisionPngChars) return false;
  auto bytes = base::base64_decode(image.png);
  if (!bytes) return false;
  auto size = image::png_header_size(*bytes);
  if (!size || size->width < 1 || size->width > kMaxVisionSide || size->height < 1 || size->height > kMaxVisionSide) {
    return false;
  }
  return image::decode_png(*bytes).has_value();
}

std::string_view first_json_object(std::string_view text) {
  auto start = text.find('{');
  if (start == std::string_view::npos) return {};
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return text.substr(start, i - start + 1);
  }
  return {};
}

std::string vision_request_body(const std::string& model, const std::string& png) {
  base::ordered_json schema = {
      {"type", "object"},
      {"properties", {{"probability", {{"type", "number"}}}, {"reason", {{"type", "string"}}}}},
      {"required", {"probability", "reason"}},
      {"additionalProperties", false}};
  base::ordered_json body;
  body["model"] = model;
  body["stream"] = false;
  body["think"] = false;
  body["keep_alive"] = "5m";
  body["options"] = {{"temperature", 0}, {"num_predict", 256}};
  body["format"] = std::move(schema);
  body["messages"] = base::ordered_json::array(
      {{{"role", "system"}, {"content", kVisionSystemPrompt}},
       {{"role", "user"}, {"content", "Assess this image's AI provenance."}, {"images", {png}}}});
  return base::dump_compact(body);
}

void clear_vision_cache() {
  std::lock_guard lock(cache().mutex);
  cache().entries.clear();
  cache().key.clear();
}

std::expected<std::vector<VisionAnswer>, std::string> run_local_vision_check(const std::string& model,
                                                                             const std::vector<ImageCandidate>& images,
                                                                             const std::atomic<bool>& stale) {
  if (!is_valid_model_tag(model) || is_cloud_model_tag(model)) return std::unexpected(std::string(kVisionBadTag));
  if (stale) return std::unexpected(std::string(kVisionStale));
  std::string base_url = local_model_base_url();
  auto show = check_local_model(base_url, model, true);
  if (!show) return std::unexpected(show.error());
  std::string key = base::dump_compact(base::json::array({base_url, model, *show}));
  std::vector<VisionAnswer> answers;
  for (const auto& image : images) {
    if (stale) return std::unexpected(std::string(kVisionStale));
    if (!is_valid_vision_image(image)) return std::unexpected(std::string(kVisionBadImage));
    {
      std::lock_guard lock(cache().mutex);
      cache().use_key(key);
      auto& entries = cache().entries;
      auto hit = std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) { return e.png == image.png; });
      if (hit != entries.end()) {
        answers.push_back({image.id, hit->probability, hit->reason});
        continue;
      }
    }
    auto slot = acquire_local_inference(false, &stale);
    if (!slot) return std::unexpected(std::string(kVisionStale));
    auto answer = ask_model(base_url, model, image);
    if (!answer) return std::unexpected(answer.error());
    {
      std::lock_guard lock(cache().mutex);
      cache().use_key(key);
      auto& entries = cache().entries;
      while (entries.size() >= kVisionCacheEntries) entries.pop_front();
      entries.push_back({image.png, answer->reason, answer->probability});
    }
    answers.push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace quorvel::localai
