#include "app/settings.h"

#include <algorithm>

#include "app/record_reader.h"
#include "url/url.h"

namespace quorvel::app {

using base::ordered_json;

const std::array<std::string_view, 49> kSettingsKeys = {
    "interface_language",
    "browser_plugin",
    "qwen_chat_plugin",
    "coding_session_plugin",
    "qwen_chat_enabled",
    "canvas_layout",
    "streaming_mode",
    "streaming_cover",
    "streaming_channel",
    "quiet_youtube",
    "quiet_reddit",
    "reader_style",
    "youtube_ai_labels",
    "youtube_ai_allowed_channels",
    "theme",
    "performance_mode",
    "block_ai",
    "ai_filter_level",
    "serp_snippet_filter",
    "block_ai_content",
    "block_ai_media",
    "block_ai_images",
    "local_auto",
    "local_vision_model",
    "spoof_warn",
    "ormik_auto",
    "local_only",
    "search_engine",
    "custom_search_url",
    "claude_auto",
    "history_enabled",
    "content_search",
    "restore_session",
    "developer_tools",
    "sleep_tabs",
    "assistant_access",
    "assistant_sensitive_access",
    "agent_background",
    "sleep_after_minutes",
    "explain_engine",
    "openai_source",
    "openai_model",
    "sidebar_dock",
    "tab_sidebar_width",
    "local_model",
    "learn_from_corrections",
    "read_auto",
    "auto_update",
    "community_lists",
};

namespace {

// Reads one settings value into its field; the key index decides the field.
class SettingsReader {
 public:
  explicit SettingsReader(Settings& s) : s_(s) {}

  base::Status read(std::size_t index, const ordered_json& v) {
    std::string_view key = kSettingsKeys[index];
    switch (index) {
      case 0: return text(v, key, s_.interface_language);
      case 1: return plugin(v, s_.browser_plugin);
      case 2: return plugin(v, s_.qwen_chat_plugin);
      case 3: return plugin(v, s_.coding_session_plugin);
      case 4: return flag(v, key, s_.qwen_chat_enabled);
      case 5:
        if (v.is_null() || !parse_canvas_layout(v)) {
          s_.canvas_layout.reset();
        } else {
          s_.canvas_layout = v;
        }
        return {};
      case 6: return flag(v, key, s_.streaming_mode);
      case 7: return flag(v, key, s_.streaming_cover);
      case 8: return text(v, key, s_.streaming_channel);
      case 9: return flag(v, key, s_.quiet_youtube);
      case 10: return flag(v, key, s_.quiet_reddit);
      case 11: return flag(v, key, s_.reader_style);
      case 12: return flag(v, key, s_.youtube_ai_labels);
      case 13: {
        if (!v.is_array()) return std::unexpected(record::type_error(key, "an array of strings"));
        std::vector<std::string> list;
        for (const auto& item : v) {
          if (!item.is_string()) return std::unexpected(record::type_error(key, "an array of strings"));
          list.push_back(item.get<std::string>());
        }
        s_.youtube_ai_allowed_channels = std::move(list);
        return {};
      }
      case 14: return enumerated(v, key, kThemeNames, s_.theme);
      case 15: return enumerated(v, key, kPerformanceModeNames, s_.performance_mode);
      case 16: return flag(v, key, s_.block_ai);
      case 17: return enumerated(v, key, kAiFilterLevelNames, s_.ai_filter_level);
      case 18: return flag(v, key, s_.serp_snippet_filter);
      case 19: return flag(v, key, s_.block_ai_content);
      case 20: return flag(v, key, s_.block_ai_media);
      case 21: return flag(v, key, s_.block_ai_images);
      case 22: return flag(v, key, s_.local_auto);
      case 23: return optional_text(v, key, s_.local_vision_model);
      case 24: return flag(v, key, s_.spoof_warn);
      case 25: return flag(v, key, s_.ormik_auto);
      case 26: return flag(v, key, s_.local_only);
      case 27: return enumerated(v, key, kSearchEngineNames, s_.search_engine);
      case 28: return optional_text(v, key, s_.custom_search_url);
      case 29: return flag(v, key, s_.claude_auto);
      case 30: return flag(v, key, s_.history_enabled);
      case 31: return flag(v, key, s_.content_search);
      case 32: return flag(v, key, s_.restore_session);
      case 33: return flag(v, key, s_.developer_tools);
      case 34: return flag(v, key, s_.sleep_tabs);
      case 35: return flag(v, key, s_.assistant_access);
      case 36:
        if (v.is_null()) {
          s_.assistant_sensitive_access.reset();
          return {};
        }
        if (!v.is_boolean()) return std::unexpected(record::type_error(key, "a boolean or null"));
        s_.assistant_sensitive_access = v.get<bool>();
        return {};
      case 37: return flag(v, key, s_.agent_background);
      case 38: {
        auto n = record::unsigned_int<uint32_t>(v, key);
        if (!n) return std::unexpected(n.error());
        s_.sleep_after_minutes = *n;
        return {};
      }
      case 39: return enumerated(v, key, kExplainEngineNames, s_.explain_engine);
      case 40: return enumerated(v, key, kOpenAiSourceNames, s_.openai_source);
      case 41: return optional_text(v, key, s_.openai_model);
      case 42: return enumerated(v, key, kSidebarDockNames, s_.sidebar_dock);
      case 43: {
        if (v.is_null()) {
          s_.tab_sidebar_width.reset();
          return {};
        }
        auto n = record::unsigned_int<uint16_t>(v, key);
        if (!n) return std::unexpected(n.error());
        s_.tab_sidebar_width = *n;
        return {};
      }
      case 44: return optional_text(v, key, s_.local_model);
      case 45: return flag(v, key, s_.learn_from_corrections);
      case 46: return flag(v, key, s_.read_auto);
      case 47: return flag(v, key, s_.auto_update);
      case 48: return flag(v, key, s_.community_lists);
    }
    return {};
  }

