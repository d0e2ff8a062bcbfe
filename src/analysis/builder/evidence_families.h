// The evidence families of the page analysis. Each reads the page facts and appends its findings to the
// evidence list through push_evidence; analyze_provenance runs them in a fixed order (see pipeline/provenance.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "analysis/core/evidence.h"
#include "analysis/core/page_input.h"
#include "analysis/facts/digest_facts.h"
#include "analysis/facts/page_facts.h"
#include "analysis/graph/page_graph.h"
#include "html/selector.h"

namespace quorvel::analysis {

struct FamilyContext {
  const PageInput& input;
  const PageFacts& facts;
  EvidenceList& list;
};

// host_builder or host_generic: the page's own host (hosting_evidence.cpp).
void push_page_host_evidence(const FamilyContext& ctx);
// The builder fingerprint rows and the Lovable, Trust Center, meta, generator and WordPress findings
// (builder_fingerprints.cpp).
void collect_builder_fingerprints(const FamilyContext& ctx);
// asset_builder_host: the first loaded file on a builder's hosting (hosting_evidence.cpp).
void push_asset_host_evidence(const FamilyContext& ctx);
// header_builder: a response header that names a builder (hosting_evidence.cpp).
void push_header_evidence(const FamilyContext& ctx);
// builder_asset_host, builder_runtime_script, builder_storage_path, builder_badge_box: files from builders'
// own domains, their runtime scripts and upload folders, and fixed badge boxes (builder_marks.cpp).
void push_builder_mark_evidence(const FamilyContext& ctx);
// Whether the elements matching `selector` (an attribute a builder's component tagger writes) mark the page
// itself rather than a fragment of its content (builder_fingerprints.cpp).
bool tagger_marks_page(const PageFacts& facts, const html::Selector& selector, std::string_view builder);
// default_title, default_description, vite_favicon, placeholder_svg (scaffold_evidence.cpp).
void push_scaffold_evidence(const FamilyContext& ctx);
// vite_spa, shadcn, radix, lucide, sonner, supabase, tailwind_dense, ai_starter_stack (stack_evidence.cpp).
void push_component_stack_evidence(const FamilyContext& ctx);
// purple_gradient, gradient_text, glass, blob_bg, emoji_headings, template_sections (design_evidence.cpp).
void push_stock_design_evidence(const FamilyContext& ctx);
// ai_phrases, em_dashes, emoji_bullets, staccato_copy, lorem, placeholders, dead_links (copy_evidence.cpp).
// Returns the 40 stock phrase counts, taken on every page (all zero unless the text is Latin).
PhraseCounts push_copy_evidence(const FamilyContext& ctx);
// construction_pattern, from the evidence graph's construction statistics (design_evidence.cpp).
void push_construction_pattern(const FamilyContext& ctx, const DomStats& stats);

// The texts of the first three headings (h1 to h4) and buttons that hold a decoration emoji, white space
// collapsed.
std::vector<std::string> emoji_heading_texts(const html::Document& doc);

}  // namespace quorvel::analysis
