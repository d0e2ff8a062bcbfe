/*
 * Turns a finished report into the flat list of numbers the model heads read, and gives each
 * number its name. feature_names joins the tables below, block by block, into one list whose order
 * fixes the position of each value. feature_vector fills the same positions in two ways: weights
 * of found signals are placed by looking up their name, while counters and ratios are written one
 * after another from a fixed start. Nothing ties that second part to the names except order, so a
 * change to a table needs the same change to the writes.
 */
#include "analysis/model/features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "analysis/core/builder_data.h"
#include "analysis/report/provenance_report.h"

namespace quorvel::analysis {

namespace {

// Evidence ids of positions 34 to 69, with whether their feature is named "fp." (else "ai.").
struct EvidenceFeature {
  std::string_view id;
  // Has to agree with the prefix feature_vector picks from an item's category. If the two differ,
  // the lookup finds no such name and the weight is dropped without an error.
  bool fp;
};
constexpr EvidenceFeature kEvidenceFeatures[] = {
    {"host_builder", true},       {"host_generic", false},      {"generator_ai", true},
    {"generator_cms", false},     {"og_lovable", true},         {"wordpress", false},
    {"default_title", false},     {"default_description", false}, {"vite_favicon", false},
    {"placeholder_svg", false},   {"vite_spa", false},          {"shadcn", false},
    {"radix", false},             {"lucide", false},            {"sonner", false},
    {"tailwind_dense", false},    {"purple_gradient", false},   {"gradient_text", false},
    {"glass", false},             {"blob_bg", false},           {"emoji_headings", false},
    {"template_sections", false}, {"ai_phrases", false},        {"em_dashes", false},
    {"emoji_bullets", false},     {"lorem", false},             {"placeholders", false},
    {"dead_links", false},        {"builder_meta", true},       {"asset_builder_host", true},
    {"header_builder", true},     {"supabase", false},          {"ai_starter_stack", false},
    {"staccato_copy", false},     {"agent_provenance", true},   {"construction_pattern", false},
};

// Positions 70 to 75, filled by name from the signals of the slop verdict. A signal the page lacks
// leaves its position at 0.
constexpr std::string_view kSlopSignals[] = {"chatbot_leftovers", "template_slots", "stock_people",
                                             "ai_phrases",        "no_author",      "ad_density"};

// Positions 76 to 86, the last ones filled by name. An entry added here or in an earlier table
// moves the counters' names but not the fixed index where their values start, so the two would no
// longer line up.
constexpr std::string_view kSpoofSignals[] = {"credential_fields", "lookalike_domain", "brand_mismatch",
                                              "combo_domain",      "free_host_login",  "risky_subdomain",
                                              "exfil",             "cross_origin_form", "seed_phrase",
                                              "captcha_gate",      "clickfix"};

// Positions 87 to 111. The 25 names stand in the order of the first 25 put calls in
// feature_vector, and a swap on one side only would file a value under another counter's name.
constexpr std::string_view kCounters[] = {
    "page.words_log2",         "page.script_hosts",        "copy.ai_phrase_hits",   "copy.ai_phrases_per_k",
    "copy.em_dashes_per_k",    "slop.chatbot_leftovers_n", "slop.template_slots_n", "slop.placeholders_n",
    "slop.has_author",         "slop.ad_slots",            "slop.ad_networks",      "spoof.password_fields",
    "spoof.otp_fields",        "spoof.card_fields",        "spoof.seed_fields",     "spoof.cross_origin_forms",
    "spoof.exfil_any",         "spoof.lookalike_rank",     "spoof.combo_any",       "spoof.brand_mismatch_any",
    "spoof.free_host_any",     "spoof.builder_host_any",   "spoof.risky_words_n",   "spoof.captcha_any",
    "spoof.clickfix_any"};

// Positions 112 to 128, again matched to the put calls by order alone. The entry with the "fp."
// prefix is written by position like its neighbours, not through the signal lookup.
constexpr std::string_view kGraphCounters[] = {
    "graph.nodes",          "graph.edges",           "graph.resource_origins", "graph.cross_origin_resources",
    "graph.forms",          "graph.cross_origin_forms", "graph.truncated",     "graph.resources_observed",
    "graph.headers_observed", "fp.graph_builder_evidence", "graph.dom_elements", "graph.dom_regions",
    "graph.dom_headings",   "graph.repeated_groups", "graph.repeated_components", "graph.dom_depth",
    "graph.dom_truncated"};

// Positions 129 to 145, computed over the whole-page statistics. This list is close to the layout
// list below but not a prefix of it: it has no heading or region share, so the two can't share one
// table.
constexpr std::string_view kDomRatios[] = {
    "dom.div_fraction",      "dom.span_fraction",     "dom.paragraph_fraction", "dom.link_fraction",
    "dom.button_fraction",   "dom.list_item_fraction", "dom.image_fraction",    "dom.svg_fraction",
    "dom.input_fraction",    "dom.landmark_fraction", "dom.styled_fraction",    "dom.classes_per_styled",
    "dom.characters_per_class", "dom.variant_fraction", "dom.arbitrary_fraction", "dom.inline_style_fraction",
    "dom.aria_fraction"};

// The 26 layout ratios, without their "layout." or "layout_head." prefix.
constexpr std::string_view kLayoutRatios[] = {
    "div_fraction",       "span_fraction",    "paragraph_fraction", "link_fraction",    "button_fraction",
    "list_item_fraction", "image_fraction",   "svg_fraction",       "input_fraction",   "landmark_fraction",
    "heading_fraction",   "region_fraction",  "styled_fraction",    "classes_per_styled",
    "characters_per_class", "variant_fraction", "arbitrary_fraction", "inline_style_fraction",
    "aria_fraction",      "depth_mean",       "depth_p90",          "children_mean",    "children_p90",
    "classes_p50",        "classes_p90",      "classes_max"};

// Sets both how many topology names exist for a layout and how many values are written for it, so
// the names and the values keep the same length.
constexpr std::size_t kTopologyBuckets = 64;

// Counters to the nearest float; booleans to 1 or 0.
template <typename T>
float f32(T v) {
  // Integers above 2^24 may be rounded, since a float can't hold each of them exactly.
  return static_cast<float>(v);
}
// A divisor of 0 is replaced by 1, so an empty page gives 0/1 = 0 instead of NaN. With real
// counts, ratio(3, 4) is 0.75, and ratio(12, 5) is 2.4: quotients such as classes per styled
// element may exceed 1.
float ratio(uint64_t a, uint64_t b) { return static_cast<float>(a) / static_cast<float>(std::max<uint64_t>(b, 1)); }

// Lists its values in the order of kLayoutRatios, which is used for both the "layout." and the
// "layout_head." block. The divisor changes along the way: most shares are per sampled element,
// classes are per styled element, and class characters, variants and arbitrary values are per
// class token. The percentiles and the maximum are passed on undivided.
std::array<float, 26> layout_values(const LayoutStats& s) {
  const uint64_t n = s.sampled, st = s.styled, c = s.class_tokens;
  return {ratio(s.divs, n),          ratio(s.spans, n),          ratio(s.paragraphs, n),
          ratio(s.links, n),         ratio(s.buttons, n),        ratio(s.list_items, n),
          ratio(s.images, n),        ratio(s.svgs, n),           ratio(s.inputs, n),
          ratio(s.landmarks, n),     ratio(s.headings, n),       ratio(s.regions, n),
          ratio(s.styled, n),        ratio(s.class_tokens, st),  ratio(s.class_characters, c),
          ratio(s.variant_tokens, c), ratio(s.arbitrary_tokens, c), ratio(s.inline_styles, n),
          ratio(s.aria_elements, n), ratio(s.depth_sum, n),      f32(s.depth_p90),
          ratio(s.children_sum, n),  f32(s.children_p90),        f32(s.classes_p50),
          f32(s.classes_p90),        f32(s.classes_max)};
}

// Sets the entry named `name` (the first equal name) when there is one.
void set_named(const std::vector<std::string>& names, std::vector<float>& values, std::string_view name, float v) {
  // A linear search by text. A name that isn't in the list changes nothing, and a second signal
  // with the same name overwrites the first weight instead of adding to it.
  auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) values[static_cast<std::size_t>(it - names.begin())] = v;
}


}  // namespace