 private:
  static base::Status flag(const ordered_json& v, std::string_view key, bool& out) {
    auto b = record::boolean(v, key);
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
  }
  static base::Status text(const ordered_json& v, std::string_view key, std::string& out) {
    auto t = record::text(v, key);
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  }
  static base::Status optional_text(const ordered_json& v, std::string_view key, std::optional<std::string>& out) {
    auto t = record::optional_text(v, key);
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  }
  template <typename E, std::size_t N>
  static base::Status enumerated(const ordered_json& v, std::string_view key,
                                 const std::array<std::string_view, N>& names, E& out) {
    auto i = record::enumerated(v, key, names);
    if (!i) return std::unexpected(i.error());
    out = static_cast<E>(*i);
    return {};
  }
  static base::Status plugin(const ordered_json& v, std::optional<PluginPackage>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto p = parse_plugin_package(v);
    if (!p) return std::unexpected(p.error());
    out = std::move(*p);
    return {};
  }

  Settings& s_;
};

template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, auto value) {
  return names[static_cast<std::size_t>(value)];
}

ordered_json optional_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

ordered_json plugin_json(const std::optional<PluginPackage>& p) {
  return p ? package_to_json(*p) : ordered_json();
}

bool model_name_ok(const std::optional<std::string>& name, bool allow_slash) {
  if (!name) return true;
  if (name->empty() || name->size() > kMaxModelNameBytes) return false;
  return std::all_of(name->begin(), name->end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_' || (allow_slash && c == '/');
  });
}

bool plugin_slot_ok(const std::optional<PluginPackage>& p, std::string_view id) {
  return !p || (p->id == id && is_valid_package(*p));
}

// True when the text holds a white-space character: ASCII space, tab, line feed, vertical tab, form feed,
// carriage return, or one of the Unicode White_Space characters beyond ASCII, in UTF-8.
bool has_white_space(std::string_view s) {
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
  }
  for (auto w : kWide) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::size_t count_of(std::string_view s, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

base::Result<Settings> parse_settings(const ordered_json& value) {
  auto f = record::fields(value, kSettingsKeys, "settings", false);
  if (!f) return std::unexpected(f.error());
  Settings s;
  SettingsReader reader(s);
  for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) {
    if ((*f)[i] == nullptr) continue;
    if (auto r = reader.read(i, *(*f)[i]); !r) return std::unexpected(r.error().wrapped("invalid settings"));
  }
  return s;
}

