#include "analysis/report/report_json.h"

#include <cmath>
#include <string>

namespace quorvel::analysis {

using base::json;

json json_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

json json_optional_bool(std::optional<bool> value) {
  if (!value) return nullptr;
  return *value;
}

json evidence_item_json(const EvidenceItem& item) {
  json o = json::object();
  o["id"] = std::string(item.id);
  o["category"] = std::string(category_json_name(item.category));
  o["category_label"] = std::string(item.category_name);
  o["label"] = item.label;
  o["evidence"] = item.detail;
  o["weight"] = item.weight;
  if (item.builder) o["platform"] = std::string(*item.builder);
  return o;
}

static json evidence_array(const EvidenceList& list) {
  json a = json::array();
  for (const EvidenceItem& item : list) a.push_back(evidence_item_json(item));
  return a;
}

void write_verdict_level(json& object, uint8_t code) {
  object["level"] = code == 0 ? "none" : code == 1 ? "some" : "high";
}

json level_result_json(const LevelResult& result) {
  json o = json::object();
  o["signals"] = evidence_array(result.signals);
  o["label"] = std::string(result.label);
  if (result.brand) o["brand"] = *result.brand;
  o["warn"] = result.warn;
  write_verdict_level(o, result.level);
  o["score"] = result.score;
  return o;
}

void graph_stats_json(json& object, std::string_view key, const LayoutStats& s) {
  json o = json::object();
  o["observed"] = s.observed;
  o["sampled"] = s.sampled;
  o["truncated"] = s.truncated;
  o["divs"] = s.divs;
  o["spans"] = s.spans;
  o["paragraphs"] = s.paragraphs;
  o["links"] = s.links;
  o["buttons"] = s.buttons;
  o["list_items"] = s.list_items;
  o["images"] = s.images;
  o["svgs"] = s.svgs;
  o["inputs"] = s.inputs;
  o["landmarks"] = s.landmarks;
  o["headings"] = s.headings;
  o["regions"] = s.regions;
  o["styled"] = s.styled;
  o["class_tokens"] = s.class_tokens;
  o["class_characters"] = s.class_characters;
  o["variant_tokens"] = s.variant_tokens;
  o["arbitrary_tokens"] = s.arbitrary_tokens;
  o["inline_styles"] = s.inline_styles;
  o["aria_elements"] = s.aria_elements;
  o["depth_sum"] = s.depth_sum;
  o["depth_p90"] = s.depth_p90;
  o["children_sum"] = s.children_sum;
  o["children_p90"] = s.children_p90;
  o["classes_p50"] = s.classes_p50;
  o["classes_p90"] = s.classes_p90;
  o["classes_max"] = s.classes_max;
  json topology = json::array();
  for (uint64_t v : s.topology) topology.push_back(v);
  o["topology"] = std::move(topology);
  object[std::string(key)] = std::move(o);
}

json dom_stats_json(const DomStats& s) {
  json o = json::object();
  o["elements"] = s.elements;
  o["regions"] = s.regions;
  o["headings"] = s.headings;
  o["repeated_groups"] = s.repeated_groups;
  o["repeated_components"] = s.repeated_components;
  o["max_depth"] = s.max_depth;
  o["truncated"] = s.truncated;
  o["scan_truncated"] = s.scan_truncated;
  o["children_truncated"] = s.children_truncated;
  o["divs"] = s.divs;
  o["spans"] = s.spans;
  o["paragraphs"] = s.paragraphs;
  o["links"] = s.links;
  o["buttons"] = s.buttons;
  o["list_items"] = s.list_items;
  o["images"] = s.images;
  o["svgs"] = s.svgs;
  o["inputs"] = s.inputs;
  o["landmarks"] = s.landmarks;
  o["styled_elements"] = s.styled_elements;
  o["class_tokens"] = s.class_tokens;
  o["class_characters"] = s.class_characters;
  o["variant_tokens"] = s.variant_tokens;
  o["arbitrary_tokens"] = s.arbitrary_tokens;
  o["inline_styles"] = s.inline_styles;
  o["aria_elements"] = s.aria_elements;
  graph_stats_json(o, "layout", s.layout);
  graph_stats_json(o, "layout_header", s.layout_header);
  return o;
}

static json source_trail_json(const SourceTrail& t) {
  json o = json::object();
  o["citation_links"] = t.citation_links;
  o["article_links"] = t.article_links;
  o["same_site_links"] = t.same_site_links;
  json sites = json::array();
  for (const TrailSite& s : t.sites) {
    json e = json::object();
    e["site"] = s.site;
    e["citation_links"] = s.citation_links;
    e["article_links"] = s.article_links;
    sites.push_back(std::move(e));
  }
  o["sites"] = std::move(sites);
  o["truncated"] = t.truncated;
  return o;
}

json page_graph_json(const PageGraph& g) {
  json o = json::object();
  o["version"] = g.version;
  o["source_trail"] = source_trail_json(g.source_trail);
  o["construction"] = dom_stats_json(g.construction);
  json nodes = json::array();
  for (const GraphNode& n : g.nodes) {
    json e = json::object();
    e["kind"] = std::string(n.kind);
    e["label"] = n.label;
    nodes.push_back(std::move(e));
  }
  o["nodes"] = std::move(nodes);
  json edges = json::array();
  for (const GraphEdge& edge : g.edges) {
    json e = json::object();
    e["from"] = edge.from;
    e["to"] = edge.to;
    e["relation"] = std::string(edge.relation);
    edges.push_back(std::move(e));
  }
  o["edges"] = std::move(edges);
  o["truncated"] = g.truncated;
  o["resource_hosts"] = g.resource_hosts;
  o["cross_origin_resource_hosts"] = g.cross_origin_resource_hosts;
  o["forms"] = g.forms;
  o["cross_origin_forms"] = g.cross_origin_forms;
  o["builder_evidence"] = g.builder_evidence;
  o["resources_observed"] = g.resources_observed;
  o["headers_observed"] = g.headers_observed;
  return o;
}

void verdict_json(json& object, Verdict verdict) { object["verdict"] = std::string(verdict_json_name(verdict)); }

void serialize_model_source(json& object, std::string_view key, const HeadOutcome& outcome) {
  if (!outcome.present()) {
    object[std::string(key)] = nullptr;
    return;
  }
  json o = json::object();
  o["probability"] = json_number(outcome.p);
  o["set"] = std::string(outcome.label);
  write_verdict_level(o, outcome.code);
  object[std::string(key)] = std::move(o);
}

json serialize_provenance_report(const ProvenanceReport& r) {
  json o = json::object();
  o["graph"] = page_graph_json(r.graph);
  o["url"] = r.url;
  // Only on the report of a covering frame: the page's verdict is of the framed site at `url`.
  if (r.framed) o["framed"] = true;
  o["score"] = r.score;
  verdict_json(o, r.verdict);
  o["verdict_label"] = std::string(r.verdict_label);
  o["platform"] = r.platform ? json(std::string(*r.platform)) : json(nullptr);
  o["signals"] = evidence_array(r.signals);
  o["word_count"] = r.word_count;
  o["language"] = r.language ? json(*r.language) : json(nullptr);
  o["slop"] = level_result_json(r.slop);
  o["ai_content"] = level_result_json(r.ai_content);
  o["spoof"] = level_result_json(r.spoof);
  if (r.model) {
    json heads = json::object();
    heads["model"] = r.model->model;
    if (r.model->ai_built.present()) serialize_model_source(heads, "ai_built", r.model->ai_built);
    if (r.model->slop.present()) serialize_model_source(heads, "slop", r.model->slop);
    if (r.model->spoof.present()) serialize_model_source(heads, "spoof", r.model->spoof);
    o["local"] = std::move(heads);
  }
  return o;
}

}  // namespace quorvel::analysis
