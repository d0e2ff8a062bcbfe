// Which pages may be saved to the knowledge map: public http or https article pages of an ordinary tab,
// checked and unchanged since their analysis, without account words in the path, query data or secret
// fields. The map's save and the highlight quotes share the rule.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "library/knowledge_host.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxSavedTitleChars = 512;
inline constexpr std::size_t kMaxSavedExcerptChars = 4000;

inline constexpr std::string_view kPrivateNotSaved = "Private pages cannot be saved to the map.";
inline constexpr std::string_view kOpenPublicPage = "Open a public web page first.";
inline constexpr std::string_view kAccountPage =
    "Account pages and URLs with query data cannot be saved to the map. Open a public article URL.";
inline constexpr std::string_view kWaitReadable = "Wait for a readable public page to finish checking, then try again.";
inline constexpr std::string_view kWaitChecking = "Wait for the page to finish checking, then try again.";
inline constexpr std::string_view kSecretFields = "Pages with sign-in or payment fields cannot be saved to the map.";
inline constexpr std::string_view kPageChangedPreview = "The page changed. Open a new save preview.";

// The segments of a URL path (without its leading '/', split at '/'): true when one of them, ASCII
// lower-cased, is an account word ("login", "settings", "checkout" ...). Whole segments only.
bool has_account_path_segment(const std::vector<std::string_view>& segments);

// {"tab","seq","nav","url" (no fragment),"title" (512 characters),"excerpt" (4,000 characters)}.
struct Eligible {
  base::json object;
  std::string url;
};
// The eligibility object, or the refusal text of the first rule the tab fails.
std::variant<Eligible, std::string> check_save_eligibility(const PageFacts& tab);

// The refusal text, or none when the tab's page may be saved.
std::optional<std::string> save_refusal(const PageFacts& tab);

}  // namespace quorvel::library
