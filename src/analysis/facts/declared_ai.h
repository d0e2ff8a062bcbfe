// Declared AI content: a publisher's own statement, in a meta tag or in the page's JSON-LD structured data
// (the IPTC digital source type "trainedAlgorithmicMedia"), that the page's content was made with
// generative AI. Reported as one finding of its own; it never enters the AI-built evidence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/core/level_result.h"
#include "base/json.h"
#include "html/document.h"
#include "url/url.h"

namespace quorvel::analysis {

inline constexpr std::size_t kMaxStructuredDataBytes = 65536;
inline constexpr std::size_t kStructuredDataMaxDepth = 8;   // levels below a script's top value
inline constexpr std::size_t kStructuredDataArrayItems = 128;
inline constexpr std::size_t kStructuredDataTypeItems = 16;
inline constexpr std::size_t kStructuredDataVisits = 128;   // values visited over all scripts of a page

// The three accepted forms of the IPTC term.
inline constexpr std::string_view kIptcTrainedHttp =
    "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia";
inline constexpr std::string_view kIptcTrainedHttps =
    "https://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia";
inline constexpr std::string_view kIptcTrainedShort = "digsrctype:trainedAlgorithmicMedia";

// Reads the page's declarations: AI meta tags, then digital-source-type meta tags, then structured data;
// the first declaration found is the result.
DeclaredAiContent read_declared_ai_content(const html::Document& doc, const url::Url* page_url);

// True when `value` declares the IPTC term for the current page. `visits` is shared by every script of the
// page and counts down; `depth` is 0 for a script's top value.
bool declared_ai_content(const base::json& value, const url::Url* page_url, bool top_level, std::size_t& visits,
                         std::size_t depth);

// "Article", "WebPage", "NewsArticle", "BlogPosting", also as full schema.org type URIs (http or https).
bool is_article_type(std::string_view type);

}  // namespace quorvel::analysis
