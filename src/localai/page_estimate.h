// The built-in model's page estimate: the page digest cut down to what a 1,536-token context can use, the
// instruction and grammar that force a four-field estimate, and the verdict object made from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::localai {

inline constexpr std::string_view kEmbeddedModelTag = "quorvel-qwen:0.8b";
inline constexpr std::size_t kDigestFallbackChars = 1800;

extern const std::string_view kProvenanceInstruction;
extern const std::string_view kProvenanceGrammar;

// Only "page" (eight keys, bounded texts and lists) and "local_signals" (eight bounded texts); text that is
// not JSON is sent as its first 1,800 characters.
std::string compact_page_digest(std::string_view digest);
// Every text halved ("generator" kept whole); an error once a round changes nothing.
std::expected<std::string, std::string> shrink_page_digest(const std::string& user_text);
void halve_digest_strings(base::json& value);
// The verdict object without "model", from the model's {"p","c","b","e"} output.
std::expected<base::json, std::string> parse_provenance_estimate(std::string_view output, std::string_view user_text);
// The object with "model" set to the built-in tag, compact; text that is not JSON comes back unchanged.
std::string tag_embedded_verdict(std::string_view verdict);

}  // namespace quorvel::localai