// Builds the list anew by appending the blocks in position order. load_model_bundle searches it to
// turn a bundle's feature names into indexes, and feature_vector takes its length from it, so both
// depend on this sequence.
std::vector<std::string> feature_names() {
  std::vector<std::string> names;
  names.reserve(kFeatureCount);
  // The fingerprint rows take positions 1 to 33, one for each row. A row more or less shifts all
  // names after it, while feature_vector goes on writing its counters from index 86.
  for (const FingerprintRow& row : fingerprint_rows()) names.push_back(fmt::format("fp.{}", row.needle));
  for (const EvidenceFeature& e : kEvidenceFeatures) names.push_back(fmt::format("{}.{}", e.fp ? "fp" : "ai", e.id));
  for (std::string_view id : kSlopSignals) names.push_back(fmt::format("slop.{}", id));
  for (std::string_view id : kSpoofSignals) names.push_back(fmt::format("spoof.{}", id));
  for (std::string_view n : kCounters) names.emplace_back(n);
  for (std::string_view n : kGraphCounters) names.emplace_back(n);
  for (std::string_view n : kDomRatios) names.emplace_back(n);
  for (std::string_view n : kLayoutRatios) names.push_back(fmt::format("layout.{}", n));
  for (std::string_view n : kLayoutRatios) names.push_back(fmt::format("layout_head.{}", n));
  // These two flags come after both layout blocks rather than beside the other graph counters, and
  // feature_vector writes them at the same place.
  names.emplace_back("graph.dom_scan_truncated");
  names.emplace_back("graph.dom_children_truncated");
  // The bucket number is padded to two digits, giving layout.topology_00 to layout.topology_63.
  // The padding is part of the name a bundle has to match.
  for (std::size_t k = 0; k < kTopologyBuckets; ++k) names.push_back(fmt::format("layout.topology_{:02}", k));
  for (std::size_t k = 0; k < kTopologyBuckets; ++k) names.push_back(fmt::format("layout_head.topology_{:02}", k));
  return names;
}