ordered_json serialize_settings(const Settings& s) {
  ordered_json o = ordered_json::object();
  o["interface_language"] = s.interface_language;
  o["browser_plugin"] = plugin_json(s.browser_plugin);
  o["qwen_chat_plugin"] = plugin_json(s.qwen_chat_plugin);
  o["coding_session_plugin"] = plugin_json(s.coding_session_plugin);
  o["qwen_chat_enabled"] = s.qwen_chat_enabled;
  o["canvas_layout"] = s.canvas_layout ? *s.canvas_layout : ordered_json();
  o["streaming_mode"] = s.streaming_mode;
  o["streaming_cover"] = s.streaming_cover;
  o["streaming_channel"] = s.streaming_channel;
  o["quiet_youtube"] = s.quiet_youtube;
  o["quiet_reddit"] = s.quiet_reddit;
  o["reader_style"] = s.reader_style;
  o["youtube_ai_labels"] = s.youtube_ai_labels;
  o["youtube_ai_allowed_channels"] = s.youtube_ai_allowed_channels;
  o["theme"] = name_of(kThemeNames, s.theme);
  o["performance_mode"] = name_of(kPerformanceModeNames, s.performance_mode);
  o["block_ai"] = s.block_ai;
  o["ai_filter_level"] = name_of(kAiFilterLevelNames, s.ai_filter_level);
  o["serp_snippet_filter"] = s.serp_snippet_filter;
  o["block_ai_content"] = s.block_ai_content;
  o["block_ai_media"] = s.block_ai_media;
  o["block_ai_images"] = s.block_ai_images;
  o["local_auto"] = s.local_auto;
  o["local_vision_model"] = optional_json(s.local_vision_model);
  o["spoof_warn"] = s.spoof_warn;
  o["ormik_auto"] = s.ormik_auto;
  o["local_only"] = s.local_only;
  o["search_engine"] = name_of(kSearchEngineNames, s.search_engine);
  o["custom_search_url"] = optional_json(s.custom_search_url);
  o["claude_auto"] = s.claude_auto;
  o["history_enabled"] = s.history_enabled;
  o["content_search"] = s.content_search;
  o["restore_session"] = s.restore_session;
  o["developer_tools"] = s.developer_tools;
  o["sleep_tabs"] = s.sleep_tabs;
  o["assistant_access"] = s.assistant_access;
  o["assistant_sensitive_access"] =
      s.assistant_sensitive_access ? ordered_json(*s.assistant_sensitive_access) : ordered_json();
  o["agent_background"] = s.agent_background;
  o["sleep_after_minutes"] = s.sleep_after_minutes;
  o["explain_engine"] = name_of(kExplainEngineNames, s.explain_engine);
  o["openai_source"] = name_of(kOpenAiSourceNames, s.openai_source);
  o["openai_model"] = optional_json(s.openai_model);
  o["sidebar_dock"] = name_of(kSidebarDockNames, s.sidebar_dock);
  o["tab_sidebar_width"] = s.tab_sidebar_width ? ordered_json(*s.tab_sidebar_width) : ordered_json();
  o["local_model"] = optional_json(s.local_model);
  o["learn_from_corrections"] = s.learn_from_corrections;
  o["read_auto"] = s.read_auto;
  o["auto_update"] = s.auto_update;
  o["community_lists"] = s.community_lists;
  return o;
}

base::Status parse_canvas_layout(const ordered_json& value) {
  struct Field {
    std::string_view key;
    std::array<std::string_view, 3> names;
  };
  static constexpr Field kFields[] = {
      {"panel", {"left", "right", ""}},       {"width", {"regular", "wide", ""}},
      {"tabs", {"labels", "compact", ""}},    {"text", {"regular", "large", ""}},
      {"controls", {"regular", "large", ""}}, {"theme", {"system", "washi", "midnight"}},
      {"toolbar", {"standard", "minimal", ""}},
  };
  if (!value.is_object()) return base::fail("Unsupported canvas appearance value");
  for (const auto& [key, v] : value.items()) {
    const Field* field = nullptr;
    for (const auto& f : kFields) {
      if (f.key == key) field = &f;
    }
    if (field == nullptr) return base::fail("Unsupported canvas appearance field");
    if (!v.is_string()) return base::fail("Unsupported canvas appearance value");
    const auto& name = v.get_ref<const std::string&>();
    bool known = std::any_of(field->names.begin(), field->names.end(),
                             [&](std::string_view n) { return !n.empty() && n == name; });
    if (!known) return base::fail("Unsupported canvas appearance value");
  }
  return {};
}

