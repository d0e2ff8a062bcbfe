// The compiled-in locale catalogue and translation: one JSON message table per language keyed by the
// English source text, parsed once per process on first use and shared; `tr` for the few texts the core
// shows natively, and the locale-data script that the chrome page and the new-tab page carry for their
// page-side runtime ("locale.js").
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::chrome {

// One language's message table as compiled in.
struct LanguageTable {
  std::string_view tag;
  std::string_view messages;  // the text of one JSON object
};

// 31 entries in the catalogue's order, English first.
std::span<const LanguageTable> language_tables();

// The supported tags in byte order ("ar" ... "zh-Hant"), from the catalogue's "locales"; the settings
// check takes its interface language codes from here.
std::span<const std::string> supported_languages();
bool is_supported_language(std::string_view tag);

// The compiled-in metadata: version, source language, evidence messages, and the locales with their own
// names and writing directions.
std::string_view locale_metadata_text();

// The parsed table of `tag` (English for a tag without one), shared read-only. Any thread; two callers
// asking for a new language at once parse it once.
std::shared_ptr<const base::json> locale_cache_get(std::string_view tag);
// How many tables were parsed so far in this process.
std::size_t locale_table_parses();

// The translation of an English source text into the current interface language; surrounding white
// space is kept, a text without translation comes back as it is. Placeholders are not filled.
std::string tr(std::string_view text);
// The same for a given language.
std::string tr_in(std::string_view language, std::string_view text);

// "globalThis.QuorvelLocaleData = {...};\n": the metadata with the messages of `tag` under its locale,
// compact, members in byte order, no '<' left (written "\u003c").
std::string build_locale_data(std::string_view tag);
// The same script with the given messages under `tag`.
std::string build_locale_data_with(std::string_view tag, const base::json& messages);
// JSON text with every '<' written "\u003c", so that no string inside can end the script element.
std::string script_safe_json(std::string_view json_text);

// The page-side runtime QuorvelI18n.
std::string_view locale_runtime_script();

}  // namespace quorvel::chrome
