#include "verdict/construction_hash.h"

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/siphash.h"
#include "url/predicates.h"
#include "url/url.h"

namespace quorvel::verdict {
namespace {

using base::ordered_json;

ordered_json layout_json(const analysis::LayoutStats& s) {
  ordered_json o;
  o["observed"] = s.observed;
  o["sampled"] = s.sampled;
  o["truncated"] = s.truncated;
  const std::pair<const char*, uint64_t> counts[] = {
      {"divs", s.divs}, {"spans", s.spans}, {"paragraphs", s.paragraphs}, {"links", s.links},
      {"buttons", s.buttons}, {"list_items", s.list_items}, {"images", s.images}, {"svgs", s.svgs},
      {"inputs", s.inputs}, {"landmarks", s.landmarks}, {"headings", s.headings}, {"regions", s.regions},
      {"styled", s.styled}, {"class_tokens", s.class_tokens}, {"class_characters", s.class_characters},
      {"variant_tokens", s.variant_tokens}, {"arbitrary_tokens", s.arbitrary_tokens},
      {"inline_styles", s.inline_styles}, {"aria_elements", s.aria_elements}, {"depth_sum", s.depth_sum},
      {"depth_p90", s.depth_p90}, {"children_sum", s.children_sum}, {"children_p90", s.children_p90},
      {"classes_p50", s.classes_p50}, {"classes_p90", s.classes_p90}, {"classes_max", s.classes_max},
  };
  for (const auto& [name, value] : counts) o[name] = value;
  o["topology"] = s.topology;
  return o;
}

void write_text(base::SipHasher13& h, std::string_view text) { h.write(text).write_u8(0xFF); }

void write_list(base::SipHasher13& h, const std::vector<std::string>& items) {
  h.write_u64_le(items.size());
  for (const auto& item : items) write_text(h, item);
}

}  // namespace

std::string construction_stats_text(const analysis::DomStats& s) {
  ordered_json o;
  const std::pair<const char*, uint64_t> head[] = {
      {"elements", s.elements}, {"regions", s.regions}, {"headings", s.headings},
      {"repeated_groups", s.repeated_groups}, {"repeated_components", s.repeated_components},
      {"max_depth", s.max_depth}};
  for (const auto& [name, value] : head) o[name] = value;
  o["truncated"] = s.truncated;
  o["scan_truncated"] = s.scan_truncated;
  o["children_truncated"] = s.children_truncated;
  const std::pair<const char*, uint64_t> counts[] = {
      {"divs", s.divs}, {"spans", s.spans}, {"paragraphs", s.paragraphs}, {"links", s.links},
      {"buttons", s.buttons}, {"list_items", s.list_items}, {"images", s.images}, {"svgs", s.svgs},
      {"inputs", s.inputs}, {"landmarks", s.landmarks}, {"styled_elements", s.styled_elements},
      {"class_tokens", s.class_tokens}, {"class_characters", s.class_characters},
      {"variant_tokens", s.variant_tokens}, {"arbitrary_tokens", s.arbitrary_tokens},
      {"inline_styles", s.inline_styles}, {"aria_elements", s.aria_elements}};
  for (const auto& [name, value] : counts) o[name] = value;
  o["layout"] = layout_json(s.layout);
  o["layout_header"] = layout_json(s.layout_header);
  return base::dump_compact(o);
}

uint64_t construction_hash(const analysis::ProvenanceReport& report) {
  const analysis::DigestFacts& d = report.digest;
  base::SipHasher13 h;
  if (auto host = url::normalized_host(d.url)) {
    h.write_u64_le(1);
    write_text(h, *host);
  } else {
    h.write_u64_le(0);
  }
  auto parsed = url::Url::parse(d.url);
  write_text(h, parsed ? parsed->path_view() : std::string_view());
  h.write_u8(report.sign_in ? 1 : 0);
  write_text(h, d.meta_description);
  write_text(h, d.generator);
  write_list(h, d.script_hosts);
  write_list(h, d.stack);
  write_text(h, d.title);
  write_list(h, d.headings);
  write_text(h, d.text_excerpt);
  write_list(h, d.local_signals);
  write_text(h, construction_stats_text(d.construction));
  return h.finish();
}

}  // namespace quorvel::verdict
