// The browsing setup: the twelve portable browsing settings (three page modifications, theme, resource
// mode, the local AI filter with its strength and two content switches, impersonation warnings, search
// engine, the automatic score panel). Saved setups, setup files and the encrypted snapshot carry it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_reader.h"

namespace quorvel::personal {

struct BrowsingSetup {
  bool quiet_youtube = false;
  bool quiet_reddit = false;
  bool reader_style = false;
  app::Theme theme = app::Theme::System;
  app::PerformanceMode performance_mode = app::PerformanceMode::Balanced;
  bool block_ai = true;
  app::AiFilterLevel ai_filter_level = app::AiFilterLevel::Likely;
  bool block_ai_content = true;
  bool block_ai_media = true;
  bool spoof_warn = true;
  app::SearchEngine search_engine = app::SearchEngine::DuckDuckGo;
  bool read_auto = true;
  friend bool operator==(const BrowsingSetup&, const BrowsingSetup&) = default;
};

// The keys in their fixed order: every writer's order and the order in which a missing one is reported.
inline constexpr std::array<std::string_view, 12> kBrowsingSetupKeys = {
    "quiet_youtube",    "quiet_reddit",    "reader_style", "theme",         "performance_mode", "block_ai",
    "ai_filter_level",  "block_ai_content", "block_ai_media", "spoof_warn", "search_engine",    "read_auto"};

// Reads one setup object at the reader's position and leaves what follows to the caller. Only the object
// form is read: keys exactly the twelve, none twice, booleans as true or false, choices as their names;
// the first three keys may be missing (false). Errors carry the reader's " at line L column C".
base::Result<BrowsingSetup> parse_browsing_setup(base::JsonReader& reader);

// The setup's compact object, all twelve keys in order.
void append_browsing_setup(std::string& out, const BrowsingSetup& setup);
// The "setup" member ("setup": and the compact object), as the snapshot's plaintext holds it.
void write_browsing_setup(std::string& out, const BrowsingSetup& setup);
// The setup as a value, keys in order (for indented files).
base::ordered_json browsing_setup_to_json(const BrowsingSetup& setup);
// The setup for a chrome message: the same twelve keys, the four choices set by the field writers below.
base::json browsing_setup_message(const BrowsingSetup& setup);

BrowsingSetup setup_from_settings(const app::Settings& settings);
// Sets exactly the twelve settings from the setup; nothing else changes.
void apply_setup_to_settings(const BrowsingSetup& setup, app::Settings& settings);

// Field writers for objects built for the chrome: each sets its key, replacing a value already there.
void json_set_theme(base::json& object, app::Theme theme);
void json_set_ai_filter_level(base::json& object, app::AiFilterLevel level);
void json_set_performance_mode(base::json& object, app::PerformanceMode mode);
void json_set_search_engine(base::json& object, app::SearchEngine engine);

}  // namespace quorvel::personal
