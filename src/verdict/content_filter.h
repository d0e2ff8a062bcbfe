// The core side of the in-page content filter: whether the filter is on for a tab's page, how strict it
// is, whether images may go to the local vision model, and handing that configuration to the page script.
#pragma once

#include <string_view>

#include "base/json.h"
#include "verdict/presentation_host.h"

namespace quorvel::verdict {

struct ContentFilterConfig {
  bool enabled = false;
  bool media = false;
  bool content = false;
  app::AiFilterLevel level = app::AiFilterLevel::Likely;
  double threshold = 0.85;
  uint64_t nav = 0;
  bool vision = false;
  std::optional<std::string> vision_model;
};

std::string_view content_filter_level_name(app::AiFilterLevel level);
// The vision probability at which the page hides an image: 0.95, 0.85 or 0.6.
double content_filter_threshold(app::AiFilterLevel level);
// The tag when it is a valid local (not cloud) model tag, else none.
std::optional<std::string> usable_local_model_tag(const std::optional<std::string>& tag);

// None when the tab is gone. Pure apart from reading.
std::optional<ContentFilterConfig> content_filter_config(PresentationHost& host, TabId tab);
base::ordered_json content_filter_config_json(const ContentFilterConfig& config);
// Evaluates configure(config) in the tab's page; nothing for a gone tab, a non-http(s) or sign-in address,
// or a tab without a view.
void configure_content_filter(PresentationHost& host, TabId tab);

}  // namespace quorvel::verdict
