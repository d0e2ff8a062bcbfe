// Hand-off payload validation: the single gate for a payload's shape before it is sealed and after it is
// opened. Rules run in a fixed order and the first one broken decides the sentence.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "continuity/handoff.h"

namespace quorvel::continuity {

inline constexpr std::size_t kMinPages = 1;
inline constexpr std::size_t kMaxPages = 64;
inline constexpr std::size_t kMaxInstanceNameChars = 60;
inline constexpr std::size_t kMaxTitleChars = 200;
inline constexpr std::size_t kMaxGroupChars = 60;
inline constexpr std::size_t kMaxPayloadBytes = 131'072;

inline constexpr std::string_view kInvalidPages = "Invalid continuation pages";
inline constexpr std::string_view kInvalidPageMetadata = "Invalid page metadata";
inline constexpr std::string_view kSelectedPageMissing = "Selected page is missing";
inline constexpr std::string_view kTooManyPageDetails = "Too many page details";

base::Status validate_payload(const Handoff& handoff);

}  // namespace quorvel::continuity
