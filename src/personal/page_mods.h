// The page scripts of the personal settings: the page changes (quiet video site, quiet forum, reader
// styling), the video site's AI-label filter, the start page's theme and the streaming blur. Each is a
// fixed template whose placeholders are filled with JSON text; this builds them and decides nothing about
// tabs. Pure functions.
#pragma once

#include <string>

#include "app/settings.h"

namespace quorvel::personal {

// The template placeholders.
inline constexpr std::string_view kModsPlaceholder = "/*@MODS@*/null";
inline constexpr std::string_view kYoutubeAiPlaceholder = "/*@YOUTUBE_AI@*/null";
inline constexpr std::string_view kSitesPlaceholder = "/*@SITES@*/null";
inline constexpr std::string_view kThemePlaceholder = "/*@THEME@*/null";
inline constexpr std::string_view kPalettePlaceholder = "/*@PALETTE@*/null";
inline constexpr std::string_view kActivePlaceholder = "/*@ACTIVE@*/false";

// {"quiet_youtube":..,"quiet_reddit":..,"reader_style":..} in the page-mods template.
std::string page_mods_script(const app::Settings& settings);
// {"allowed_channels":[..],"enabled":..} in the AI-label filter template.
std::string youtube_ai_script(const app::Settings& settings);
// The theme's name and the start page's palette text, as the start-page theme script's two arguments.
std::string start_theme_script(app::Theme theme);
// The blur script with `active` written as true or false.
std::string streaming_blur_script(bool active);

// Whether any setting that the page-mods, filter or theme scripts read differs between the two.
bool browsing_mods_changed(const app::Settings& before, const app::Settings& after);

// browser_plugin holds a package that passes is_valid_package and carries the streaming package's id.
bool streaming_package_installed(const app::Settings& settings);
// The streaming package is installed and streaming_mode is on.
bool streaming_privacy_on(const app::Settings& settings);

}  // namespace quorvel::personal
