// The settings record: every user preference of a profile, stored under "settings" in state.json and sent
// by the chrome with its "settings" command. Reading checks JSON types and in-memory ranges only;
// `validate_settings` holds the narrower value ranges that a settings change from the chrome must meet.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugin_package.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::app {

enum class Theme : uint8_t { System, Washi, Midnight, Autumn, Moss, Sakura };
enum class PerformanceMode : uint8_t { Eco, Balanced, Performance };
enum class AiFilterLevel : uint8_t { Evidence, Likely, Possible };
enum class SearchEngine : uint8_t { DuckDuckGo, Google, Bing };
enum class ExplainEngine : uint8_t { Claude, OpenAi, Local };
enum class OpenAiSource : uint8_t { Auto, ChatGptPlan, ApiKey };
enum class SidebarDock : uint8_t { Left, Right, Window };

inline constexpr std::array<std::string_view, 6> kThemeNames = {"system", "washi", "midnight",
                                                                "autumn", "moss",  "sakura"};
inline constexpr std::array<std::string_view, 3> kPerformanceModeNames = {"eco", "balanced", "performance"};
inline constexpr std::array<std::string_view, 3> kAiFilterLevelNames = {"evidence", "likely", "possible"};
inline constexpr std::array<std::string_view, 3> kSearchEngineNames = {"duckduckgo", "google", "bing"};
inline constexpr std::array<std::string_view, 3> kExplainEngineNames = {"claude", "openai", "local"};
inline constexpr std::array<std::string_view, 3> kOpenAiSourceNames = {"auto", "chatgpt_plan", "api_key"};
inline constexpr std::array<std::string_view, 3> kSidebarDockNames = {"left", "right", "window"};

struct Settings {
  std::string interface_language = "system";
  std::optional<PluginPackage> browser_plugin;
  std::optional<PluginPackage> qwen_chat_plugin;
  std::optional<PluginPackage> coding_session_plugin;
  bool qwen_chat_enabled = false;
  std::optional<base::ordered_json> canvas_layout;  // kept as read, when the canvas layout check accepts it
  bool streaming_mode = false;
  bool streaming_cover = true;
  std::string streaming_channel;
  bool quiet_youtube = false;
  bool quiet_reddit = false;
  bool reader_style = false;
  bool youtube_ai_labels = false;
  std::vector<std::string> youtube_ai_allowed_channels;
  Theme theme = Theme::System;
  PerformanceMode performance_mode = PerformanceMode::Balanced;
  bool block_ai = true;
  AiFilterLevel ai_filter_level = AiFilterLevel::Likely;
  bool serp_snippet_filter = false;
  bool block_ai_content = true;
  bool block_ai_media = true;
  bool block_ai_images = false;
  bool local_auto = true;
  std::optional<std::string> local_vision_model;
  bool spoof_warn = true;
  bool ormik_auto = false;
  bool local_only = false;
  SearchEngine search_engine = SearchEngine::DuckDuckGo;
  std::optional<std::string> custom_search_url;
  bool claude_auto = false;
  bool history_enabled = true;
  bool content_search = false;
  bool restore_session = true;
  bool developer_tools = true;
  bool sleep_tabs = true;
  bool assistant_access = true;
  std::optional<bool> assistant_sensitive_access;
  bool agent_background = true;
  uint32_t sleep_after_minutes = 30;
  ExplainEngine explain_engine = ExplainEngine::Local;
  OpenAiSource openai_source = OpenAiSource::Auto;
  std::optional<std::string> openai_model;
  SidebarDock sidebar_dock = SidebarDock::Right;
  std::optional<uint16_t> tab_sidebar_width;
  std::optional<std::string> local_model;
  bool learn_from_corrections = true;
  bool read_auto = true;
  bool auto_update = true;
  bool community_lists = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The 49 keys in writer order.
extern const std::array<std::string_view, 49> kSettingsKeys;

// Object form or array form (up to 49 values in key order); unknown keys skipped, missing keys defaulted.
base::Result<Settings> parse_settings(const base::ordered_json& value);

// All 49 keys in order; absent optional values as null.
base::ordered_json serialize_settings(const Settings& settings);

// The canvas appearance check: an object whose keys are among panel, width, tabs, text, controls, theme
// and toolbar, each with one of its names.
base::Status parse_canvas_layout(const base::ordered_json& value);

// True when a custom search address holds "{query}" once, inside the query of an https address with a
// host and without credentials or fragment.
bool check_custom_search_url(std::string_view text);

inline constexpr std::string_view kSearchProbe = "QuorvelSearchProbe";
inline constexpr std::size_t kMaxCustomSearchUrlBytes = 2048;
inline constexpr std::size_t kMaxAllowedChannels = 500;
inline constexpr std::size_t kMaxStreamingChannelBytes = 25;
inline constexpr std::size_t kMaxModelNameBytes = 128;
inline constexpr uint16_t kMinTabSidebarWidth = 240;
inline constexpr uint16_t kMaxTabSidebarWidth = 640;
inline constexpr std::array<uint32_t, 4> kSleepAfterMinutesChoices = {5, 15, 30, 60};

// What the range checks need from elsewhere: the interface language codes the browser offers. Without
// codes only "system" is accepted.
struct SettingsChecks {
  std::span<const std::string> interface_language_codes;
};

// The value ranges a settings change from the chrome must meet. The error names the first key at fault.
base::Status validate_settings(const Settings& settings, const SettingsChecks& checks = {});

// The chrome's "settings" command applied member by member: each member (keys in ascending byte order,
// "canvas_layout" and keys the record does not have skipped) replaces its key in the current settings;
// the candidate is kept when it reads and passes `validate_settings`, otherwise that member is dropped.
Settings apply_settings_members(const Settings& current, const base::ordered_json& command,
                                const SettingsChecks& checks = {});

}  // namespace quorvel::app
