/*
 * Turns settings into page scripts by replacing placeholders in embedded templates with JSON text,
 * which JavaScript reads as a plain value. The page-mods and AI-label scripts share one filling
 * path, while the theme and blur scripts replace their own placeholders directly. The remaining
 * functions compare two settings or test the streaming package. Nothing is kept between calls.
 */
#include "personal/page_mods.h"

#include "app/plugin_package.h"
#include "base/json.h"
#include "base/strings.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "chrome/start_palette.h"

namespace quorvel::personal {
namespace embedded {
extern const std::string_view kPageModsJs;
extern const std::string_view kYoutubeAiJs;
extern const std::string_view kStartThemeJs;
extern const std::string_view kStreamingBlurJs;
}  // namespace embedded

namespace {

std::string sites_json() {
  return base::dump_compact(base::json{{"forum", app::kForumSiteDomain}, {"video", app::kVideoSiteDomain}});
}

// The page globals take this run's namespace before any value goes in, so no value is rewritten by it; the
// sign-in list goes in last.
std::string filled(std::string_view script, std::string_view placeholder, const base::json& value) {
  // Each placeholder ends in a literal null that is replaced along with its marker, so a filled
  // template holds the value alone.
  std::string out = chrome::with_script_namespace(script);
  out = base::replace_all(out, kSitesPlaceholder, sites_json());
  out = base::replace_all(out, placeholder, base::dump_compact(value));
  return chrome::fill_sensitive_placeholder(out);
}

}  // namespace

std::string page_mods_script(const app::Settings& s) {
  base::json mods = {{"quiet_reddit", s.quiet_reddit}, {"quiet_youtube", s.quiet_youtube}, {"reader_style", s.reader_style}};
  return filled(embedded::kPageModsJs, kModsPlaceholder, mods);
}

std::string youtube_ai_script(const app::Settings& s) {
  base::json params = {{"allowed_channels", s.youtube_ai_allowed_channels}, {"enabled", s.youtube_ai_labels}};
  return filled(embedded::kYoutubeAiJs, kYoutubeAiPlaceholder, params);
}

// The theme serves as an index, so kThemeNames must follow the order of the enum.
std::string start_theme_script(app::Theme theme) {
  std::string out(embedded::kStartThemeJs);
  std::string_view name = app::kThemeNames[static_cast<std::size_t>(theme)];
  out = base::replace_all(out, kThemePlaceholder, base::dump_compact(base::json(name)));
  return base::replace_all(out, kPalettePlaceholder, base::dump_compact(base::json(chrome::start_page_palette_text())));
}

std::string streaming_blur_script(bool active) {
  return base::replace_all(embedded::kStreamingBlurJs, kActivePlaceholder, active ? "true" : "false");
}

// Compares what the script builders above read from the settings; a setting newly read there must
// be added here, or its change goes unnoticed.
bool browsing_mods_changed(const app::Settings& a, const app::Settings& b) {
  return a.theme != b.theme || a.quiet_youtube != b.quiet_youtube || a.quiet_reddit != b.quiet_reddit ||
         a.reader_style != b.reader_style || a.youtube_ai_labels != b.youtube_ai_labels ||
         a.youtube_ai_allowed_channels != b.youtube_ai_allowed_channels;
}

bool streaming_package_installed(const app::Settings& s) {
  // The plugin may be absent, so it is tested before its id and package are looked at.
  return s.browser_plugin && s.browser_plugin->id == app::kStreamingPluginId && app::is_valid_package(*s.browser_plugin);
}

bool streaming_privacy_on(const app::Settings& s) { return streaming_package_installed(s) && s.streaming_mode; }

}  // namespace quorvel::personal
