// The impersonation check: whether a page pretends to be a known brand or runs a known phishing or scam
// pattern, from its address, what it says about itself, what it asks for and the scam machinery it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/core/level_result.h"
#include "analysis/core/page_input.h"
#include "html/document.h"

namespace quorvel::analysis {

// Pages with fewer words than this behind a CAPTCHA on free hosting are "almost empty".
inline constexpr uint32_t kCaptchaGateMaxWords = 60;
inline constexpr uint8_t kLikelySpoofScore = 95;
inline constexpr uint8_t kPossibleSpoofMinScore = 55;
inline constexpr uint8_t kPossibleSpoofMaxScore = 69;
inline constexpr uint8_t kNoSpoofMaxScore = 30;
// Distinct off-site hosts that sensitive forms post to, counted up to this many (the walk stops there).
inline constexpr std::size_t kMaxOffSiteFormHosts = 64;
// The "cross_origin_form" detail names this many of them, each cut to kOffSiteHostChars characters.
inline constexpr std::size_t kOffSiteHostsShown = 5;
inline constexpr std::size_t kOffSiteHostChars = 80;
// Longest text of a form of one field that is read for its words: a sign-in step is short, and a form
// around a whole page says nothing about its one field.
inline constexpr std::size_t kMaxFormTextBytes = 4096;

// Pure: never fails; malformed input only removes findings. `partial`: the document is what was captured of
// a page bigger than the capture, so a part of it is missing. `rendered`: the drawn text of its headings and
// logos where the markup reads otherwise (none for a page read from its HTML alone).
SpoofAssessment assess_impersonation(std::string_view url, const html::Document& doc, std::string_view html_lc,
                                     std::string_view text_lc, uint32_t word_count, bool partial = false,
                                     std::span<const RenderedText> rendered = {});

}  // namespace quorvel::analysis
