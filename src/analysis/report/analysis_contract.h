// The local-model page digest: a bounded, structured description of an analysed page (never its raw
// HTML) that a language model on the user's computer judges, and the fixed instruction sent with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/facts/digest_facts.h"
#include "base/json.h"

namespace quorvel::analysis {

struct ProvenanceReport;

// The digest: {"local_signals": [...], "page": {...}}; objects keep their keys in ascending byte order.
base::json build_analysis_contract(const DigestFacts& facts, const std::optional<std::string>& language);
base::json build_analysis_contract(const ProvenanceReport& report);

// The digest's compact text; two digests of one input are byte-identical.
std::string analysis_contract_text(const ProvenanceReport& report);

// The system message of the local-model site check (its two paragraphs joined).
std::string_view site_check_instruction();
// The user message: "Page digest:", a line feed and the digest's compact text.
std::string site_check_user_message(std::string_view digest_text);

}  // namespace quorvel::analysis
