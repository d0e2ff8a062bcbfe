#include "app/settings.h"

#include <algorithm>

#include "app/record_reader.h"
#include "url/url.h"

namespace quorvel::app {

using base::ordered_json;

namespace {

// One row per key, in writer order: the key, how its value is read into the record, how it is written.
struct SettingField {
  std::string_view key;
  base::Status (*read)(const ordered_json& v, std::string_view key, Settings& s);
  ordered_json (*write)(const Settings& s);
};

template <auto Member>
base::Status read_flag(const ordered_json& v, std::string_view key, Settings& s) {
  auto b = record::boolean(v, key);
  if (!b) return std::unexpected(b.error());
  s.*Member = *b;
  return {};
}

template <auto Member>
base::Status read_text(const ordered_json& v, std::string_view key, Settings& s) {
  auto t = record::text(v, key);
  if (!t) return std::unexpected(t.error());
  s.*Member = std::move(*t);
  return {};
}

template <auto Member>
base::Status read_optional_text(const ordered_json& v, std::string_view key, Settings& s) {
  auto t = record::optional_text(v, key);
  if (!t) return std::unexpected(t.error());
  s.*Member = std::move(*t);
  return {};
}

template <auto Member>
base::Status read_optional_flag(const ordered_json& v, std::string_view key, Settings& s) {
  if (v.is_null()) {
    (s.*Member).reset();
    return {};
  }
  if (!v.is_boolean()) return std::unexpected(record::type_error(key, "a boolean or null"));
  s.*Member = v.get<bool>();
  return {};
}

template <auto Member, typename T>
base::Status read_unsigned(const ordered_json& v, std::string_view key, Settings& s) {
  auto n = record::unsigned_int<T>(v, key);
  if (!n) return std::unexpected(n.error());
  s.*Member = *n;
  return {};
}

template <auto Member, typename T>
base::Status read_optional_unsigned(const ordered_json& v, std::string_view key, Settings& s) {
  if (v.is_null()) {
    (s.*Member).reset();
    return {};
  }
  return read_unsigned<Member, T>(v, key, s);
}

template <auto Member, const auto& Names>
base::Status read_enum(const ordered_json& v, std::string_view key, Settings& s) {
  auto i = record::enumerated(v, key, Names);
  if (!i) return std::unexpected(i.error());
  s.*Member = static_cast<std::remove_reference_t<decltype(s.*Member)>>(*i);
  return {};
}

template <auto Member>
base::Status read_plugin(const ordered_json& v, std::string_view, Settings& s) {
  if (v.is_null()) {
    (s.*Member).reset();
    return {};
  }
  auto p = parse_plugin_package(v);
  if (!p) return std::unexpected(p.error());
  s.*Member = std::move(*p);
  return {};
}

base::Status read_channels(const ordered_json& v, std::string_view key, Settings& s) {
  if (!v.is_array()) return std::unexpected(record::type_error(key, "an array of strings"));
  std::vector<std::string> list;
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(record::type_error(key, "an array of strings"));
    list.push_back(item.get<std::string>());
  }
  s.youtube_ai_allowed_channels = std::move(list);
  return {};
}

// An unusable canvas layout is read as none rather than making the record unreadable.
base::Status read_canvas_layout(const ordered_json& v, std::string_view, Settings& s) {
  if (v.is_null() || !parse_canvas_layout(v)) {
    s.canvas_layout.reset();
  } else {
    s.canvas_layout = v;
  }
  return {};
}

template <auto Member>
ordered_json write_value(const Settings& s) {
  return ordered_json(s.*Member);
}

// An absent optional value is written null.
template <auto Member>
ordered_json write_optional(const Settings& s) {
  const auto& v = s.*Member;
  return v ? ordered_json(*v) : ordered_json();
}

template <auto Member, const auto& Names>
ordered_json write_enum(const Settings& s) {
  return ordered_json(Names[static_cast<std::size_t>(s.*Member)]);
}

template <auto Member>
ordered_json write_plugin(const Settings& s) {
  const auto& p = s.*Member;
  return p ? package_to_json(*p) : ordered_json();
}

template <auto Member>
constexpr SettingField flag(std::string_view key) {
  return {key, read_flag<Member>, write_value<Member>};
}
template <auto Member>
constexpr SettingField optional_text(std::string_view key) {
  return {key, read_optional_text<Member>, write_optional<Member>};
}
template <auto Member, const auto& Names>
constexpr SettingField enumerated(std::string_view key) {
  return {key, read_enum<Member, Names>, write_enum<Member, Names>};
}
template <auto Member>
constexpr SettingField plugin(std::string_view key) {
  return {key, read_plugin<Member>, write_plugin<Member>};
}

using S = Settings;
constexpr SettingField kFields[] = {
    {"interface_language", read_text<&S::interface_language>, write_value<&S::interface_language>},
    plugin<&S::browser_plugin>("browser_plugin"),
    plugin<&S::qwen_chat_plugin>("qwen_chat_plugin"),
    plugin<&S::coding_session_plugin>("coding_session_plugin"),
    flag<&S::qwen_chat_enabled>("qwen_chat_enabled"),
    {"canvas_layout", read_canvas_layout, write_optional<&S::canvas_layout>},
    flag<&S::streaming_mode>("streaming_mode"),
    flag<&S::streaming_cover>("streaming_cover"),
    {"streaming_channel", read_text<&S::streaming_channel>, write_value<&S::streaming_channel>},
    flag<&S::quiet_youtube>("quiet_youtube"),
    flag<&S::quiet_reddit>("quiet_reddit"),
    flag<&S::reader_style>("reader_style"),
    flag<&S::youtube_ai_labels>("youtube_ai_labels"),
    {"youtube_ai_allowed_channels", read_channels, write_value<&S::youtube_ai_allowed_channels>},
    enumerated<&S::theme, kThemeNames>("theme"),
    enumerated<&S::performance_mode, kPerformanceModeNames>("performance_mode"),
    flag<&S::block_ai>("block_ai"),
    enumerated<&S::ai_filter_level, kAiFilterLevelNames>("ai_filter_level"),
    flag<&S::serp_snippet_filter>("serp_snippet_filter"),
    flag<&S::block_ai_content>("block_ai_content"),
    flag<&S::block_ai_media>("block_ai_media"),
    flag<&S::block_ai_images>("block_ai_images"),
    flag<&S::local_auto>("local_auto"),
    optional_text<&S::local_vision_model>("local_vision_model"),
    flag<&S::spoof_warn>("spoof_warn"),
    flag<&S::ormik_auto>("ormik_auto"),
    flag<&S::local_only>("local_only"),
    enumerated<&S::search_engine, kSearchEngineNames>("search_engine"),
    optional_text<&S::custom_search_url>("custom_search_url"),
    flag<&S::claude_auto>("claude_auto"),
    flag<&S::history_enabled>("history_enabled"),
    flag<&S::content_search>("content_search"),
    flag<&S::restore_session>("restore_session"),
    flag<&S::developer_tools>("developer_tools"),
    flag<&S::sleep_tabs>("sleep_tabs"),
    flag<&S::assistant_access>("assistant_access"),
    {"assistant_sensitive_access", read_optional_flag<&S::assistant_sensitive_access>,
     write_optional<&S::assistant_sensitive_access>},
    flag<&S::agent_background>("agent_background"),
    {"sleep_after_minutes", read_unsigned<&S::sleep_after_minutes, uint32_t>, write_value<&S::sleep_after_minutes>},
    enumerated<&S::explain_engine, kExplainEngineNames>("explain_engine"),
    enumerated<&S::openai_source, kOpenAiSourceNames>("openai_source"),
    optional_text<&S::openai_model>("openai_model"),
    enumerated<&S::sidebar_dock, kSidebarDockNames>("sidebar_dock"),
    {"tab_sidebar_width", read_optional_unsigned<&S::tab_sidebar_width, uint16_t>,
     write_optional<&S::tab_sidebar_width>},
    optional_text<&S::local_model>("local_model"),
    flag<&S::learn_from_corrections>("learn_from_corrections"),
    flag<&S::read_auto>("read_auto"),
    flag<&S::auto_update>("auto_update"),
    flag<&S::community_lists>("community_lists"),
};
static_assert(std::size(kFields) == 49);

constexpr std::array<std::string_view, std::size(kFields)> keys_of_fields() {
  std::array<std::string_view, std::size(kFields)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kFields[i].key;
  return keys;
}

}  // namespace

const std::array<std::string_view, 49> kSettingsKeys = keys_of_fields();

namespace {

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
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if ((*f)[i] == nullptr) continue;
    if (auto r = kFields[i].read(*(*f)[i], kFields[i].key, s); !r) {
      return std::unexpected(r.error().wrapped("invalid settings"));
    }
  }
  return s;
}

ordered_json serialize_settings(const Settings& s) {
  ordered_json o = ordered_json::object();
  for (const SettingField& field : kFields) o[std::string(field.key)] = field.write(s);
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
  if (!value.is_object()) return base::fail("Expected a canvas object");
  // Every key is checked first, so an unknown key wins over a bad value whatever the order.
  for (const auto& [key, v] : value.items()) {
    bool known = std::any_of(std::begin(kFields), std::end(kFields), [&](const Field& f) { return f.key == key; });
    if (!known) return base::fail("Unknown or missing canvas field");
  }
  for (const auto& [key, v] : value.items()) {
    const Field* field = nullptr;
    for (const auto& f : kFields) {
      if (f.key == key) field = &f;
    }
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