bool check_custom_search_url(std::string_view text) {
  if (text.size() > kMaxCustomSearchUrlBytes) return false;
  if (has_white_space(text)) return false;
  constexpr std::string_view kPlaceholder = "{query}";
  if (count_of(text, kPlaceholder) != 1) return false;
  std::string probe(text);
  probe.replace(probe.find(kPlaceholder), kPlaceholder.size(), kSearchProbe);
  if (probe.find_first_of("{}") != std::string::npos) return false;
  auto parsed = url::Url::parse(probe);
  if (!parsed) return false;
  if (parsed->scheme() != "https" || !parsed->has_host()) return false;
  if (!parsed->username().empty() || !parsed->password().empty() || parsed->fragment().has_value()) return false;
  auto query = parsed->query();
  if (!query || query->find(kSearchProbe) == std::string_view::npos) return false;
  if (parsed->pathname().find(kSearchProbe) != std::string::npos) return false;
  std::string host(parsed->host_serialized());
  return host.find("quorvelsearchprobe") == std::string::npos;
}

base::Status validate_settings(const Settings& s, const SettingsChecks& checks) {
  auto refuse = [](std::string_view key) { return base::fail("setting out of range: " + std::string(key)); };
  if (!model_name_ok(s.openai_model, false)) return refuse("openai_model");
  if (!model_name_ok(s.local_model, true)) return refuse("local_model");
  if (!model_name_ok(s.local_vision_model, true)) return refuse("local_vision_model");
  if (s.openai_source == OpenAiSource::ChatGptPlan) return refuse("openai_source");
  if (s.streaming_channel.size() > kMaxStreamingChannelBytes ||
      !std::all_of(s.streaming_channel.begin(), s.streaming_channel.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      })) {
    return refuse("streaming_channel");
  }
  if (!plugin_slot_ok(s.browser_plugin, kStreamingPluginId)) return refuse("browser_plugin");
  if (!plugin_slot_ok(s.qwen_chat_plugin, kQwenChatPluginId)) return refuse("qwen_chat_plugin");
  if (!plugin_slot_ok(s.coding_session_plugin, kCodingSessionPluginId)) return refuse("coding_session_plugin");
  if (s.interface_language != "system" &&
      std::find(checks.interface_language_codes.begin(), checks.interface_language_codes.end(),
                s.interface_language) == checks.interface_language_codes.end()) {
    return refuse("interface_language");
  }
  if (s.tab_sidebar_width && (*s.tab_sidebar_width < kMinTabSidebarWidth || *s.tab_sidebar_width > kMaxTabSidebarWidth)) {
    return refuse("tab_sidebar_width");
  }
  if (std::find(kSleepAfterMinutesChoices.begin(), kSleepAfterMinutesChoices.end(), s.sleep_after_minutes) ==
      kSleepAfterMinutesChoices.end()) {
    return refuse("sleep_after_minutes");
  }
  if (s.custom_search_url && !check_custom_search_url(*s.custom_search_url)) return refuse("custom_search_url");
  if (s.youtube_ai_allowed_channels.size() > kMaxAllowedChannels ||
      !std::all_of(s.youtube_ai_allowed_channels.begin(), s.youtube_ai_allowed_channels.end(),
                   [](const std::string& c) { return is_valid_channel_ref(c); })) {
    return refuse("youtube_ai_allowed_channels");
  }
  return {};
}

Settings apply_settings_members(const Settings& current, const ordered_json& command, const SettingsChecks& checks) {
  Settings result = current;
  if (!command.is_object()) return result;
  std::vector<std::string> keys;
  for (const auto& [k, _] : command.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    if (key == "canvas_layout") continue;
    ordered_json candidate = serialize_settings(result);
    if (!candidate.contains(key)) continue;
    candidate[key] = command.at(key);
    auto parsed = parse_settings(candidate);
    if (!parsed || !validate_settings(*parsed, checks)) continue;
    result = std::move(*parsed);
  }
  return result;
}

}  // namespace quorvel::app
