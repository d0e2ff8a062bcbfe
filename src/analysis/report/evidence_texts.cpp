#include "analysis/report/evidence_texts.h"

#include <set>
#include <string_view>

#include "analysis/core/builder_data.h"
#include "analysis/mass_production/slop.h"

namespace quorvel::analysis {

std::vector<std::string> evidence_table_texts() {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  auto add = [&](std::string_view text) {
    if (!text.empty() && seen.insert(text).second) out.emplace_back(text);
  };
  auto add_builders = [&](const auto& rows) {
    for (const auto& row : rows) add(row.builder);
  };
  add_builders(fingerprint_rows());
  add_builders(builder_host_rows());
  add_builders(builder_sites());
  add_builders(builder_owned_domains());
  add_builders(builder_storage_paths());
  add_builders(builder_runtime_scripts());
  add_builders(builder_titles());
  add_builders(badge_image_hosts());
  add_builders(badge_classes());
  add_builders(badge_phrases());
  add_builders(builder_home_sites());
  add_builders(builder_template_scripts());
  add_builders(builder_template_fonts());
  add_builders(builder_importmap_packages());
  add_builders(builder_template_comments());
  add_builders(builder_meta_names());
  add_builders(builder_analytics_keys());
  add_builders(builder_page_globals());
  add_builders(builder_theme_properties());
  add_builders(builder_tagger_attributes());
  for (std::string_view text : slop_table_texts()) add(text);
  return out;
}

}  // namespace quorvel::analysis