// Reads signals, counts and page statistics but no level, label or score, so raising a level
// afterwards doesn't change what the features would be.
std::vector<float> feature_vector(const ProvenanceReport& report) {
  const std::vector<std::string> names = feature_names();
  // Starting from zeros is what gives an unseen signal its value, since only signals present in
  // the report are written by name.
  std::vector<float> v(names.size(), 0.0f);

  for (const EvidenceItem& item : report.signals) {
    // The item's category picks the prefix, with one exception: host_builder counts as a
    // fingerprint whatever its category is.
    const bool fp = item.category == EvidenceCategory::builder_fingerprint || item.id == "host_builder";
    set_named(names, v, fmt::format("{}.{}", fp ? "fp" : "ai", item.id), static_cast<float>(item.weight));
  }
  for (const EvidenceItem& item : report.slop.signals)
    set_named(names, v, fmt::format("slop.{}", item.id), static_cast<float>(item.weight));
  for (const EvidenceItem& item : report.spoof.signals)
    set_named(names, v, fmt::format("spoof.{}", item.id), static_cast<float>(item.weight));

  // Positions 87 to 327 are fixed blocks; they are written in order from position 87.
  std::size_t at = 86;
  // The index moves on even when the value no longer fits, so surplus values are dropped instead
  // of being written past the end.
  auto put = [&](float value) {
    if (at < v.size()) v[at] = value;
    ++at;
  };

  const SlopVerdict& slop = report.slop;
  const SpoofAssessment& spoof = report.spoof;
  // Compresses long texts, and the added 1 keeps an empty page defined: 0 words give log2(1) = 0
  // and 1023 words give log2(1024) = 10.
  put(std::log2(static_cast<float>(report.word_count) + 1.0f));
  put(f32(report.digest.script_hosts.size()));
  put(f32(report.ai_phrase_hits));
  put(static_cast<float>(report.ai_phrases_per_k));
  put(static_cast<float>(report.em_dashes_per_k));
  put(f32(slop.chatbot_leftovers_n));
  put(f32(slop.template_slots_n));
  put(f32(slop.placeholders_n));
  put(f32(slop.has_author));
  put(f32(slop.ad_slots));
  put(f32(slop.ad_networks));
  put(f32(spoof.password_fields));
  put(f32(spoof.one_time_code_fields));
  put(f32(spoof.card_fields));
  put(f32(spoof.seed_fields));
  put(f32(spoof.cross_origin_forms));
  put(f32(spoof.exfil_any));
  put(f32(spoof.lookalike_rank));
  put(f32(spoof.combo_any));
  put(f32(spoof.brand_mismatch_any));
  put(f32(spoof.free_host_any));
  put(f32(spoof.builder_host_any));
  put(f32(spoof.risky_words_n));
  put(f32(spoof.captcha_any));
  put(f32(spoof.clickfix_any));

  const PageGraph& g = report.graph;
  const DomStats& d = g.construction;
  put(f32(g.nodes.size()));
  put(f32(g.edges.size()));
  put(f32(g.resource_hosts));
  put(f32(g.cross_origin_resource_hosts));
  put(f32(g.forms));
  put(f32(g.cross_origin_forms));
  put(f32(g.truncated));
  put(f32(g.resources_observed));
  put(f32(g.headers_observed));
  put(f32(g.builder_evidence));
  put(f32(d.elements));
  put(f32(d.regions));
  put(f32(d.headings));
  put(f32(d.repeated_groups));
  put(f32(d.repeated_components));
  put(f32(d.max_depth));
  put(f32(d.truncated));

  // The three divisors of the ratios below: elements, styled elements and class tokens of the
  // whole page.
  const uint64_t e = d.elements, s = d.styled_elements, c = d.class_tokens;
  for (float x : {ratio(d.divs, e), ratio(d.spans, e), ratio(d.paragraphs, e), ratio(d.links, e),
                  ratio(d.buttons, e), ratio(d.list_items, e), ratio(d.images, e), ratio(d.svgs, e),
                  ratio(d.inputs, e), ratio(d.landmarks, e), ratio(d.styled_elements, e),
                  ratio(d.class_tokens, s), ratio(d.class_characters, c), ratio(d.variant_tokens, c),
                  ratio(d.arbitrary_tokens, c), ratio(d.inline_styles, e), ratio(d.aria_elements, e)})
    put(x);
  // The page layout goes before the header layout, as in feature_names, and the topology loop
  // further down keeps the same order.
  for (float x : layout_values(d.layout)) put(x);
  for (float x : layout_values(d.layout_header)) put(x);
  put(f32(d.scan_truncated));
  put(f32(d.children_truncated));
  for (const LayoutStats* stats : {&d.layout, &d.layout_header}) {
    // Always writes 64 values for each layout, with 0 for buckets beyond the end of a shorter
    // topology list. A bucket of 5 among 20 sampled elements gives 0.25.
    for (std::size_t k = 0; k < kTopologyBuckets; ++k)
      put(k < stats->topology.size() ? ratio(stats->topology[k], stats->sampled) : 0.0f);
  }
  return v;
}

}  // namespace quorvel::analysis
