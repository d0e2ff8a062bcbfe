// What the user typed into the address field, as the address to open: the text itself when it already
// starts with http:// or https://, the text behind a scheme when it looks like a host, otherwise a search
// for it with the user's engine or usable custom template. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings.h"

namespace quorvel::chrome {

std::string address_or_search(std::string_view text, app::SearchEngine engine,
                              const std::optional<std::string>& custom_search_url);

// The application/x-www-form-urlencoded byte serialisation: ASCII letters, digits and *-._ kept, a space
// as '+', every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

inline constexpr std::string_view kDuckDuckGoHost = "duckduckgo.com";
inline constexpr std::string_view kGoogleHost = "www.google.com";
inline constexpr std::string_view kBingHost = "www.bing.com";

}  // namespace quorvel::chrome
