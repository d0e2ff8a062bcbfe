#include "verdict/content_filter.h"

#include "analysis/fusion/host_classes.h"
#include "chrome/sensitive.h"
#include "localai/ollama_client.h"
#include "url/predicates.h"

namespace quorvel::verdict {

using app::AiFilterLevel;

std::string_view content_filter_level_name(AiFilterLevel level) {
  return app::kAiFilterLevelNames[static_cast<std::size_t>(level)];
}

double content_filter_threshold(AiFilterLevel level) {
  switch (level) {
    case AiFilterLevel::Evidence: return 0.95;
    case AiFilterLevel::Likely: return 0.85;
    case AiFilterLevel::Possible: break;
  }
  return 0.6;
}

std::optional<std::string> usable_local_model_tag(const std::optional<std::string>& tag) {
  if (!tag || !localai::is_valid_model_tag(*tag) || localai::is_cloud_model_tag(*tag)) return std::nullopt;
  return tag;
}

std::optional<ContentFilterConfig> content_filter_config(PresentationHost& host, TabId tab) {
  auto facts = host.tab_facts(tab);
  if (!facts) return std::nullopt;
  const auto& s = host.settings();
  std::string page_host = url::normalized_host(facts->url).value_or("");
  ContentFilterConfig c;
  c.enabled = !facts->navigation_error && s.block_ai && !host.host_is_exempt(facts->url) &&
              !is_always_show_host(host.site_rules(), page_host) && !is_no_score_host(host.site_rules(), page_host) &&
              host.host_corrections(page_host).ai_built != false && !(facts->has_report && facts->sign_in);
  c.media = s.block_ai_media;
  c.content = s.block_ai_content;
  c.level = s.ai_filter_level;
  c.threshold = content_filter_threshold(s.ai_filter_level);
  c.nav = facts->nav;
  c.vision = c.enabled && s.block_ai_media && !facts->is_private && s.ai_filter_level != AiFilterLevel::Evidence &&
             !analysis::signed_in_page_note(facts->url) && usable_local_model_tag(s.local_vision_model).has_value();
  c.vision_model = s.local_vision_model;
  return c;
}

base::ordered_json content_filter_config_json(const ContentFilterConfig& c) {
  base::ordered_json j;
  j["enabled"] = c.enabled;
  j["media"] = c.media;
  j["content"] = c.content;
  j["level"] = content_filter_level_name(c.level);
  j["threshold"] = c.threshold;
  j["nav"] = c.nav;
  j["vision"] = c.vision;
  j["vision_model"] = c.vision_model ? base::ordered_json(*c.vision_model) : base::ordered_json(nullptr);
  return j;
}

void configure_content_filter(PresentationHost& host, TabId tab) {
  auto facts = host.tab_facts(tab);
  if (!facts || !url::is_http_url(facts->url) || chrome::is_sensitive_url(facts->url) || !facts->has_web_view) return;
  auto config = content_filter_config(host, tab);
  host.evaluate_page_script(tab, "window.__quorvelContentFilter && window.__quorvelContentFilter.configure(" +
                                     base::dump_compact(content_filter_config_json(*config)) + ")");
}

}  // namespace quorvel::verdict
