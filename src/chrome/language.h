// The interface language: the setting "interface_language" ("system" or a supported tag) turned into one
// supported tag, kept process-wide (app::interface_language) for `tr` and the chrome page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::chrome {

// The supported tag for one language tag ("de_AT" -> "de", "zh-TW" -> "zh-Hant", "iw" -> "he"), or
// nothing. "_" counts as "-", ASCII case is ignored for a whole tag, then the first subtag decides.
std::optional<std::string> match_language_tag(std::string_view tag);
// As match_language_tag, "en" when there is none (or no tag at all).
std::string match_supported_language(std::optional<std::string_view> tag);

// The system's preferred languages, most preferred first, from GLib's list for the message locale
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG): codeset and "@modifier" dropped, "C" and "POSIX" skipped.
std::vector<std::string> system_preferred_languages();
// That cleaning for a list of locale names ("zh_TW.UTF-8 zh_TW zh.UTF-8 zh C" -> "zh_TW zh_TW zh zh").
std::vector<std::string> clean_locale_names(const std::vector<std::string>& names);

// The tag a setting resolves to, with the system's preferred languages given: the first preferred
// language that matches for "system" (the scan stops at an empty entry), "en" when none does.
std::string resolve_interface_language(std::string_view setting, const std::vector<std::string>& preferred);

// Resolves the setting against the system's languages and stores the tag for the process. Main thread;
// at start-up after the settings are read, and whenever the setting changes.
void system_locale_candidates(std::string_view setting);

// The tag in effect ("en" before start-up resolved one). Any thread.
std::string current_interface_language();

}  // namespace quorvel::chrome
