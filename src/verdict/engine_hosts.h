// The one table of search-engine hosts: the engines' own domains, their ad services, their AI chats, and
// the AI image generators whose images the content filter hides. The core (recognise_search_page and the
// result helpers) reads it here and the page scripts get it as JSON in their /*@ENGINES@*/ placeholder, so
// both sides match the same names.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvel::verdict {

// Google's search hosts are "google." + a top-level suffix, with or without "www." (see is_google_host).
inline constexpr std::string_view kGoogleName = "google";
// Google's own domain: results on it or below it are the engine's pages, not sites.
inline constexpr std::string_view kGoogleDomain = "google.com";
inline constexpr std::string_view kBingDomain = "bing.com";
inline constexpr std::string_view kDuckDuckGoDomain = "duckduckgo.com";
// DuckDuckGo's own result-page sub-domains besides the bare domain.
inline constexpr std::array<std::string_view, 3> kDuckDuckGoSubdomains = {"html", "lite", "noai"};
inline constexpr std::string_view kGoogleAdServices = "googleadservices.com";
inline constexpr std::string_view kDoubleClick = "doubleclick.net";
// The engines' AI chats: Microsoft Copilot's site, Bing's chat page (a path on Bing) and DuckDuckGo's.
inline constexpr std::string_view kCopilotHost = "copilot.microsoft.com";
inline constexpr std::string_view kBingChatPath = "/chat";
inline constexpr std::string_view kDuckAiHost = "duck.ai";
// The three AI image-generator hosts (Pollinations' image host, two of Midjourney's).
inline constexpr std::array<std::string_view, 3> kAiImageGeneratorHosts = {"image.pollinations.ai",
                                                                           "cdn.midjourney.com", "mj-gallery.com"};

// {"google", "bing", "duckduckgo", "ddgSubdomains", "adHosts", "copilot", "bingChatPath", "duckAi",
//  "imageGenerators"}, compact JSON for the page scripts.
std::string engine_hosts_json();
// `script` with "/*@ENGINES@*/" replaced by engine_hosts_json().
std::string with_engine_hosts(std::string_view script);

}  // namespace quorvel::verdict
